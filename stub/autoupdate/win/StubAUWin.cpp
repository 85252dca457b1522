#include "autoupdate/win/StubAUWin.h"

#include <windows.h>

#include <memory>

#include "autoupdate/AgentState.h"
#include "autoupdate/AutoInform.h"
#include "autoupdate/InfoFileProbe.h"
#include "autoupdate/StubAU.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/AutoInformWin.h"
#include "autoupdate/win/InfoFileProbeWin.h"
#include "autoupdate/win/LinkedWindow.h"
#include "foundation/Calendar.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/RegistryWin.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/UtilsWin.h"
#include "foundation/win/Win64.h"
#include "msgbox/win/BMsgBoxWin.h"
#include "net/TransferProgress.h"
#include "net/UpdateSettings.h"
#include "net/win/InetHTTPWin.h"
#include "net/win/UpdateSettingsWin.h"
#include "package/win/StubSetupWin.h"
#include "paths/win/MacrosWin.h"
#include "process/win/ProcessWin.h"

namespace {

const TGFileInfo* g_descriptor = nullptr;
SetupWindow* g_window = nullptr;
bool g_busy = false;
bool g_probingEnabled = true;
bool g_testMode = false;
std::string g_testLocation;
uint32_t g_testCheckTime = 0;
std::unique_ptr<TProgBar> g_progress;

void TraceWithPid(const std::string& text) { WriteTrace(PidText() + text); }

void Pause(int ms) { WaitWithMessages(0, ms); }

std::string ProgramFolder() { return GetExeDir(true); }

bool FileThere(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int CharSet() { return int(MsgBoxCharSet()); }

void ShowError(const std::string& text) { ShowMsgError(0, text, MsgBoxError(), CharSet(), MsgBoxBtnText()); }
void ShowAttention(INT_PTR mode, const std::string& text) {
  ShowMsgAttention(mode, text, MsgBoxAttention(), 0, CharSet(), MsgBoxBtnText());
}
bool AskYesNo(INT_PTR mode, const std::string& text) {
  return AskMsgYesNo(mode, text, MsgBoxConfirm(), 0, CharSet(), MsgBoxBtnText());
}

bool ManualCheckRunning() { return Agent().updateCycleMode == 1; }

const TGFileInfo& PackageInfo() { return *g_descriptor; }

HWND MainWindow() { return g_window->Handle(); }

void ShowLauncher(bool visible) { g_window->Show(visible); }

void SetLabel(const std::string& text, const std::string& face, int charset, int size) {
  g_window->SetLabel(text, face, charset, size);
}

void ProgressRestart(int range) { g_window->Restart(range); }

void ProgressStep() { g_window->Step(); }

// The process-wide progress dispatcher, bound to the launcher's bars.
TProgBar* AgentProgress() {
  if (!g_progress) {
    g_progress.reset(new TProgBar(
        [](int p1, int p2, int p3, int p4, int, const char*) { ShowTransferProgress(*g_window, p1, p2, p3, p4); },
        ProgBarPause));
  }
  return g_progress.get();
}

// Started by its file, so that an unquoted path with spaces cannot start a
// program named by its first words.
void StartProgram(const std::string& application, const std::string& command, int show) {
  HANDLE process = RunProgram(command, show, application);
  if (process) CloseHandle(process);
}

class SettingsFacts : public DecisionFacts {
 public:
  explicit SettingsFacts(bool fetched) : fetched_(fetched) {}
  bool InfoFetched() override { return fetched_; }
  int64_t VersionOriginal() override { return ::VersionOriginal(); }
  int64_t StampOriginal() override { return ::StampOriginal(); }
  int64_t StampNew() override { return ::StampNew(); }
  bool ReAskDue() override { return ::ReAskDue(); }
  bool ManualCheck() override { return ManualCheckRunning(); }
  int64_t VersionNew() override { return ::VersionNew(); }
  bool ValidForVersion() override { return ::ValidForVersion(); }
  bool UpdateSizeOK() override { return ::UpdateSizeOK(DownloadURL_UPDATE(), NameOfUpdateFile(), NameOfInformFile()); }

 private:
  bool fetched_;
};

}  // namespace

std::string FileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void InstallAutoUpdateAgent(const TGFileInfo& descriptor, SetupWindow& window) {
  g_descriptor = &descriptor;
  g_window = &window;
  SetUpdateSettingsNames(descriptor.InfoFileName(), descriptor.OriginalFileName());
}

HWND AgentWindowHandle() { return MainWindow(); }

bool RefreshTestMode(bool forced) {
  const uint32_t now = GetTickCount();
  if (TestModeReadDue(forced, now, g_testCheckTime)) {
    const std::string mode = ReadRegString(kTestModeKey, "TestMode", "0", false);
    const std::string date = ReadRegString(kTestModeKey, "TestModeDate", "", false);
    g_testLocation = ReadRegString(kTestModeKey, "TestModeURL", "", false);
    g_testMode = TestModeInForce(mode, date, DateText(NowDateTime()));
  }
  g_testCheckTime = now;
  return g_testMode;
}

bool TestModeOn() { return g_testMode; }
std::string TestLocation() { return g_testLocation; }

void AutoUpdateTimerTick() {
  if (g_busy) return;
  g_busy = true;
  AgentState& state = Agent();
  if (state.justDownloadInfoFile) {
    WriteTrace("-------------- JustDownloadInfoFile ---------------");
    state.justDownloadInfoFile = false;
    NotifyLinkedWindow(kNotifyInfoFile, 1);
    std::string error;
    DownloadFileAU(PackageInfo().UpdateSite(), PackageInfo().InfoFileName(), kKindInfoFile, error);
    NotifyLinkedWindow(kNotifyInfoFile, 2);
  } else {
    SetMsgBoxFont(MsgBoxFontName(), int32_t(MsgBoxFontSize()), int32_t(MsgBoxCharSet()));
    state.currentOperation = 0;
    if (state.updateCycleMode == 2) state.updateCycleMode = 1;
    if (state.updateCycleMode == 1) state.autoUpdateTimerCount = 0;
    if (state.shutdownCountdown == 0) PostQuitMessage(0);
    if (state.shutdownCountdown >= 0) --state.shutdownCountdown;
    ++state.autoUpdateTimerCount;
    TraceWithPid(" AutoUpdateTimerCount=" + IntToStr(state.autoUpdateTimerCount));
    if (state.autoUpdateTimerCount > 0) {
      RefreshTestMode(false);
      int status = ShotTimeStatus();
      TraceWithPid(" ShotTimeStatus=" + IntToStr(status));
      if (status == 2) g_probingEnabled = false;
      if (status > 0 && (state.updateCycleMode == 1 || ::AskBeforeProbe())) AskBeforeProbe(status);
      if (status > 0) PerformShot();
      if (state.updateCycleMode == 1) state.updateCycleMode = 0;
    }
  }
  state.currentOperation = 0;
  g_busy = false;
}

int ShotTimeStatus() {
  // Read the interval only when it can matter, as the settings may be slow.
  const bool consider = g_probingEnabled || Agent().forceCycle;
  const int64_t interval = consider ? ProbeSecondsInterval() : 0;
  const int64_t last = consider ? ProbeSecondsLast() : 0;
  return ShotTimeStatus(g_probingEnabled, Agent().forceCycle, g_testMode, interval, last, NowSeconds());
}

void AskBeforeProbe(int& status) {
  const bool testMode = RefreshTestMode(true);
  const std::string location = testMode ? g_testLocation : PackageInfo().UpdateSite();
  const std::string text =
      ProbeQuestionText(AutoUpdateText("s22", ""), AutoUpdateText("s23", ""), AutoUpdateText("s24", ""), location,
                        RefreshTestMode(true), OriginalProgramName());
  if (!AskYesNo(1, text)) status = 0;
}

void PerformShot() {
  TraceWithPid(" Fire  " + DateTimeText(" ", NowDateTime()));
  RefreshTestMode(true);
  AgentState& state = Agent();
  state.currentOperation = 1;
  NotifyLinkedWindow(kNotifyInfoFile, 1);
  std::string error;
  const bool fetched = DownloadFileAU(PackageInfo().UpdateSite(), InfoFilePath(), kKindInfoFile, error);
  NotifyLinkedWindow(kNotifyInfoFile, 2);
  WriteProbeSecondsLast(NowSeconds());
  int code = 0;
  std::string reason;
  const bool ok = GetOkToPerformAU(fetched, code, reason);
  if (ok) {
    TraceWithPid(" ==== PerformShot-1 ====");
    WriteReAskSecondsLast(NowSeconds());
    WriteStampOriginal(StampNew());
    if (AutoInform() == 1) {
      PerformAutoInform();
    } else if (PerformAutoUpdate()) {
      ReStartAutoUpdateExe();
    }
    TraceWithPid(" ==== PerformShot-2 ====");
  }
  if (ManualCheckRunning()) {
    Pause(1000);
    ShowLauncher(false);
    if (!ok) {
      ManualCheckInputs in;
      in.testMode = g_testMode;
      in.connected = InternetConnected(in.connectionError);
      TraceWithPid(" TestMode=" + BoolText(in.testMode) + " InternetConnected=" + BoolText(in.connected));
      in.downloadError = error;
      in.s2 = AutoUpdateText("s2", "");
      in.s21 = AutoUpdateText("s21", "");
      in.developerMode = IsDeveloperMode();
      in.code = code;
      in.reason = reason;
      const ManualCheckNotice notice = ManualCheckMessage(in);
      if (notice.error)
        ShowError(notice.text);
      else
        ShowAttention(1, notice.text);
    }
  }
}

bool GetOkToPerformAU(bool fetched, int& code, std::string& reason) {
  SettingsFacts facts(fetched);
  code = DecideUpdate(facts);
  reason = DecisionReason(code);
  TraceWithPid(" GetOkToPerformAU=" + IntToStr(code));
  AgentLog("GetOkToPerformAU = " + IntToStr(code) + " - " + reason);
  return code == 6;
}

bool ReAskDue() { return ReAskDue(ReAskSecondsInterval(), ReAskSecondsLast(), NowSeconds()); }

bool ValidForVersion() { return ValidVersionsContain(ValidVersions(), Low32(VersionOriginal())); }

bool UpdateSizeOK(const std::string& locationIn, const std::string& updateFileName,
                  const std::string& informFileName) {
  int64_t expected = SizeOfUpdateFile();
  std::string name = updateFileName;
  if (AutoInform() == 1) {
    expected = SizeOfInformFile();
    name = informFileName;
  }
  name = FileNamePart(name);
  const std::string location = g_testMode ? g_testLocation : locationIn;
  int64_t remote = -1;
  std::string path = location + "\\" + name;
  std::string connectionError;
  if (FileThere(path)) {
    remote = GetFileSizeByName(path);
  } else if (!g_testMode && !IsFolderSource(location) && InternetConnected(connectionError)) {
    // A drive or network folder is never asked for over HTTP.
    path = location + "/" + name;
    remote = HTTP_GetFileSize(path);
  }
  const bool ok = SizeWithinTolerance(remote, expected);
  if (!ok) {
    AgentLog("  InfoSize=" + IntToStr(Low32(expected)));
    AgentLog("  HttpSize=" + IntToStr(Low32(remote)));
    AgentLog("  URL=" + path);
  }
  return ok;
}

bool DownloadFileAU(const std::string& locationIn, const std::string& fileName, int kind, std::string& error) {
  bool result = false;
  error.clear();
  std::string content, localCopy;
  const std::string name = FileNamePart(fileName);
  const std::string location = g_testMode ? g_testLocation : locationIn;
  std::string source = location + "\\" + name;
  TraceWithPid(" DownloadFileAU: " + source);
  AgentLog("TestMode=" + BoolText(g_testMode));
  AgentLog("Download START: " + source);
  const bool show = kind == kKindUpdatePackage && RequestConfirmationBeforeDownload() && !ManualCheckRunning();
  if (show) ShowLauncher(true);
  SetLabel(AutoUpdateText(DownloadLabelKey(kind), DownloadLabelDefault(kind)), MsgBoxFontName(), CharSet(),
           int(MsgBoxFontSize()));
  const std::string infoCopy = ProgramFolder() + name;
  DownloadResult answer;
  if (FileThere(source)) {
    if (kind == kKindInfoFile && GetFileSizeByName(source) > int64_t(kInfoFileLimit)) {
      error = name + " --- longer than " + std::to_string(kInfoFileLimit) + " bytes";
    } else {
      content = ReadFilePart(source, 0, false, 0);
    }
    if (kind != kKindInfoFile && !content.empty()) {
      localCopy = ProgramFolder() + name;
      if (!WriteTextFile(localCopy, content, 0, false)) error = localCopy + " --- cannot be written";
      if (show) {
        ProgressRestart(10);
        for (int i = 0; i < 10; ++i) {
          ProgressStep();
          Pause(300);
        }
        ProgressRestart(0);
      }
    }
  } else if (!g_testMode && !IsFolderSource(location) && InternetConnected(error)) {
    error.clear();
    Pause(500);
    source = location + "/" + name;
    SetDownloadCancel(false);
    if (kind != kKindInfoFile) localCopy = ProgramFolder() + name;
    // With the window up a person waits: as fast as the link goes.
    // Otherwise the agent keeps to its background rate.
    DownloadOptions options;
    if (!ManualCheckRunning() && !show) options.maxBytesPerSecond = BackgroundBytesPerSecond(MaxBackgroundRate());
    if (kind == kKindInfoFile) {
      options.maxBytes = kInfoFileLimit;
      SetProbeConditions(ReadInfoCopyRecord(infoCopy), ReadInfoCopy(infoCopy), options);
    }
    answer = HTTP_Download(ManualCheckRunning() ? MainWindow() : nullptr, source, localCopy, options, content,
                           AgentProgress());
    error = answer.error;
    if (answer.outcome == DownloadOutcome::Unchanged) {
      content = ReadInfoCopy(infoCopy);
      AgentLog("Information file unchanged (" + std::to_string(answer.status) + "): the copy at hand is used");
    }
    Pause(500);
  } else {
    error.clear();
  }
  if (show) ShowLauncher(false);
  AgentLog("Download END:   " + source);
  if (kind == kKindInfoFile) {
    if (error.empty() && !content.empty()) error = HtmlErrorPageMessage("", content, source, "", false);
    result = error.empty() && !content.empty();
    // A failed fetch keeps the last copy; an unchanged one is that copy.
    if (result && answer.outcome != DownloadOutcome::Unchanged) StoreInfoCopy(infoCopy, content, answer);
  } else {
    // Nothing arrived (no file in the folder, no connection, an empty
    // file): a missing file, not a foreign one.
    if (error.empty() && (localCopy.empty() || !FileThere(localCopy))) {
      error = AutoUpdateText("s4", AutoUpdateDefault("s4"));
    }
    if (error.empty()) {
      result = true;
      if (!PackageInfo().SameToken(localCopy, kind)) {
        result = false;
        const std::string message = HtmlErrorPageMessage(localCopy, "", source, "Bad Secret Token!", false);
        DeleteFileA(localCopy.c_str());
        AgentLog("ERROR: " + message);
        ShowError(message);
      }
    } else if (source.size() > 2 && RequestConfirmationBeforeDownload()) {
      const std::string message =
          DownloadAttentionText(DownloadCancelled(), source, AutoUpdateText("s3", AutoUpdateDefault("s3")),
                                AutoUpdateText("s4", AutoUpdateDefault("s4")),
                                AutoUpdateText("s5", AutoUpdateDefault("s5")));
      AgentLog("ATTENTION: " + message);
      ShowAttention(0, message);
    }
  }
  return result;
}

namespace {

void TraceMark(int n) { TraceWithPid(" ==== PerformAutoUpdate-" + IntToStr(n) + " ===="); }

constexpr uint32_t kShutDownWaitMs = 10000;

// Ends the running program by the configured method and, unless told not
// to, waits for it to be gone.
void ShutDownProgram(const std::string& path, const std::string& method) {
  const ShutDownKind kind = ParseShutDownMethod(method);
  switch (kind) {
    case ShutDownKind::MessageBox: {
      const std::string text = ReplaceProgName(AutoUpdateText("s15", ""), FileNamePart(path));
      WriteTrace("s1=" + text + "<");
      while (IsProcessRunning(path)) ShowAttention(0, text);
      break;
    }
    case ShutDownKind::Close:
      CloseProcessWindow(path, true, 0);
      break;
    case ShutDownKind::Quit:
      QuitProcessWindow(path, true);
      break;
    case ShutDownKind::Terminate:
      TerminateByName(path, true);
      break;
    case ShutDownKind::DontShutDown:
    case ShutDownKind::Other:
      break;
  }
  // One second is shorter than many programs (and Wine) take to end after
  // a close request; the setup must not start while the program runs.
  if (ShutDownWaits(kind)) WaitProcessGone(path, kShutDownWaitMs);
}

}  // namespace

bool PerformAutoUpdate() {
  AgentLog("PerformAutoUpdate() - START");
  bool installed = false;
  TraceMark(4);
  AgentState& state = Agent();
  const bool manual = ManualCheckRunning();
  do {
    if (DownloadURL_UPDATE().empty() || NameOfUpdateFile().empty()) break;
    TraceMark(5);
    const std::string programName = NewProgramName();
    DownloadTexts texts;
    texts.s11 = AutoUpdateText("s11", "");
    texts.s12 = AutoUpdateText("s12", "");
    texts.s13 = AutoUpdateText("s13", "");
    texts.s18 = AutoUpdateText("s18", "");
    texts.s19 = AutoUpdateText("s19", "");
    const std::string downloadText = DownloadMessageText(texts, RequestConfirmationBeforeInstall(),
                                                         RequestConfirmationBeforeDownloadForce(), programName);
    bool go = true;
    if (RequestConfirmationBeforeDownload() && !manual) {
      if (RequestConfirmationBeforeDownloadForce())
        ShowAttention(2, downloadText);
      else
        go = AskYesNo(0, downloadText);
      Pause(500);
    }
    if (!go) break;
    TraceMark(6);
    state.currentOperation = 2;
    NotifyLinkedWindow(kNotifyDownload, 1);
    std::string error;
    go = DownloadFileAU(DownloadURL_UPDATE(), NameOfUpdateFile(), kKindUpdatePackage, error);
    NotifyLinkedWindow(kNotifyDownload, 2);
    const std::string installText = InstallMessageText(AutoUpdateText("s14", ""), AutoUpdateText("s20", ""),
                                                       RequestConfirmationBeforeInstallForce(), programName);
    if (go && RequestConfirmationBeforeInstall() && !manual) {
      if (RequestConfirmationBeforeInstallForce())
        ShowAttention(2, installText);
      else
        go = AskYesNo(0, installText);
      Pause(100);
    }
    const std::string package = ProgramFolder() + FileNamePart(NameOfUpdateFile());
    if (!go) {
      // A refused installation leaves no package behind.
      if (FileThere(package)) DeleteFileA(package.c_str());
      break;
    }
    TraceMark(7);
    SetInstallFolders(TargetDir(), SharedDir(), AuxiliaryDir());
    const std::string path = ExpandMacros(RunningProcess(), "\\", true, true);
    const bool wasRunning = IsProcessRunning(path);
    const std::string method = ShutDownMethod();
    AgentLog("Shut Down Process() - START  (" + path + ")  Method: " + method);
    ShutDownProgram(path, method);
    TraceMark(9);
    AgentLog("Shut Down Process() - END");
    const bool ended = wasRunning && !IsProcessRunning(path);
    const bool restart = RestartProcess() && ended;

    // The version installed is the one offered when the setup started.
    const int64_t versionNew = VersionNew();
    const std::string parameters = OriginalInfoFileParameter(InfoFilePath());
    state.currentOperation = 3;
    NotifyLinkedWindow(kNotifyRunSetup, 1);
    TraceMark(10);
    installed = ExtractAndRun(ExtractionDirectory(), package, Trim(PackageInfo().AgentFileName()), parameters,
                              !BackgroundUpdate());
    RemoveExtractionDirectory();
    TraceMark(11);
    NotifyLinkedWindow(kNotifyRunSetup, 2);
    if (installed) WriteVersionOriginal(versionNew);
    DeleteFileA(package.c_str());

    const std::string finishText = ReplaceProgName(AutoUpdateText("s16", ""), programName);
    bool answer = true;
    if (installed && (InformFinish() || manual)) {
      if (restart)
        answer = AskYesNo(1, finishText + AutoUpdateText("s17", ""));
      else
        ShowAttention(1, finishText);
    }
    TraceMark(12);
    WriteTrace(BoolText(restart) + " " + BoolText(answer) + " >" + path + "<");
    if (restart && answer) StartProgram(path, path, SW_SHOWNORMAL);
  } while (false);
  TraceMark(13);
  AgentLog("PerformAutoUpdate() - END    Result=" + BoolText(installed));
  return installed;
}

void ReStartAutoUpdateExe() {
  AgentLog(".. ReStartAutoUpdateExe() - Start");
  if (Agent().shutdownCountdown <= 0) {
    const std::string agentName = Trim(PackageInfo().AgentFileName());
    const std::string command = RestartAgentCommand(ProgramFolder(), agentName, TransientList(Agent().overrides));
    AgentLog(".. WinExec - " + command);
    StartProgram(ProgramFolder() + agentName, command, SW_HIDE);
    Pause(1000);
    AgentLog(".. PostMessage(WM_DESTROY)");
    PostMessageA(MainWindow(), WM_DESTROY, 0, 0);
  }
  AgentLog(".. ReStartAutoUpdateExe() - End");
}
