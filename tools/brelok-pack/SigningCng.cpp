// The Windows build's keys and signatures through CNG (bcrypt.dll). SHA-256
// and verification are the setup program's own (foundation/win/CngCrypto),
// so that the packager checks exactly what the agent checks; key files are
// read and written by KeyFiles, which openssl reads too.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "FsUtil.h"
#include "KeyFiles.h"
#include "Signing.h"
#include "foundation/win/CngCrypto.h"

namespace pack {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

constexpr ULONG kCoordinate = 32;
// BCRYPT_ECCKEY_BLOB header, then X, Y and (private blobs) d.
constexpr size_t kPublicBlob = sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinate;
constexpr size_t kPrivateBlob = kPublicBlob + kCoordinate;

class EcdsaP256 {
 public:
  EcdsaP256() {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) handle_ = nullptr;
  }
  ~EcdsaP256() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  EcdsaP256(const EcdsaP256&) = delete;
  EcdsaP256& operator=(const EcdsaP256&) = delete;
  BCRYPT_ALG_HANDLE handle() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// The private blob wiped once imported or written out.
class PrivateBlob {
 public:
  PrivateBlob() : bytes_(kPrivateBlob, '\0') {}
  ~PrivateBlob() { SecureZeroMemory(&bytes_[0], bytes_.size()); }
  PrivateBlob(const PrivateBlob&) = delete;
  PrivateBlob& operator=(const PrivateBlob&) = delete;
  PUCHAR data() { return reinterpret_cast<PUCHAR>(&bytes_[0]); }
  ULONG size() const { return ULONG(bytes_.size()); }
  bool HeaderIs(ULONG magic) const {
    BCRYPT_ECCKEY_BLOB header;
    std::memcpy(&header, bytes_.data(), sizeof header);
    return header.dwMagic == magic && header.cbKey == kCoordinate;
  }
  void SetHeader(ULONG magic) {
    const BCRYPT_ECCKEY_BLOB header = {magic, kCoordinate};
    std::memcpy(&bytes_[0], &header, sizeof header);
  }
  uint8_t* point() { return data() + sizeof(BCRYPT_ECCKEY_BLOB); }
  uint8_t* scalar() { return point() + 2 * kCoordinate; }

 private:
  std::string bytes_;
};

}  // namespace

struct SigningKey::LibraryKey {
  EcdsaP256 algorithm;  // open for as long as the key lives
  BCRYPT_KEY_HANDLE handle = nullptr;
  ~LibraryKey() {
    if (handle) BCryptDestroyKey(handle);
  }
};

SigningKey::SigningKey() : key_(new LibraryKey) {}
SigningKey::~SigningKey() = default;

bool GenerateKeyFiles(const std::string& path, std::string& error) {
  EcdsaP256 algorithm;
  BCRYPT_KEY_HANDLE key = nullptr;
  PrivateBlob blob;
  ULONG got = 0;
  bool ok = algorithm.handle() && Succeeded(BCryptGenerateKeyPair(algorithm.handle(), &key, 256, 0)) &&
            Succeeded(BCryptFinalizeKeyPair(key, 0)) &&
            Succeeded(BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), blob.size(), &got, 0)) &&
            got == blob.size() && blob.HeaderIs(BCRYPT_ECDSA_PRIVATE_P256_MAGIC);
  if (key) BCryptDestroyKey(key);
  if (!ok) {
    error = "CNG could not make a P-256 key";
    return false;
  }
  PublicKey point;
  PrivateScalar d;
  std::memcpy(point.data(), blob.point(), point.size());
  std::memcpy(d.data(), blob.scalar(), d.size());
  std::string privateDer = PrivateKeyDer(d, point);
  std::string privatePem = PemOf("PRIVATE KEY", privateDer);
  ok = WriteKeyFiles(path, privatePem, PemOf("PUBLIC KEY", PublicKeyDer(point)), error);
  SecureZeroMemory(d.data(), d.size());
  SecureZeroMemory(&privateDer[0], privateDer.size());
  SecureZeroMemory(&privatePem[0], privatePem.size());
  return ok;
}

std::unique_ptr<SigningKey> SigningKey::Load(const std::string& path, std::string& error) {
  std::string pem, reason;
  if (!ReadWholeFile(path, pem, 1 << 16)) {
    error = "cannot read the signing key " + path;
    return nullptr;
  }
  std::unique_ptr<SigningKey> result(new SigningKey);
  PrivateScalar d;
  PrivateBlob blob;
  const bool parsed = PrivateKeyFromPem(pem, d, result->public_, reason);
  SecureZeroMemory(&pem[0], pem.size());
  if (!parsed) {
    error = path + " is not a PEM private key of curve P-256: " + reason;
    return nullptr;
  }
  blob.SetHeader(BCRYPT_ECDSA_PRIVATE_P256_MAGIC);
  std::memcpy(blob.point(), result->public_.data(), result->public_.size());
  std::memcpy(blob.scalar(), d.data(), d.size());
  SecureZeroMemory(d.data(), d.size());
  LibraryKey& key = *result->key_;
  if (!key.algorithm.handle() ||
      !Succeeded(BCryptImportKeyPair(key.algorithm.handle(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &key.handle,
                                     blob.data(), blob.size(), 0))) {
    key.handle = nullptr;
    error = "CNG does not take the key of " + path;
    return nullptr;
  }
  PackVerifier verifier;
  if (!KeyPairMatches(*result, verifier, path, error)) return nullptr;
  return result;
}

bool SigningKey::Sign(const std::string& message, SignatureBytes& signature, std::string& error) const {
  Sha256Digest digest;
  if (!Sha256Of(message, digest)) {
    error = "CNG could not hash";
    return false;
  }
  // The size is known (r||s); Wine's bcrypt answers a size query with 32.
  ULONG got = 0;
  if (!Succeeded(BCryptSignHash(key_->handle, nullptr, digest.data(), ULONG(digest.size()), signature.data(),
                                ULONG(signature.size()), &got, 0)) ||
      got != signature.size()) {
    error = "CNG could not sign";
    return false;
  }
  return true;
}

bool SigningKey::SignDer(const std::string& message, std::string& der, std::string& error) const {
  SignatureBytes raw;
  if (!Sign(message, raw, error)) return false;
  der = DerFromRaw(raw);
  return true;
}

bool LoadPublicKeyFile(const std::string& path, PublicKey& key, std::string& error) {
  std::string pem, reason;
  if (!ReadWholeFile(path, pem, 1 << 16)) {
    error = "cannot read the public key " + path;
    return false;
  }
  if (!PublicKeyFromPem(pem, key, reason)) {
    error = path + " is not a PEM public key of curve P-256: " + reason;
    return false;
  }
  return true;
}

bool PackVerifier::Verify(const PublicKey& key, const std::string& message, const SignatureBytes& signature) {
  return CngVerifier().Verify(key, message, signature);
}

bool PackVerifier::VerifyDer(const PublicKey& key, const std::string& message, const std::string& der) {
  SignatureBytes raw;
  return RawFromDer(der, raw) && Verify(key, message, raw);
}

bool Sha256Of(const std::string& bytes, Sha256Digest& digest) {
  std::unique_ptr<CngSha256> hash = CngSha256::Open();
  return hash && hash->Add(bytes.data(), bytes.size()) && hash->Finish(digest);
}

bool Sha256OfFile(const std::string& path, Sha256Digest& digest, std::string& error) {
  int64_t size = 0;
  if (!HashFile(path, digest, size)) {
    error = (StatPath(path).exists ? "cannot hash " : "cannot read ") + path;
    return false;
  }
  return true;
}

}  // namespace pack
