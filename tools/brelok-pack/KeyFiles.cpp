#include "KeyFiles.h"

#include <cstring>

#include "FsUtil.h"

namespace pack {

namespace {

// DER tags.
constexpr uint8_t kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kOid = 0x06, kSequence = 0x30,
                  kContext0 = 0xa0, kContext1 = 0xa1;
// id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7), contents only.
const uint8_t kEcPublicKeyOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
const uint8_t kP256Oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Tlv(uint8_t tag, const std::string& content) {
  std::string out(1, char(tag));
  const size_t n = content.size();
  if (n < 0x80) {
    out += char(n);
  } else if (n < 0x100) {
    out += {char(0x81), char(n)};
  } else {
    out += {char(0x82), char(n >> 8), char(n & 0xff)};
  }
  return out + content;
}

template <size_t N>
std::string Bytes(const uint8_t (&b)[N]) {
  return std::string(reinterpret_cast<const char*>(b), N);
}
template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), N);
}

std::string P256AlgorithmId() { return Tlv(kSequence, Tlv(kOid, Bytes(kEcPublicKeyOid)) + Tlv(kOid, Bytes(kP256Oid))); }
// BIT STRING with no unused bits of the uncompressed point.
std::string PointBits(const PublicKey& point) { return Tlv(kBitString, std::string("\0\x04", 2) + Bytes(point)); }

// A bounds-checked walk over DER: each Take reads one element of the
// expected tag (definite lengths below 64 KB, all a key file needs).
class DerReader {
 public:
  DerReader() = default;
  explicit DerReader(const std::string& bytes)
      : p_(reinterpret_cast<const uint8_t*>(bytes.data())), n_(bytes.size()) {}
  bool Done() const { return n_ == 0; }
  bool Take(uint8_t tag, DerReader& content) {
    if (n_ < 2 || p_[0] != tag) return false;
    size_t length = p_[1], header = 2;
    if (length == 0x81 || length == 0x82) {
      header += length - 0x80;
      if (n_ < header) return false;
      length = length == 0x81 ? p_[2] : size_t(p_[2]) << 8 | p_[3];
    } else if (length >= 0x80) {
      return false;
    }
    if (length > n_ - header) return false;
    content.p_ = p_ + header;
    content.n_ = length;
    p_ += header + length;
    n_ -= header + length;
    return true;
  }
  template <size_t N>
  bool Is(const uint8_t (&b)[N]) const {
    return n_ == N && std::memcmp(p_, b, N) == 0;
  }
  bool IsByte(uint8_t b) const { return n_ == 1 && p_[0] == b; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }

 private:
  const uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

// The DER between "-----BEGIN label-----" and "-----END label-----"; the
// reason only when both are there and the text between is not base64.
bool DerOfPem(const std::string& pem, const std::string& label, std::string& der, std::string& reason) {
  const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
  const size_t from = pem.find(begin);
  const size_t to = from == std::string::npos ? from : pem.find(end, from);
  if (to == std::string::npos) return false;
  der.clear();
  uint32_t bits = 0;
  int count = 0, padding = 0;
  for (size_t i = from + begin.size(); i < to; ++i) {
    const char c = pem[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const char* at = c ? std::strchr(kBase64, c) : nullptr;
    if (c == '=') {
      ++padding;
    } else if (!at || padding) {
      padding = 3;  // damaged
      break;
    }
    bits = bits << 6 | uint32_t(at ? at - kBase64 : 0);
    if (++count % 4 == 0) {
      const char group[3] = {char(bits >> 16), char(bits >> 8), char(bits)};
      if (padding > 2) break;
      der.append(group, size_t(3 - padding));
      bits = 0;
    }
  }
  if (count % 4 == 0 && padding <= 2 && !der.empty()) return true;
  reason = "the base64 of its PEM \"" + label + "\" is damaged";
  return false;
}

// The point from an uncompressed-point BIT STRING's contents.
bool PointOfBits(const DerReader& bits, PublicKey& point) {
  if (bits.size() != 2 + point.size() || bits.data()[0] != 0 || bits.data()[1] != 0x04) return false;
  std::memcpy(point.data(), bits.data() + 2, point.size());
  return true;
}

// AlgorithmIdentifier: the EC type and its curve, with the reason when it is another.
bool IsP256AlgorithmId(DerReader algorithm, std::string& reason) {
  DerReader type, curve;
  if (!algorithm.Take(kOid, type)) return false;
  if (!type.Is(kEcPublicKeyOid)) {
    reason = "it is not an EC key";
    return false;
  }
  if (!algorithm.Take(kOid, curve) || !curve.Is(kP256Oid)) {
    reason = "its curve is not P-256";
    return false;
  }
  return true;
}

// Where an ECPrivateKey's curve is named: in the PKCS#8 wrapper around it,
// or (a bare SEC 1 key) only in the key itself.
enum class CurveNamed { kByWrapper, kInKey };

// RFC 5915 ECPrivateKey.
bool ReadEcPrivateKey(DerReader in, CurveNamed named, PrivateScalar& d, PublicKey& point, std::string& reason) {
  bool curveKnown = named == CurveNamed::kByWrapper;
  DerReader key, version, scalar;
  if (!in.Take(kSequence, key) || !key.Take(kInteger, version) || !version.IsByte(1) ||
      !key.Take(kOctetString, scalar))
    return false;
  DerReader parameters, curve, publicKey, bits;
  if (key.Take(kContext0, parameters)) {
    if (!parameters.Take(kOid, curve)) return false;
    if (!curve.Is(kP256Oid)) {
      reason = "its curve is not P-256";
      return false;
    }
    curveKnown = true;
  }
  if (!curveKnown) {
    reason = "it names no curve";
    return false;
  }
  if (scalar.size() == 0 || scalar.size() > d.size()) return false;
  d.fill(0);
  std::memcpy(d.data() + d.size() - scalar.size(), scalar.data(), scalar.size());
  if (!key.Take(kContext1, publicKey)) {
    reason = "it carries no public key";
    return false;
  }
  return publicKey.Take(kBitString, bits) && PointOfBits(bits, point);
}

bool TakeUnsigned(DerReader& in, uint8_t* out) {
  DerReader n;
  if (!in.Take(kInteger, n) || n.size() == 0 || (n.data()[0] & 0x80)) return false;
  const uint8_t* p = n.data();
  size_t size = n.size();
  if (size > 1 && p[0] == 0) {
    if (!(p[1] & 0x80)) return false;  // not minimal
    ++p;
    --size;
  }
  if (size > 32) return false;
  std::memset(out, 0, 32 - size);
  std::memcpy(out + 32 - size, p, size);
  return true;
}

std::string UnsignedInteger(const uint8_t* value) {
  size_t skip = 0;
  while (skip < 31 && value[skip] == 0) ++skip;
  std::string content = value[skip] & 0x80 ? std::string(1, '\0') : std::string();
  content.append(reinterpret_cast<const char*>(value + skip), 32 - skip);
  return Tlv(kInteger, content);
}

}  // namespace

std::string PublicKeyDer(const PublicKey& point) { return Tlv(kSequence, P256AlgorithmId() + PointBits(point)); }

std::string PrivateKeyDer(const PrivateScalar& d, const PublicKey& point) {
  const std::string ecPrivateKey =
      Tlv(kSequence, Tlv(kInteger, "\x01") + Tlv(kOctetString, Bytes(d)) + Tlv(kContext1, PointBits(point)));
  return Tlv(kSequence, Tlv(kInteger, std::string(1, '\0')) + P256AlgorithmId() + Tlv(kOctetString, ecPrivateKey));
}

std::string PemOf(const char* label, const std::string& der) {
  std::string pem = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < der.size(); i += 3) {
    const size_t n = der.size() - i < 3 ? der.size() - i : 3;
    uint32_t bits = 0;
    for (size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < n ? uint8_t(der[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) pem += k <= n ? kBase64[(bits >> (18 - 6 * k)) & 63] : '=';
    if ((i / 3 + 1) % 16 == 0 || i + 3 >= der.size()) pem += '\n';
  }
  return pem + "-----END " + label + "-----\n";
}

bool PublicKeyFromPem(const std::string& pem, PublicKey& point, std::string& reason) {
  std::string der;
  if (!DerOfPem(pem, "PUBLIC KEY", der, reason)) {
    if (reason.empty()) reason = "no PEM \"PUBLIC KEY\" in it";
    return false;
  }
  DerReader in(der), info, algorithm, bits;
  if (in.Take(kSequence, info) && info.Take(kSequence, algorithm) && IsP256AlgorithmId(algorithm, reason) &&
      info.Take(kBitString, bits) && PointOfBits(bits, point))
    return true;
  if (reason.empty()) reason = "it is not a SubjectPublicKeyInfo of an uncompressed point";
  return false;
}

bool PrivateKeyFromPem(const std::string& pem, PrivateScalar& d, PublicKey& point, std::string& reason) {
  std::string der;
  bool ok = false;
  if (DerOfPem(pem, "PRIVATE KEY", der, reason)) {
    DerReader in(der), info, version, algorithm, key;
    ok = in.Take(kSequence, info) && info.Take(kInteger, version) && (version.IsByte(0) || version.IsByte(1)) &&
         info.Take(kSequence, algorithm) && IsP256AlgorithmId(algorithm, reason) &&
         info.Take(kOctetString, key) && ReadEcPrivateKey(key, CurveNamed::kByWrapper, d, point, reason);
  } else if (reason.empty() && DerOfPem(pem, "EC PRIVATE KEY", der, reason)) {
    ok = ReadEcPrivateKey(DerReader(der), CurveNamed::kInKey, d, point, reason);
  } else if (!reason.empty()) {
    return false;
  } else if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos) {
    reason = "it is encrypted (write it unencrypted: openssl pkey -in KEY -out PLAIN)";
    return false;
  } else {
    reason = "no PEM \"PRIVATE KEY\" in it";
    return false;
  }
  if (!ok && reason.empty()) reason = "its DER is not an EC private key";
  return ok;
}

bool RawFromDer(const std::string& der, SignatureBytes& raw) {
  DerReader in(der), sequence;
  return in.Take(kSequence, sequence) && in.Done() && TakeUnsigned(sequence, raw.data()) &&
         TakeUnsigned(sequence, raw.data() + 32) && sequence.Done();
}

std::string DerFromRaw(const SignatureBytes& raw) {
  return Tlv(kSequence, UnsignedInteger(raw.data()) + UnsignedInteger(raw.data() + 32));
}

Result<void> WriteKeyFiles(const std::string& path, const std::string& privatePem, const std::string& publicPem) {
  if (StatPath(path).exists || StatPath(path + ".pub").exists)
    return Fail(path + " or " + path + ".pub exists; keys are never replaced");
  const std::string pub = path + ".pub";
  if (!WriteNewFile(path, privatePem, FileReaders::kOwnerOnly)) return Fail("cannot create " + path);
  if (!WriteNewFile(pub, publicPem, FileReaders::kEveryone)) return Fail("cannot create " + pub);
  return {};
}

}  // namespace pack
