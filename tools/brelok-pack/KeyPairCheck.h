// A signing key checked against the public key its file carries, before
// anything is signed with it.
#pragma once
#include <string>

#include "Signing.h"

namespace pack {

// True when a signature of key verifies under key.Public(). A key file whose
// public half does not belong to its private half (damaged, or put together
// by hand) would otherwise pin a key into packages under which none of their
// signatures verify; false with the reason.
[[nodiscard]] bool KeyPairMatches(const SigningKey& key, const std::string& path, std::string& error);

}  // namespace pack
