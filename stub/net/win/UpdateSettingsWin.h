// The update settings files of an installation, key by key: the .original
// file (the installed program) and the information file (the release on
// offer). Both lie in the program folder; their paths are formed again at
// every access, so a file rewritten by another process is read as it is now.
#pragma once
#include <cstdint>
#include <string>

#include "net/UpdateSettings.h"

// The file names from the package descriptor (InfoFileName and
// OriginalFileName). folder: where they lie, "" for the program folder.
void SetUpdateSettingsNames(const std::string& infoFileName, const std::string& originalFileName,
                            const std::string& folder = "");
// Full paths; "" while no name is set (reads then give the defaults and
// writes store nothing).
std::string InfoFilePath();
std::string OriginalFilePath();

// Now as whole seconds since 30 Dec 1899 local time.
int64_t NowSeconds();
// "09-DEC-2026 14:30:00" for a time in seconds.
std::string SecondsText(int64_t seconds);

// .original, section OriginalSetup.
int64_t ProbeSecondsInterval();
int64_t ProbeSecondsLast();
int64_t ReAskSecondsInterval();
int64_t ReAskSecondsLast();
int64_t VersionOriginal();
int64_t StampOriginal();
std::string OriginalProgramName();
void WriteProbeSecondsInterval(int64_t seconds);
void WriteReAskSecondsInterval(int64_t seconds);
// Each also writes its readable copy ("__" + key).
void WriteProbeSecondsLast(int64_t seconds);
void WriteReAskSecondsLast(int64_t seconds);
void WriteVersionOriginal(int64_t version);
void WriteStampOriginal(int64_t stamp);
// KB/s of the agent's background downloads (0: no cap; -1 when not set).
int64_t MaxBackgroundRate();
// .original, sections Directories, UnInstall, MsgBox and AutoUpdate.
std::string TargetDir();
std::string SharedDir();
std::string AuxiliaryDir();
std::string StartUpLink();
std::string CheckforNewUpdateLink();
std::string MsgBoxBtnText();
std::string MsgBoxError();
std::string MsgBoxConfirm();
std::string MsgBoxAttention();
int64_t MsgBoxCharSet();
std::string MsgBoxFontName();
int64_t MsgBoxFontSize();
// A text of section AutoUpdate (s2 ... s35), or the default.
std::string AutoUpdateText(const std::string& key, const std::string& fallback);
// The defaults the agent uses for the texts that have one ("" for others).
std::string AutoUpdateDefault(const std::string& key);

// Information file, section NewSetup.
std::string DownloadURL_UPDATE();
std::string NameOfUpdateFile();
int64_t SizeOfUpdateFile();
int64_t VersionNew();
int64_t StampNew();
std::string ValidVersions();
std::string NewProgramName();
std::string ShutDownMethod();
std::string RunningProcess();
bool RemoveStartUpShortcut();
bool RemoveCheckForNewUpdateShortcut();
// The overrides of the switches (the agent's, from its command line and
// commands); unbound, the files are in charge.
void BindSwitchOverrides(uint8_t (*overrides)[kOverrideCount]);
// The eight switches with their overrides (1 to 8).
bool AskBeforeProbe();
bool RequestConfirmationBeforeDownload();
bool RequestConfirmationBeforeInstall();
bool BackgroundUpdate();
bool InformFinish();
bool RestartProcess();
bool RequestConfirmationBeforeDownloadForce();
bool RequestConfirmationBeforeInstallForce();
// Sections General and AutoInform.
int64_t AutoInform();
std::string DownloadURL_INFORM();
std::string NameOfInformFile();
int64_t SizeOfInformFile();
int64_t AutoInformW();
int64_t AutoInformH();
