#include "Signing.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "FsUtil.h"

namespace pack {

namespace {

// DER of a SubjectPublicKeyInfo of a P-256 key up to the uncompressed point
// (RFC 5480: id-ecPublicKey, prime256v1, BIT STRING of 66 bytes, 0x04).
const unsigned char kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                     0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

bool IsP256(EVP_PKEY* key) {
  char group[64] = {};
  size_t len = 0;
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) == 1 &&
         std::string(group) == "prime256v1";
}

bool PointOf(EVP_PKEY* key, PublicKey& point) {
  BIGNUM *x = nullptr, *y = nullptr;
  const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 &&
                  BN_bn2binpad(x, point.data(), 32) == 32 && BN_bn2binpad(y, point.data() + 32, 32) == 32;
  BN_free(x);
  BN_free(y);
  return ok;
}

Pkey KeyOfPoint(const PublicKey& point) {
  std::string der(reinterpret_cast<const char*>(kSpkiPrefix), sizeof kSpkiPrefix);
  der.append(reinterpret_cast<const char*>(point.data()), point.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return Pkey(d2i_PUBKEY(nullptr, &p, long(der.size())));
}

bool WritePem(const std::string& path, bool privateKey, EVP_PKEY* key, std::string& error) {
  // O_EXCL: never replace a key someone already has.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, privateKey ? 0600 : 0644);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
  if (!f) {
    error = "cannot create " + path + (StatPath(path).exists ? " (it exists)" : "");
    return false;
  }
  const bool ok = privateKey ? PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                             : PEM_write_PUBKEY(f, key) == 1;
  if (std::fclose(f) != 0 || !ok) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool GenerateKeyFiles(const std::string& path, std::string& error) {
  if (StatPath(path).exists || StatPath(path + ".pub").exists) {
    error = path + " or " + path + ".pub exists; keys are never replaced";
    return false;
  }
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) {
    error = "OpenSSL could not make a P-256 key";
    return false;
  }
  return WritePem(path, true, key.get(), error) && WritePem(path + ".pub", false, key.get(), error);
}

std::unique_ptr<SigningKey> SigningKey::Load(const std::string& path, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    error = "cannot read the signing key " + path;
    return nullptr;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  std::unique_ptr<SigningKey> result(new SigningKey);
  result->key_ = key;
  if (!key || !IsP256(key) || !PointOf(key, result->public_)) {
    error = path + " is not a PEM private key of curve P-256";
    return nullptr;
  }
  return result;
}

SigningKey::~SigningKey() { EVP_PKEY_free(key_); }

bool SigningKey::SignDer(const std::string& message, std::string& der, std::string& error) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
  if (ok) {
    der.assign(len, '\0');
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&der[0]), &len,
                        reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    der.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) error = "OpenSSL could not sign";
  return ok;
}

bool SigningKey::Sign(const std::string& message, SignatureBytes& signature, std::string& error) const {
  std::string der;
  if (!SignDer(message, der, error)) return false;
  if (!RawFromDer(der, signature)) {
    error = "OpenSSL gave a signature that is not ECDSA";
    return false;
  }
  return true;
}

bool LoadPublicKeyFile(const std::string& path, PublicKey& key, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    error = "cannot read the public key " + path;
    return false;
  }
  Pkey pkey(PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!pkey || !IsP256(pkey.get()) || !PointOf(pkey.get(), key)) {
    error = path + " is not a PEM public key of curve P-256";
    return false;
  }
  return true;
}

bool OpenSslVerifier::VerifyDer(const PublicKey& key, const std::string& message, const std::string& der) {
  Pkey pkey = KeyOfPoint(key);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool OpenSslVerifier::Verify(const PublicKey& key, const std::string& message, const SignatureBytes& signature) {
  const std::string der = DerFromRaw(signature);
  return !der.empty() && VerifyDer(key, message, der);
}

bool Sha256Of(const std::string& bytes, Sha256Digest& digest) {
  unsigned int len = 0;
  return EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

bool Sha256OfFile(const std::string& path, Sha256Digest& digest, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::string buffer(1 << 20, '\0');
  size_t n = 0;
  while (ok && (n = std::fread(&buffer[0], 1, buffer.size(), f)) > 0) ok = EVP_DigestUpdate(ctx, buffer.data(), n) == 1;
  ok = ok && !std::ferror(f);
  unsigned int len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest.data(), &len) == 1 && len == 32;
  EVP_MD_CTX_free(ctx);
  std::fclose(f);
  if (!ok) error = "cannot hash " + path;
  return ok;
}

bool RawFromDer(const std::string& der, SignatureBytes& raw) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
  if (!sig) return false;
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  const bool ok = BN_bn2binpad(r, raw.data(), 32) == 32 && BN_bn2binpad(s, raw.data() + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  return ok;
}

std::string DerFromRaw(const SignatureBytes& raw) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
  std::string der;
  if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // owned by sig now
    unsigned char* out = nullptr;
    const int len = i2d_ECDSA_SIG(sig, &out);
    if (len > 0) der.assign(reinterpret_cast<char*>(out), size_t(len));
    OPENSSL_free(out);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return der;
}

}  // namespace pack

namespace pack {

bool SignFileDetached(const SigningKey& key, const std::string& path, std::string& error) {
  std::string bytes, der;
  if (!ReadWholeFile(path, bytes)) {
    error = "cannot read " + path;
    return false;
  }
  if (!key.SignDer(bytes, der, error)) return false;
  if (!WriteWholeFile(path + ".sig", der)) {
    error = "cannot write " + path + ".sig";
    return false;
  }
  return true;
}

bool VerifyFileDetached(const PublicKey& key, const std::string& path, std::string& reason) {
  std::string bytes, der;
  if (!ReadWholeFile(path + ".sig", der, 1024)) {
    reason = "no signature " + path + ".sig";
    return false;
  }
  if (!ReadWholeFile(path, bytes)) {
    reason = "cannot read " + path;
    return false;
  }
  if (!OpenSslVerifier().VerifyDer(key, bytes, der)) {
    reason = path + ".sig is not this key's signature of " + path;
    return false;
  }
  return true;
}

}  // namespace pack
