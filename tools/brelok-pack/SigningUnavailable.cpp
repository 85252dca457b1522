// The Windows build of the packager has no OpenSSL: keys and signatures are
// made by the Linux build. Every operation says so.
#include "Signing.h"

namespace pack {

namespace {
// The one message every failing entry point of this build reports.
const char kUnavailable[] = "signing is built into the Linux packager only (OpenSSL)";
}

bool GenerateKeyFiles(const std::string&, std::string& error) {
  error = kUnavailable;
  return false;
}

std::unique_ptr<SigningKey> SigningKey::Load(const std::string&, std::string& error) {
  error = kUnavailable;
  return nullptr;
}

SigningKey::~SigningKey() = default;

bool SigningKey::Sign(const std::string&, SignatureBytes&, std::string& error) const {
  error = kUnavailable;
  return false;
}

bool SigningKey::SignDer(const std::string&, std::string&, std::string& error) const {
  error = kUnavailable;
  return false;
}

bool LoadPublicKeyFile(const std::string&, PublicKey&, std::string& error) {
  error = kUnavailable;
  return false;
}

// Both verify calls return false with no message, so every signature check fails.
bool OpenSslVerifier::Verify(const PublicKey&, const std::string&, const SignatureBytes&) { return false; }
bool OpenSslVerifier::VerifyDer(const PublicKey&, const std::string&, const std::string&) { return false; }

// Hashing fails without any error text.
bool Sha256Of(const std::string&, Sha256Digest&) { return false; }

bool Sha256OfFile(const std::string&, Sha256Digest&, std::string& error) {
  error = kUnavailable;
  return false;
}

// Both conversions produce nothing: RawFromDer fails and DerFromRaw returns an empty string.
bool RawFromDer(const std::string&, SignatureBytes&) { return false; }
std::string DerFromRaw(const SignatureBytes&) { return std::string(); }

}  // namespace pack

namespace pack {

// Detached signing and checking fail as well; VerifyFileDetached reports through reason rather
// than error.
bool SignFileDetached(const SigningKey&, const std::string&, std::string& error) {
  error = kUnavailable;
  return false;
}

bool VerifyFileDetached(const PublicKey&, const std::string&, std::string& reason) {
  reason = kUnavailable;
  return false;
}

}  // namespace pack
