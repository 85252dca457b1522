// The publisher's key and signatures: ECDSA P-256 over SHA-256 through
// OpenSSL on Linux (Signing.cpp) and Windows CNG in the Windows build
// (SigningCng.cpp). Key files are PEM (PKCS#8 private key,
// SubjectPublicKeyInfo public key) as openssl itself writes and reads them
// (KeyFiles.h). Loading a key checks its two halves belong together
// (KeyPairCheck.h). Signatures go into the release files as r||s (what the setup
// program's CNG verifies) and into detached ".sig" files as DER (what
// "openssl dgst -verify" reads).
#pragma once
#include <memory>
#include <string>

#include "KeyPairCheck.h"
#include "foundation/Signatures.h"

namespace pack {

// Writes KEY (private, readable by its owner only) and KEY.pub; refuses to
// replace an existing file.
Result<void> GenerateKeyFiles(const std::string& path);

class SigningKey : public KeyPair {
 public:
  static Result<std::unique_ptr<SigningKey>> Load(const std::string& path);
  ~SigningKey();
  const PublicKey& Public() const override { return public_; }
  Result<SignatureBytes> Sign(const std::string& message) const override;
  Result<std::string> SignDer(const std::string& message) const;

 private:
  struct LibraryKey;  // the crypto library's handle of the private key
  SigningKey();
  std::unique_ptr<LibraryKey> key_;
  PublicKey public_{};
};

Result<PublicKey> LoadPublicKeyFile(const std::string& path);

class PackVerifier : public SignatureVerifier {
 public:
  bool Verify(const PublicKey& key, const std::string& message, const SignatureBytes& signature) override;
  bool VerifyDer(const PublicKey& key, const std::string& message, const std::string& der);
};

bool Sha256Of(const std::string& bytes, Sha256Digest& digest);
Result<Sha256Digest> Sha256OfFile(const std::string& path);

}  // namespace pack
