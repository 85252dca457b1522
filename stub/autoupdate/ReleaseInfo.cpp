/*
 * Reads a release's information file into sections, refusing unknown sections and repeated
 * sections or keys, and then copies the values the agent acts on into a VerifiedRelease.
 * ParseReleaseInfo must run first. VerifiedReleaseFrom then walks kReleaseKeys, one table that
 * says where each key's value goes and in what order it is written back into keptText, the rebuilt
 * copy. DownloadLimit and SwitchOn answer later steps from the VerifiedRelease alone, without
 * reading the file again.
 */
#include "autoupdate/ReleaseInfo.h"

#include <limits>

#include "autoupdate/DeltaList.h"
#include "autoupdate/ReleaseCheck.h"
#include "foundation/Text.h"

namespace {

const char kNewSetup[] = "NewSetup";
const char kGeneral[] = "General";
const char kAutoInform[] = "AutoInform";
const char* const kKnownSections[] = {kNewSetup, kGeneral, kAutoInform, kReleaseSection, kSignatureSection};

// Compares with SameText against the five section names the agent reads; a section with any other
// name fails the parse.
bool Known(const std::string& section) {
  for (const char* name : kKnownSections)
    if (SameText(section, name)) return true;
  return false;
}

// Empty text gives the fallback without parsing; other text goes to StrToInt64Def with the same
// fallback, so an absent AutoInformW yields 360.
int64_t Number(const std::string& text, int64_t fallback) { return text.empty() ? fallback : StrToInt64Def(text, fallback); }

}  // namespace

const char* InfoFileFaultText(InfoFileFault fault) {
  switch (fault) {
    case InfoFileFault::DuplicateSection: return "the information file has a section twice";
    case InfoFileFault::DuplicateKey: return "the information file has a key twice";
    case InfoFileFault::UnknownSection: return "the information file has a section the agent does not know";
  }
  return "the information file is malformed";
}

std::string ReleaseInfo::Value(const std::string& section, const std::string& key) const {
  return IniValue(sections, section.c_str(), key.c_str());
}

Result<ReleaseInfo, InfoFileFault> ParseReleaseInfo(const std::string& bytes) {
  ReleaseInfo info;
  info.sections = ParseIniText(bytes);
  // Works in file order and stops at the first fault: an unknown name, a name equal to an earlier
  // section's, or a key repeated within its section. Each entry is compared with the ones before
  // it, so the detail names the second occurrence, as the section name or "Section.Key".
  for (size_t i = 0; i < info.sections.size(); ++i) {
    const IniSection& s = info.sections[i];
    if (!Known(s.name)) return Fail(InfoFileFault::UnknownSection, s.name);
    for (size_t j = 0; j < i; ++j)
      if (SameText(info.sections[j].name, s.name)) return Fail(InfoFileFault::DuplicateSection, s.name);
    for (size_t k = 0; k < s.keys.size(); ++k)
      for (size_t l = 0; l < k; ++l)
        if (SameText(s.keys[l].first, s.keys[k].first))
          return Fail(InfoFileFault::DuplicateKey, s.name + "." + s.keys[k].first);
  }
  return info;
}

// An absent size yields 0 through the fallback, which DownloadLimit reads as no size announced.
int64_t VerifiedRelease::AnnouncedSize() const { return Number(inform ? informSize : updateSize, 0); }

int64_t VerifiedRelease::DownloadLimit() const {
  const int64_t announced = AnnouncedSize();
  if (announced <= 0) return 0;
  const bool digest = !(inform ? informSha256 : updateSha256).empty();
  // Without a digest the download may exceed the announced size by up to this many bytes: 1000
  // announced gives a limit of 1099, or exactly 1000 once a SHA-256 is announced.
  constexpr int64_t kTolerance = 99;
  if (digest) return announced;
  // Near the top of int64_t the tolerance is dropped rather than overflowing.
  return announced > std::numeric_limits<int64_t>::max() - kTolerance ? announced : announced + kTolerance;
}

namespace {

// Every value of the file the agent reads, in the order it keeps them
// (each section's keys together): a text field, a number field (with its
// default), a switch, or a value only kept (checked by the release rules,
// not acted on).
enum class Kind : uint8_t { Text, Number, Switch, Kept };
struct ReleaseKey {
  const char *section, *key;
  Kind kind;
  int8_t switchIndex;  // UpdateSwitch - 1, or -1
  int16_t fallback;
  std::string VerifiedRelease::*text;
  int64_t VerifiedRelease::*number;
  bool VerifiedRelease::*flag;  // a switch of its own field
};
constexpr ReleaseKey TextKey(const char* s, const char* k, std::string VerifiedRelease::*field) {
  return {s, k, Kind::Text, -1, 0, field, nullptr, nullptr};
}
constexpr ReleaseKey NumberKey(const char* s, const char* k, int64_t VerifiedRelease::*field, int16_t fallback) {
  return {s, k, Kind::Number, -1, fallback, nullptr, field, nullptr};
}
// Stores the switch at which - 1, so kConfirmDownload (2) lands in stored[1], the same index
// SwitchOn reads.
constexpr ReleaseKey SwitchKey(const char* k, UpdateSwitch which) {
  return {kNewSetup, k, Kind::Switch, int8_t(which - 1), 0, nullptr, nullptr, nullptr};
}
// Marked Switch but with index -1: VerifiedReleaseFrom tests flag first, so this index never
// subscripts stored.
constexpr ReleaseKey FlagKey(const char* k, bool VerifiedRelease::*field) {
  return {kNewSetup, k, Kind::Switch, -1, 0, nullptr, nullptr, field};
}
constexpr ReleaseKey KeptKey(const char* s, const char* k) { return {s, k, Kind::Kept, -1, 0, nullptr, nullptr, nullptr}; }

// Keys of one section must stay adjacent. VerifiedReleaseFrom opens a new kept section whenever
// the section changes, so a section split in two here would appear twice in keptText and fail
// ParseReleaseInfo's duplicate check when that copy is read back.
const ReleaseKey kReleaseKeys[] = {
    TextKey(kNewSetup, "DownloadURL_UPDATE", &VerifiedRelease::downloadUrl),
    TextKey(kNewSetup, "NameOfUpdateFile", &VerifiedRelease::updateName),
    TextKey(kNewSetup, "SizeOfUpdateFile", &VerifiedRelease::updateSize),
    TextKey(kNewSetup, kUpdateSha256Key, &VerifiedRelease::updateSha256),
    NumberKey(kNewSetup, "VersionNew", &VerifiedRelease::versionNew, 0),
    NumberKey(kNewSetup, "Stamp", &VerifiedRelease::stamp, 0),
    TextKey(kNewSetup, "ValidVersions", &VerifiedRelease::validVersions),
    TextKey(kNewSetup, "ProgramName", &VerifiedRelease::programName),
    SwitchKey("RequestConfirmationBeforeDownload", kConfirmDownload),
    SwitchKey("RequestConfirmationBeforeDownloadForce", kConfirmDownloadForce),
    SwitchKey("RequestConfirmationBeforeInstall", kConfirmInstall),
    SwitchKey("RequestConfirmationBeforeInstallForce", kConfirmInstallForce),
    SwitchKey("BackgroundUpdate", kBackgroundUpdate),
    TextKey(kNewSetup, "ShutDownMethod", &VerifiedRelease::shutDownMethod),
    TextKey(kNewSetup, "RunningProcess", &VerifiedRelease::runningProcess),
    SwitchKey("RestartProcess", kRestartProcess),
    SwitchKey("InformFinish", kInformFinish),
    FlagKey("RemoveStartUpShortcut", &VerifiedRelease::removeStartUpShortcut),
    FlagKey("RemoveCheckForNewUpdateShortcut", &VerifiedRelease::removeCheckShortcut),
    KeptKey(kNewSetup, kValidUntilKey),
    // The patches on offer (autoupdate/DeltaList), kept with their signature
    // so that an unchanged file offers them again.
    KeptKey(kNewSetup, "Delta1"), KeptKey(kNewSetup, "Delta2"), KeptKey(kNewSetup, "Delta3"),
    KeptKey(kNewSetup, "Delta4"), KeptKey(kNewSetup, "Delta5"), KeptKey(kNewSetup, "Delta6"),
    KeptKey(kNewSetup, "Delta7"), KeptKey(kNewSetup, "Delta8"),
    KeptKey(kGeneral, "AutoInform"),
    TextKey(kAutoInform, "DownloadURL_INFORM", &VerifiedRelease::informUrl),
    TextKey(kAutoInform, "NameOfInformFile", &VerifiedRelease::informName),
    TextKey(kAutoInform, "SizeOfInformFile", &VerifiedRelease::informSize),
    TextKey(kAutoInform, kInformSha256Key, &VerifiedRelease::informSha256),
    NumberKey(kAutoInform, "AutoInformW", &VerifiedRelease::informWidth, 360),
    NumberKey(kAutoInform, "AutoInformH", &VerifiedRelease::informHeight, 360),
    // The product, channel and rollout terms and the issue time: checked by
    // the release rules and kept, so that the kept copy verifies again.
    KeptKey(kReleaseSection, kProductKey),
    KeptKey(kReleaseSection, kUpdateSiteKey),
    KeptKey(kReleaseSection, kTokenSha256Key),
    KeptKey(kReleaseSection, kChannelKey),
    KeptKey(kReleaseSection, kRolloutPercentKey),
    KeptKey(kReleaseSection, kHaltedKey),
    KeptKey(kReleaseSection, kMinimumVersionKey),
    KeptKey(kReleaseSection, kIssuedAtKey),
    KeptKey(kSignatureSection, kSignedFormKey),
    KeptKey(kSignatureSection, kSignatureKey),
    KeptKey(kSignatureSection, kDeltaSignatureKey),
};
// Delta1 to Delta8 are listed by hand; changing kMaxDeltas stops the build until the rows match.
static_assert(kMaxDeltas == 8, "a kept key for every patch entry");

}  // namespace

VerifiedRelease VerifiedReleaseFrom(const ReleaseInfo& info, bool signedRelease) {
  VerifiedRelease r;
  r.signedRelease = signedRelease;
  r.read = info;
  // Decides which announced size and digest AnnouncedSize and DownloadLimit use later.
  r.inform = IsInformRelease(info.Value(kGeneral, "AutoInform"));
  std::vector<IniSection> kept;
  // Each value is read once and used both for keptText and for the typed field, so the two cannot
  // disagree. Empty values are left out of keptText, and keys of known sections that the table
  // does not list survive only in read.
  for (const ReleaseKey& k : kReleaseKeys) {
    const std::string value = info.Value(k.section, k.key);
    if (!value.empty()) {
      if (kept.empty() || kept.back().name != k.section) kept.push_back({k.section, {}});
      kept.back().keys.emplace_back(k.key, value);
    }
    switch (k.kind) {
      case Kind::Text: r.*k.text = value; break;
      case Kind::Number: r.*k.number = Number(value, k.fallback); break;
      // A FlagKey row writes its own bool; a SwitchKey row writes stored at its index.
      case Kind::Switch: (k.flag ? r.*k.flag : r.stored[k.switchIndex]) = SwitchValue(value); break;
      case Kind::Kept: break;
    }
  }
  r.keptText = IniTextOf(kept);
  return r;
}

// Without a release the published value counts as off, so only the override at which - 1 can turn
// the switch on.
bool SwitchOn(const VerifiedRelease* release, UpdateSwitch which, const uint8_t (&overrides)[kOverrideCount]) {
  const int index = int(which) - 1;
  return OverriddenSwitch(overrides[index], release && release->stored[index]);
}
