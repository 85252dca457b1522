// A signing key checked against the public key its file carries, before
// anything is signed with it. Below the signing code, which runs the check
// as it loads a key: it sees a key only through what it needs of it.
#pragma once
#include <string>

#include "foundation/Result.h"
#include "foundation/Signatures.h"

namespace pack {

// A private key together with the public key stored beside it.
class KeyPair {
 public:
  virtual ~KeyPair() = default;
  virtual const PublicKey& Public() const = 0;
  virtual Result<SignatureBytes> Sign(const std::string& message) const = 0;
};

// Whether a signature of key verifies under key.Public(). A key file whose
// public half does not belong to its private half (damaged, or put together
// by hand) would otherwise pin a key into packages under which none of their
// signatures verify.
Result<void> KeyPairMatches(const KeyPair& key, SignatureVerifier& verifier, const std::string& path);

}  // namespace pack
