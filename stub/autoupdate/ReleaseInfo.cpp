#include "autoupdate/ReleaseInfo.h"

#include "autoupdate/ReleaseCheck.h"
#include "foundation/Text.h"

namespace {

const char kNewSetup[] = "NewSetup";
const char kGeneral[] = "General";
const char kAutoInform[] = "AutoInform";
const char* const kKnownSections[] = {kNewSetup, kGeneral, kAutoInform, kSignatureSection};

// The switches' keys by UpdateSwitch - 1; the first is the agent's own.
const char* const kSwitchKeys[kOverrideCount] = {
    nullptr,           "RequestConfirmationBeforeDownload", "RequestConfirmationBeforeInstall",
    "BackgroundUpdate", "InformFinish", "RestartProcess", "RequestConfirmationBeforeDownloadForce",
    "RequestConfirmationBeforeInstallForce"};

bool Known(const std::string& section) {
  for (const char* name : kKnownSections)
    if (SameText(section, name)) return true;
  return false;
}

void Keep(std::vector<IniSection>& sections, const char* section, const char* key, const std::string& value) {
  if (value.empty()) return;
  if (sections.empty() || sections.back().name != section) sections.push_back({section, {}});
  sections.back().keys.emplace_back(key, value);
}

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
  return IniValue(sections, section, key, "");
}

Result<ReleaseInfo, InfoFileFault> ParseReleaseInfo(const std::string& bytes) {
  ReleaseInfo info;
  info.sections = ParseIniText(bytes);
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

int64_t VerifiedRelease::AnnouncedSize() const { return Number(inform ? informSize : updateSize, 0); }

VerifiedRelease VerifiedReleaseFrom(const ReleaseInfo& info, bool signedRelease) {
  VerifiedRelease r;
  r.signedRelease = signedRelease;
  std::vector<IniSection> kept;
  auto take = [&](const char* section, const char* key) {
    const std::string value = info.Value(section, key);
    Keep(kept, section, key, value);
    return value;
  };
  r.downloadUrl = take(kNewSetup, "DownloadURL_UPDATE");
  r.updateName = take(kNewSetup, "NameOfUpdateFile");
  r.updateSize = take(kNewSetup, "SizeOfUpdateFile");
  r.updateSha256 = take(kNewSetup, kUpdateSha256Key);
  r.versionNew = Number(take(kNewSetup, "VersionNew"), 0);
  r.stamp = Number(take(kNewSetup, "Stamp"), 0);
  r.validVersions = take(kNewSetup, "ValidVersions");
  r.programName = take(kNewSetup, "ProgramName");
  r.shutDownMethod = take(kNewSetup, "ShutDownMethod");
  r.runningProcess = take(kNewSetup, "RunningProcess");
  for (int i = 1; i < kOverrideCount; ++i) r.stored[i] = SwitchValue(take(kNewSetup, kSwitchKeys[i]));
  r.removeStartUpShortcut = SwitchValue(take(kNewSetup, "RemoveStartUpShortcut"));
  r.removeCheckShortcut = SwitchValue(take(kNewSetup, "RemoveCheckForNewUpdateShortcut"));
  take(kNewSetup, kValidUntilKey);
  r.inform = IsInformRelease(take(kGeneral, "AutoInform"));
  r.informUrl = take(kAutoInform, "DownloadURL_INFORM");
  r.informName = take(kAutoInform, "NameOfInformFile");
  r.informSize = take(kAutoInform, "SizeOfInformFile");
  r.informSha256 = take(kAutoInform, kInformSha256Key);
  r.informWidth = Number(take(kAutoInform, "AutoInformW"), 360);
  r.informHeight = Number(take(kAutoInform, "AutoInformH"), 360);
  take(kSignatureSection, kSignatureKey);
  r.keptText = IniTextOf(kept);
  return r;
}

bool SwitchOn(const VerifiedRelease* release, UpdateSwitch which, const uint8_t (&overrides)[kOverrideCount]) {
  const int index = int(which) - 1;
  return OverriddenSwitch(overrides[index], release && release->stored[index]);
}
