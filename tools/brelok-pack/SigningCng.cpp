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

// NTSTATUS values of zero and above are success or informational codes; negative values are
// errors.
bool Succeeded(NTSTATUS status) { return status >= 0; }

constexpr ULONG kCoordinate = 32;
// BCRYPT_ECCKEY_BLOB header, then X, Y and (private blobs) d.
constexpr size_t kPublicBlob = sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinate;
// With the 8-byte header of two ULONGs, the public blob is 8 + 64 = 72 bytes and the private blob
// 72 + 32 = 104 bytes.
constexpr size_t kPrivateBlob = kPublicBlob + kCoordinate;

class EcdsaP256 {
 public:
  // A failed open leaves handle_ null; GenerateKeyFiles and Load check handle() before passing it
  // to CNG.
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
  // Wipes the key bytes whichever way the owning function returns.
  ~PrivateBlob() { SecureZeroMemory(&bytes_[0], bytes_.size()); }
  PrivateBlob(const PrivateBlob&) = delete;
  PrivateBlob& operator=(const PrivateBlob&) = delete;
  PUCHAR data() { return reinterpret_cast<PUCHAR>(&bytes_[0]); }
  ULONG size() const { return ULONG(bytes_.size()); }
  // The header is copied out rather than read through a cast pointer; a coordinate size other than
  // 32 fails the check as well as a wrong magic.
  bool HeaderIs(ULONG magic) const {
    BCRYPT_ECCKEY_BLOB header;
    std::memcpy(&header, bytes_.data(), sizeof header);
    return header.dwMagic == magic && header.cbKey == kCoordinate;
  }
  void SetHeader(ULONG magic) {
    const BCRYPT_ECCKEY_BLOB header = {magic, kCoordinate};
    std::memcpy(&bytes_[0], &header, sizeof header);
  }
  // Offsets inside the blob: the point X||Y follows the header, and the private scalar d follows
  // 64 bytes after that.
  uint8_t* point() { return data() + sizeof(BCRYPT_ECCKEY_BLOB); }
  uint8_t* scalar() { return point() + 2 * kCoordinate; }

 private:
  std::string bytes_;
};

}  // namespace

struct SigningKey::LibraryKey {
  EcdsaP256 algorithm;  // open for as long as the key lives
  BCRYPT_KEY_HANDLE handle = nullptr;
  // The key is destroyed in the destructor body, which runs before the algorithm member is
  // destroyed, so the provider outlives the key made from it.
  ~LibraryKey() {
    if (handle) BCryptDestroyKey(handle);
  }
};

SigningKey::SigningKey() : key_(new LibraryKey) {}
SigningKey::~SigningKey() = default;

Result<void> GenerateKeyFiles(const std::string& path) {
  EcdsaP256 algorithm;
  BCRYPT_KEY_HANDLE key = nullptr;
  PrivateBlob blob;
  ULONG got = 0;
  // The export must fill all 104 bytes and carry the P-256 private magic before the point and
  // scalar are copied out of it.
  bool ok = algorithm.handle() && Succeeded(BCryptGenerateKeyPair(algorithm.handle(), &key, 256, 0)) &&
            Succeeded(BCryptFinalizeKeyPair(key, 0)) &&
            Succeeded(BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), blob.size(), &got, 0)) &&
            got == blob.size() && blob.HeaderIs(BCRYPT_ECDSA_PRIVATE_P256_MAGIC);
  // The CNG key is no longer needed once exported, so it is destroyed on both the success and the
  // failure path.
  if (key) BCryptDestroyKey(key);
  if (!ok) return Fail("CNG could not make a P-256 key");
  PublicKey point;
  PrivateScalar d;
  std::memcpy(point.data(), blob.point(), point.size());
  std::memcpy(d.data(), blob.scalar(), d.size());
  // The private key is turned into DER and then PEM here, so that the files match what openssl
  // writes.
  std::string privateDer = PrivateKeyDer(d, point);
  std::string privatePem = PemOf("PRIVATE KEY", privateDer);
  Result<void> written = WriteKeyFiles(path, privatePem, PemOf("PUBLIC KEY", PublicKeyDer(point)));
  // Every plain copy of d is wiped after WriteKeyFiles, whether writing succeeded or not.
  SecureZeroMemory(d.data(), d.size());
  SecureZeroMemory(&privateDer[0], privateDer.size());
  SecureZeroMemory(&privatePem[0], privatePem.size());
  return written;
}

Result<std::unique_ptr<SigningKey>> SigningKey::Load(const std::string& path) {
  std::string pem, reason;
  if (!ReadWholeFile(path, pem, 1 << 16)) return Fail("cannot read the signing key " + path);
  std::unique_ptr<SigningKey> result(new SigningKey);
  PrivateScalar d;
  PrivateBlob blob;
  const bool parsed = PrivateKeyFromPem(pem, d, result->public_, reason);
  // The PEM text is wiped as soon as it has been parsed, before the parse result is even checked.
  SecureZeroMemory(&pem[0], pem.size());
  if (!parsed) return Fail(path + " is not a PEM private key of curve P-256: " + reason);
  // The import blob is built in CNG's layout: header, the public point taken from the PEM, then d.
  blob.SetHeader(BCRYPT_ECDSA_PRIVATE_P256_MAGIC);
  std::memcpy(blob.point(), result->public_.data(), result->public_.size());
  std::memcpy(blob.scalar(), d.data(), d.size());
  SecureZeroMemory(d.data(), d.size());
  LibraryKey& key = *result->key_;
  if (!key.algorithm.handle() ||
      !Succeeded(BCryptImportKeyPair(key.algorithm.handle(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &key.handle,
                                     blob.data(), blob.size(), 0))) {
    // Cleared so that the LibraryKey destructor does not destroy whatever the failed import may
    // have left in the handle.
    key.handle = nullptr;
    return Fail("CNG does not take the key of " + path);
  }
  PackVerifier verifier;
  TRY(KeyPairMatches(*result, verifier, path));
  return result;
}

Result<SignatureBytes> SigningKey::Sign(const std::string& message) const {
  Sha256Digest digest;
  if (!Sha256Of(message, digest)) return Fail("CNG could not hash");
  SignatureBytes signature;
  // The size is known (r||s); Wine's bcrypt answers a size query with 32.
  ULONG got = 0;
  // CNG signs the SHA-256 digest rather than the message and writes r||s directly; anything but
  // exactly 64 bytes is a failure.
  if (!Succeeded(BCryptSignHash(key_->handle, nullptr, digest.data(), ULONG(digest.size()), signature.data(),
                                ULONG(signature.size()), &got, 0)) ||
      got != signature.size())
    return Fail("CNG could not sign");
  return signature;
}

Result<std::string> SigningKey::SignDer(const std::string& message) const {
  // CNG already gives r||s, so the DER form is built from it, the reverse of the OpenSSL path.
  return DerFromRaw(TRY(Sign(message)));
}

Result<PublicKey> LoadPublicKeyFile(const std::string& path) {
  std::string pem, reason;
  if (!ReadWholeFile(path, pem, 1 << 16)) return Fail("cannot read the public key " + path);
  PublicKey key;
  if (!PublicKeyFromPem(pem, key, reason)) return Fail(path + " is not a PEM public key of curve P-256: " + reason);
  return key;
}

bool PackVerifier::Verify(const PublicKey& key, const std::string& message, const SignatureBytes& signature) {
  // Verification goes to CngVerifier; VerifyDer also ends up here after converting DER to r||s.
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

Result<Sha256Digest> Sha256OfFile(const std::string& path) {
  Sha256Digest digest;
  int64_t size = 0;
  // When hashing fails, StatPath picks the message: a file that exists could not be hashed, one
  // that does not exist could not be read.
  if (!HashFile(path, digest, size)) return Fail((StatPath(path).exists ? "cannot hash " : "cannot read ") + path);
  return digest;
}

}  // namespace pack
