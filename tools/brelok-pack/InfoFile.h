// A published information file as the packager handles it after writing:
// read as the agent's profile reader reads it, signed in the current form,
// checked against the key of the agents that read the live copy, and
// re-signed with new rollout values or a new expiry without a rebuild.
// Steps return false with the reason in error, as the rest of the packager.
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
bool SignInfoSections(InfoSections& sections, const SigningKey& key, std::string& error);

// The product a package belongs to: its information file name, update site
// and the SHA-256 of its token.
bool ProductOfPackage(const std::string& packagePath, ProductIdentity& product, std::string& error);

// A live information file about to be replaced by one signed with signer:
// fine when there is none, it is unsigned, signer's key verifies it, or the
// setup it offers pins signer's key (a rotation); otherwise the agents
// reading it pin another key (or read an older form) and would refuse what
// replaces it.
bool CheckReplaceable(const std::string& infoPath, const PublicKey& signer, std::string& error);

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
// summary: a line for the publisher saying what the file now offers.
bool Resign(const RolloutChange& change, std::string& summary, std::string& error);

}  // namespace pack
