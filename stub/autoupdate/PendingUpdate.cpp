/*
 * Turns a PendingUpdate into the one-section INI text of its record and back, builds the record
 * for a new download from a verified release, tells whether a record belongs to a release, and
 * judges an engine that stopped while the agent was gone. PendingUpdateText and ParsePendingUpdate
 * share the section and key names. Both write or read the engine's keys only in the Install phase,
 * so a record of another phase parses back with those fields at their defaults.
 */
#include "autoupdate/PendingUpdate.h"

#include "foundation/IniText.h"
#include "foundation/Text.h"

namespace {

constexpr const char* kSection = "PendingUpdate";
// The phases ParsePendingUpdate matches a record's Phase text against; any text that is not one of
// their names is refused.
constexpr PendingPhase kPhases[] = {PendingPhase::Download, PendingPhase::Downloaded, PendingPhase::Install};

}  // namespace

const char* PendingPhaseText(PendingPhase phase) {
  switch (phase) {
    case PendingPhase::Download:
      return "download";
    case PendingPhase::Downloaded:
      return "downloaded";
    case PendingPhase::Install:
      return "install";
  }
  return "";
}

// The record starts in the Download phase with no engine values; only the release's verified
// values and the folder are copied in.
PendingUpdate PendingDownloadOf(const VerifiedRelease& release, const std::string& folder) {
  PendingUpdate pending;
  pending.folder = folder;
  pending.stamp = release.stamp;
  pending.versionNew = release.versionNew;
  pending.downloadUrl = release.downloadUrl;
  pending.updateName = release.updateName;
  pending.updateSize = release.updateSize;
  pending.updateSha256 = release.updateSha256;
  return pending;
}

// Folder and phase are left out, so a record written at any phase still matches the release it was
// made for.
bool IsPendingFor(const PendingUpdate& pending, const VerifiedRelease& release) {
  return pending.stamp == release.stamp && pending.versionNew == release.versionNew &&
         pending.downloadUrl == release.downloadUrl && pending.updateName == release.updateName &&
         pending.updateSize == release.updateSize && pending.updateSha256 == release.updateSha256;
}

std::string PendingUpdateText(const PendingUpdate& pending) {
  IniSection section;
  section.name = kSection;
  auto add = [&](const char* key, const std::string& value) { section.keys.emplace_back(key, value); };
  add("Phase", PendingPhaseText(pending.phase));
  add("Folder", pending.folder);
  add("Stamp", IntToStr(pending.stamp));
  add("VersionNew", IntToStr(pending.versionNew));
  add("DownloadURL", pending.downloadUrl);
  add("Name", pending.updateName);
  add("Size", pending.updateSize);
  add("SHA256", pending.updateSha256);
  // Engine values are written only for Install, as the Download and Downloaded phases have no
  // engine yet.
  if (pending.phase == PendingPhase::Install) {
    add("EngineFolder", pending.engineFolder);
    add("EngineProcessId", IntToStr(pending.engineProcessId));
    add("EngineStartTime", IntToStr(pending.engineStartTime));
    add("EngineAtom", pending.engineAtom);
    add("BootTime", IntToStr(pending.bootTime));
  }
  return IniTextOf({section});
}

Result<PendingUpdate> ParsePendingUpdate(const std::string& text) {
  const std::vector<IniSection> sections = ParseIniText(text);
  auto value = [&](const char* key) { return IniValue(sections, kSection, key); };
  auto number = [&](const char* key) { return IniInt(sections, kSection, key, 0); };
  PendingUpdate pending;
  const std::string phase = value("Phase");
  bool known = false;
  for (PendingPhase candidate : kPhases) {
    // The match is exact: "downloaded" sets Downloaded, while "Downloaded" matches none and the
    // record is refused.
    if (phase == PendingPhaseText(candidate)) pending.phase = candidate, known = true;
  }
  if (!known) return Fail("unknown phase \"" + phase + "\"");
  pending.folder = value("Folder");
  pending.stamp = number("Stamp");
  pending.versionNew = number("VersionNew");
  pending.downloadUrl = value("DownloadURL");
  pending.updateName = value("Name");
  pending.updateSize = value("Size");
  pending.updateSha256 = value("SHA256");
  // Stamp, version, size and digest may be empty or zero here; only folder, name and address are
  // required.
  if (pending.folder.empty() || pending.updateName.empty() || pending.downloadUrl.empty())
    return Fail("no folder or release named");
  if (pending.phase == PendingPhase::Install) {
    pending.engineFolder = value("EngineFolder");
    pending.engineProcessId = uint32_t(number("EngineProcessId"));
    pending.engineStartTime = number("EngineStartTime");
    pending.engineAtom = value("EngineAtom");
    pending.bootTime = number("BootTime");
  }
  return pending;
}

EngineVerdict JudgeInterruptedEngine(const PendingUpdate& pending, const EngineEvidence& evidence) {
  // Checked first, whatever the boot: a .original that already records version 7 or later settles
  // a pending version 7 as Installed.
  if (evidence.versionOriginal >= pending.versionNew) return EngineVerdict::Installed;
  // The atom counts only when the record names one and the machine has not restarted; an atom gone
  // on the same boot means the engine consumed it.
  if (evidence.sameBoot && !pending.engineAtom.empty() && !evidence.atomLeft) return EngineVerdict::Installed;
  return EngineVerdict::NotInstalled;
}
