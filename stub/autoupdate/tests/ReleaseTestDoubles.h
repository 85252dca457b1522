// Stand-ins shared by the tests of the release rules: a verifier that knows
// one signature, and information-file values from a map.
#pragma once
#include <map>
#include <string>

#include "autoupdate/ReleaseCheck.h"

// Accepts exactly one (key, message, signature) triple: what a correct
// library would accept for a real signature of that message.
class FakeVerifier : public SignatureVerifier {
 public:
  PublicKey key{};
  std::string message;
  SignatureBytes signature{};
  int calls = 0;
  bool Verify(const PublicKey& k, const std::string& m, const SignatureBytes& s) override {
    ++calls;
    return k == key && m == message && s == signature;
  }
};

using Info = std::map<std::string, std::string>;  // "Section.Key" -> value

inline InfoValue Reader(const Info& info) {
  return [&info](const std::string& section, const std::string& key) {
    auto it = info.find(section + "." + key);
    return it == info.end() ? std::string() : it->second;
  };
}
