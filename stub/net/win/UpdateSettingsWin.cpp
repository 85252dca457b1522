/*
 * Reads and writes the keys of two INI files: the .original file of the installed program and the
 * information file of the release on offer. SetUpdateSettingsNames stores the two names and a
 * folder in globals. Every accessor rebuilds the full path through PathOf, so nothing is cached,
 * and an empty name makes reads return their fallbacks. Time keys are stored as seconds with a
 * readable copy beside them. The eight switches pass through an optional override array bound by
 * BindSwitchOverrides.
 */
#include "net/win/UpdateSettingsWin.h"

#include "foundation/Calendar.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/win/IniWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/UtilsWin.h"
#include "net/UpdateSettings.h"

namespace {

// Set only by SetUpdateSettingsNames; until then both paths stay "" and every read returns its
// fallback.
std::string g_infoName, g_originalName, g_folder;
// Borrowed array bound by BindSwitchOverrides, one entry per numbered switch; while null, every
// switch gets kNotOverridden.
uint8_t (*g_overrides)[kOverrideCount] = nullptr;

const char kOriginalSetup[] = "OriginalSetup";
const char kNewSetup[] = "NewSetup";

// An empty g_folder falls back to the executable's folder; the chosen folder is then joined
// directly to the name.
std::string PathOf(const std::string& name) {
  if (name.empty()) return "";
  const std::string folder = g_folder.empty() ? GetExeDir(true) : SetTrailingBackslash(g_folder, true);
  return folder + name;
}

// Missing names read as the defaults rather than as some other file.
std::string Text(const std::string& file, const char* section, const char* key, const std::string& fallback) {
  return file.empty() ? fallback : ReadIniString(file, section, key, fallback);
}
int64_t Int(const std::string& file, const char* section, const char* key, int64_t fallback) {
  return file.empty() ? fallback : ReadIniInt(file, section, key, fallback);
}
// A missing key reads as "0" before SwitchValue turns the text into a bool.
bool Switch(const char* key) { return SwitchValue(Text(InfoFilePath(), kNewSetup, key, "0")); }
// number is 1-based, so switch 4 reads entry 3; with no array bound, kNotOverridden goes to
// OverriddenSwitch beside the stored value.
bool Overridden(int number, bool stored) {
  return OverriddenSwitch(g_overrides ? (*g_overrides)[number - 1] : kNotOverridden, stored);
}

std::string Original(const char* section, const char* key, const std::string& fallback = "") {
  return Text(OriginalFilePath(), section, key, fallback);
}
int64_t OriginalInt(const char* key, int64_t fallback = 0) { return Int(OriginalFilePath(), kOriginalSetup, key, fallback); }
std::string Info(const char* section, const char* key) { return Text(InfoFilePath(), section, key, ""); }
int64_t InfoInt(const char* section, const char* key, int64_t fallback = 0) {
  return Int(InfoFilePath(), section, key, fallback);
}

void WriteOriginalInt(const char* key, int64_t value) {
  WriteIniInt(OriginalFilePath(), kOriginalSetup, key, value);
}
// Two keys per time: the number under key, which readers such as ProbeSecondsLast read back, and
// its SecondsText form under "__" + key, e.g. "__ReAskSecondsLast".
void WriteTime(const char* key, int64_t seconds) {
  WriteOriginalInt(key, seconds);
  WriteIniString(OriginalFilePath(), kOriginalSetup, std::string("__") + key, SecondsText(seconds));
}

}  // namespace

// The names are not checked; a later call replaces them, and because paths are rebuilt on each
// access, the next read already uses the new files.
void SetUpdateSettingsNames(const std::string& infoFileName, const std::string& originalFileName,
                            const std::string& folder) {
  g_infoName = infoFileName;
  g_originalName = originalFileName;
  g_folder = folder;
}

std::string InfoFilePath() { return PathOf(g_infoName); }
std::string OriginalFilePath() { return PathOf(g_originalName); }

int64_t NowSeconds() { return SecondsFromDateTime(NowDateTime()); }
std::string SecondsText(int64_t seconds) { return DateTimeText(" ", DateTimeFromSeconds(seconds)); }

// These default to 0, so a stored 0 cannot be told apart from an absent key or file.
int64_t ProbeSecondsInterval() { return OriginalInt("ProbeSecondsInterval"); }
int64_t ProbeSecondsLast() { return OriginalInt("ProbeSecondsLast"); }
int64_t ReAskSecondsInterval() { return OriginalInt("ReAskSecondsInterval"); }
int64_t ReAskSecondsLast() { return OriginalInt("ReAskSecondsLast"); }
int64_t VersionOriginal() { return OriginalInt("VersionOriginal"); }
int64_t StampOriginal() { return OriginalInt("Stamp"); }
std::string OriginalProgramName() { return Original(kOriginalSetup, "ProgramName"); }
void WriteProbeSecondsInterval(int64_t seconds) { WriteOriginalInt("ProbeSecondsInterval", seconds); }
void WriteReAskSecondsInterval(int64_t seconds) { WriteOriginalInt("ReAskSecondsInterval", seconds); }
void WriteProbeSecondsLast(int64_t seconds) { WriteTime("ProbeSecondsLast", seconds); }
void WriteReAskSecondsLast(int64_t seconds) { WriteTime("ReAskSecondsLast", seconds); }
void WriteVersionOriginal(int64_t version) { WriteOriginalInt("VersionOriginal", version); }
void WriteStampOriginal(int64_t stamp) { WriteOriginalInt("Stamp", stamp); }
// The fallback is -1, unlike the keys above, so an unset rate stays distinct from a stored 0.
int64_t MaxBackgroundRate() { return OriginalInt("MaxBackgroundRate", -1); }

std::string TargetDir() { return Original("Directories", "TargetDir"); }
std::string SharedDir() { return Original("Directories", "SharedDir"); }
std::string AuxiliaryDir() { return Original("Directories", "AuxiliaryDir"); }
std::string StartUpLink() { return Original("UnInstall", "StartUpLink"); }
std::string CheckforNewUpdateLink() { return Original("UnInstall", "CheckforNewUpdateLink"); }
std::string MsgBoxBtnText() { return Original("MsgBox", "BtnText", kDefaultButtonTexts); }
std::string MsgBoxError() { return Original("MsgBox", "Error", "Error"); }
std::string MsgBoxConfirm() { return Original("MsgBox", "Confirm", "Confirm"); }
std::string MsgBoxAttention() { return Original("MsgBox", "Attention", "Attention"); }
// CharSet and FontSize call Int directly because OriginalInt reads only section OriginalSetup;
// their defaults are 0 and 8.
int64_t MsgBoxCharSet() { return Int(OriginalFilePath(), "MsgBox", "CharSet", 0); }
std::string MsgBoxFontName() { return Original("MsgBox", "FontName", "Tahoma"); }
int64_t MsgBoxFontSize() { return Int(OriginalFilePath(), "MsgBox", "FontSize", 8); }

std::string AutoUpdateText(const std::string& key, const std::string& fallback) {
  return Original("AutoUpdate", key.c_str(), fallback);
}

// Linear search with SameText over the table, where the first match wins; e.g. "s4" gives "File
// not Found!", and a key with no entry, such as "s2", gives "".
std::string AutoUpdateDefault(const std::string& key) {
  static const struct {
    const char* key;
    const char* text;
  } kDefaults[] = {
      {"s3", "File Download Aborted!"},   {"s4", "File not Found!"},         {"s5", "Unable to Download File!"},
      {"s31", "Downloading INFO File..."}, {"s32", "Downloading UPDATE File..."},
      {"s33", "Downloading INFORM File..."}, {"s34", "New Version"},          {"s35", "Download"},
  };
  for (const auto& d : kDefaults) {
    if (SameText(key, d.key)) return d.text;
  }
  return "";
}

std::string DownloadURL_UPDATE() { return Info(kNewSetup, "DownloadURL_UPDATE"); }
std::string NameOfUpdateFile() { return Info(kNewSetup, "NameOfUpdateFile"); }
int64_t SizeOfUpdateFile() { return InfoInt(kNewSetup, "SizeOfUpdateFile"); }
int64_t VersionNew() { return InfoInt(kNewSetup, "VersionNew"); }
int64_t StampNew() { return InfoInt(kNewSetup, "Stamp"); }
std::string ValidVersions() { return Info(kNewSetup, "ValidVersions"); }
std::string NewProgramName() { return Info(kNewSetup, "ProgramName"); }
std::string ShutDownMethod() { return Info(kNewSetup, "ShutDownMethod"); }
std::string RunningProcess() { return Info(kNewSetup, "RunningProcess"); }
bool RemoveStartUpShortcut() { return Switch("RemoveStartUpShortcut"); }
bool RemoveCheckForNewUpdateShortcut() { return Switch("RemoveCheckForNewUpdateShortcut"); }

// No file key backs this switch: false is passed as the stored value, so any other result comes
// only from override entry 1.
bool AskBeforeProbe() { return Overridden(1, false); }
// Each switch from here to 206 pairs its override number, 2 to 8, with the NewSetup key of the
// same name read through Switch.
bool RequestConfirmationBeforeDownload() { return Overridden(2, Switch("RequestConfirmationBeforeDownload")); }
bool RequestConfirmationBeforeInstall() { return Overridden(3, Switch("RequestConfirmationBeforeInstall")); }
bool BackgroundUpdate() { return Overridden(4, Switch("BackgroundUpdate")); }
bool InformFinish() { return Overridden(5, Switch("InformFinish")); }
bool RestartProcess() { return Overridden(6, Switch("RestartProcess")); }
bool RequestConfirmationBeforeDownloadForce() {
  return Overridden(7, Switch("RequestConfirmationBeforeDownloadForce"));
}
bool RequestConfirmationBeforeInstallForce() { return Overridden(8, Switch("RequestConfirmationBeforeInstallForce")); }

// Only the pointer is kept, so the array must outlive every switch read; nullptr unbinds it.
void BindSwitchOverrides(uint8_t (*overrides)[kOverrideCount]) { g_overrides = overrides; }

// AutoInform is the one key read from section General; the rest come from section AutoInform, with
// width and height defaulting to 360.
int64_t AutoInform() { return InfoInt("General", "AutoInform"); }
std::string DownloadURL_INFORM() { return Info("AutoInform", "DownloadURL_INFORM"); }
std::string NameOfInformFile() { return Info("AutoInform", "NameOfInformFile"); }
int64_t SizeOfInformFile() { return InfoInt("AutoInform", "SizeOfInformFile"); }
int64_t AutoInformW() { return InfoInt("AutoInform", "AutoInformW", 360); }
int64_t AutoInformH() { return InfoInt("AutoInform", "AutoInformH", 360); }
