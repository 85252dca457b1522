#include "autoupdate/win/RolloutWin.h"

#include <array>

#include "foundation/win/CngCrypto.h"
#include "foundation/win/IniWin.h"
#include "net/win/UpdateSettingsWin.h"

namespace {

std::string OriginalValue(const char* key) { return ReadIniString(OriginalFilePath(), "OriginalSetup", key, ""); }

std::string InfoValueOf(const std::string& section, const std::string& key) {
  return ReadIniString(InfoFilePath(), section, key, "");
}

}  // namespace

std::string KeptInstallationId() {
  const std::string kept = OriginalValue(kInstallationIdKey);
  if (IsInstallationId(kept)) return kept;
  std::array<uint8_t, 16> bytes;
  if (!CngRandomBytes(bytes.data(), bytes.size())) return std::string();
  const std::string id = InstallationIdText(bytes);
  // An id that cannot be kept would give the machine a new place on every
  // probe: better none.
  return WriteIniString(OriginalFilePath(), "OriginalSetup", kInstallationIdKey, id) ? id : std::string();
}

Result<std::string, ChannelFault> InstalledChannel(const std::string& switchValue) {
  std::string channel = TRY(AgentChannel(switchValue, OriginalValue(kChannelOriginalKey)));
  if (!switchValue.empty() && !WriteIniString(OriginalFilePath(), "OriginalSetup", kChannelOriginalKey, channel))
    return Fail(ChannelFault::NotKept, "the channel could not be kept in " + OriginalFilePath());
  return channel;
}

ReleaseOffer OfferToThisMachine(int64_t installedVersion) {
  const Result<ReleaseTerms, ReleaseFault> terms = ReadReleaseTerms(InfoValueOf);
  if (!terms) {
    ReleaseOffer offer;
    offer.reason = "no rollout terms (" + terms.Detail() + "): offered to every machine";
    return offer;
  }
  return DecideOffer(terms.Value(), KeptInstallationId(),
                     RolloutRelease(InfoValueOf("NewSetup", "VersionNew"), InfoValueOf("NewSetup", "Stamp")),
                     installedVersion);
}
