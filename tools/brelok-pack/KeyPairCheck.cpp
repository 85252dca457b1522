#include "KeyPairCheck.h"

namespace pack {

bool KeyPairMatches(const KeyPair& key, SignatureVerifier& verifier, const std::string& path, std::string& error) {
  static const char kProbe[] = "Brelok key pair check";
  SignatureBytes signature;
  if (!key.Sign(kProbe, signature, error)) return false;
  if (!verifier.Verify(key.Public(), kProbe, signature)) {
    error = "the public key in " + path + " does not belong to its private key";
    return false;
  }
  return true;
}

}  // namespace pack
