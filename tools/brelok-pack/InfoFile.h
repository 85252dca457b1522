// A published information file as the packager handles it after writing:
// read as the agent's profile reader reads it, signed in the current form,
// checked against the key of the agents that read the live copy, and
// re-signed with new rollout values or a new expiry without a rebuild.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PackTool.h"
#include "Signing.h"
#include "autoupdate/ReleaseCheck.h"
#include "foundation/IniText.h"

namespace pack {

// Sections and keys in file order, read as the agent reads them
// (foundation/IniText).
using InfoSection = IniSection;
using InfoSections = std::vector<InfoSection>;

std::string InfoText(const InfoSections& sections);
// The first section and key of a name, as the agent's profile reader.
InfoValue InfoValueOf(const InfoSections& sections);
void SetInfoValue(InfoSections& sections, const std::string& section, const std::string& key,
                  const std::string& value);

// Replaces [Signature] by the signature of the signed form of sections.
Result<void> SignInfoSections(InfoSections& sections, const SigningKey& key);

// The product a package belongs to: its information file name, update site
// and the SHA-256 of its token.
Result<ProductIdentity> ProductOfPackage(const std::string& packagePath);

// A live information file about to be replaced by one signed with signer:
// fine when there is none, it is unsigned, signer's key verifies it, or the
// setup it offers pins signer's key (a rotation); otherwise the agents
// reading it pin another key (or read an older form) and would refuse what
// replaces it.
Result<void> CheckReplaceable(const std::string& infoPath, const PublicKey& signer);

// Re-signs a published information file: the rollout percentage, the halt,
// a new IssuedAt and ValidUntil; the file must carry signer's own valid
// signature (a re-signature would vouch for whatever is in it).
struct RolloutChange {
  std::string infoFile;
  const SigningKey* key = nullptr;
  std::optional<int> percent;
  std::optional<bool> halted;
  int validDays = 7;
  int64_t nowUtc = 0;
};
// A line for the publisher saying what the file now offers.
Result<std::string> Resign(const RolloutChange& change);

}  // namespace pack
