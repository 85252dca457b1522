// Detached signatures of whole files (a package, each span file): PATH.sig
// holds the DER signature, which "openssl dgst -sha256 -verify" reads.
#pragma once
#include <string>

#include "Signing.h"

namespace pack {

// PATH.sig: the DER signature of the whole file PATH.
Result<void> SignFileDetached(const SigningKey& key, const std::string& path);
// Checks PATH.sig against PATH and key.
Result<void> VerifyFileDetached(const PublicKey& key, const std::string& path);

}  // namespace pack
