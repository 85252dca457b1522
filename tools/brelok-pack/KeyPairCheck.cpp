/*
 * Signs a fixed probe text with the key and verifies that signature under the key's own public
 * half, failing with the file's path when they do not match.
 */
#include "KeyPairCheck.h"

namespace pack {

Result<void> KeyPairMatches(const KeyPair& key, SignatureVerifier& verifier, const std::string& path) {
  static const char kProbe[] = "Brelok key pair check";
  const SignatureBytes signature = TRY(key.Sign(kProbe));
  if (!verifier.Verify(key.Public(), kProbe, signature))
    return Fail("the public key in " + path + " does not belong to its private key");
  return {};
}

}  // namespace pack
