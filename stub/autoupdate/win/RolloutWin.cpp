/*
 * Gives this installation a lasting rollout identity and channel in the .original file and decides
 * whether the release at hand is offered to it. The id is drawn once from CNG random bytes and
 * written back, while the channel comes from an agent switch or the kept value.
 */
#include "autoupdate/win/RolloutWin.h"

#include <array>

#include "foundation/win/CngCrypto.h"

std::string KeptInstallationId(const InstalledReleaseFile& file, const InstalledRelease& installed) {
  const std::string kept = installed.OriginalSetupValue(kInstallationIdKey);
  if (IsInstallationId(kept)) return kept;
  std::array<uint8_t, 16> bytes;
  // Sixteen random bytes; if drawing them fails, the result is the empty id.
  if (!CngRandomBytes(bytes.data(), bytes.size())) return std::string();
  const std::string id = InstallationIdText(bytes);
  // An id that cannot be kept would give the machine a new place on every
  // probe: better none.
  return file.WriteValue(kInstallationIdKey, id) ? id : std::string();
}

Result<std::string, ChannelFault> InstalledChannel(const InstalledReleaseFile& file, const InstalledRelease& installed,
                                                   const std::string& switchValue) {
  // TRY hands AgentChannel's fault back unchanged.
  std::string channel = TRY(AgentChannel(switchValue, installed.OriginalSetupValue(kChannelOriginalKey)));
  // Only a switch value is written, and a kept channel is used as read.
  if (!switchValue.empty() && !file.WriteValue(kChannelOriginalKey, channel))
    return Fail(ChannelFault::NotKept, "the channel could not be kept in " + file.Path());
  return channel;
}

ReleaseOffer OfferToThisMachine(const ReleaseInfo& info, const InstalledReleaseFile& file,
                                const InstalledRelease& installed) {
  const InfoValue value = [&info](const std::string& section, const std::string& key) {
    return info.Value(section, key);
  };
  const Result<ReleaseTerms, ReleaseFault> terms = ReadReleaseTerms(value);
  // Terms that do not read send the release to every machine, with the reason recorded in the
  // offer.
  if (!terms) {
    ReleaseOffer offer;
    offer.reason = "no rollout terms (" + terms.Detail() + "): offered to every machine";
    return offer;
  }
  return DecideOffer(terms.Value(), KeptInstallationId(file, installed),
                     RolloutRelease(value("NewSetup", "VersionNew"), value("NewSetup", "Stamp")), installed.Version());
}
