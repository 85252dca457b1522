#include "autoupdate/win/StubAUWin.h"

#include <windows.h>

#include "autoupdate/AgentState.h"
#include "autoupdate/AutoInform.h"
#include "autoupdate/StubAU.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/AutoInformWin.h"
#include "autoupdate/win/LinkedWindow.h"
#include "autoupdate/win/UpdatePipeline.h"
#include "foundation/Calendar.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/UtilsWin.h"
#include "msgbox/win/BMsgBoxWin.h"
#include "net/UpdateSettings.h"
#include "net/win/InetHTTPWin.h"
#include "net/win/UpdateSettingsWin.h"
#include "process/win/ProgramRun.h"

namespace {

void TraceWithPid(const std::string& text) { WriteTrace(PidText() + text); }

void Pause(int ms) { WaitWithMessages(0, ms); }

std::string ProgramFolder() { return GetExeDir(true); }

// Started by its file, so that an unquoted path with spaces cannot start a
// program named by its first words.
bool StartProgram(const std::string& application, const std::string& command, int show) {
  HANDLE process = RunProgram(command, show, application);
  if (!process) return false;
  CloseHandle(process);
  return true;
}

class SettingsFacts : public DecisionFacts {
 public:
  SettingsFacts(UpdateAgent& agent, bool fetched) : agent_(agent), fetched_(fetched) {}
  bool InfoFetched() override { return fetched_; }
  int64_t VersionOriginal() override { return ::VersionOriginal(); }
  int64_t StampOriginal() override { return ::StampOriginal(); }
  int64_t StampNew() override { return ::StampNew(); }
  bool ReAskDue() override { return ::ReAskDue(); }
  bool ManualCheck() override { return agent_.ManualCheckRunning(); }
  int64_t VersionNew() override { return ::VersionNew(); }
  bool ValidForVersion(int32_t versionOriginal) override {
    return ValidVersionsContain(ValidVersions(), versionOriginal);
  }
  bool UpdateSizeOK() override {
    return ::UpdateSizeOK(agent_, DownloadURL_UPDATE(), NameOfUpdateFile(), NameOfInformFile());
  }

 private:
  UpdateAgent& agent_;
  bool fetched_;
};

}  // namespace

void AutoUpdateTimerTick(UpdateAgent& agent) {
  if (agent.busy) return;
  agent.busy = true;
  AgentState& state = agent.State();
  if (state.justDownloadInfoFile) {
    WriteTrace("-------------- JustDownloadInfoFile ---------------");
    state.justDownloadInfoFile = false;
    NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 1);
    const StepResult fetched = Fetch(agent, agent.Descriptor().UpdateSite(), agent.Descriptor().InfoFileName(),
                                     kKindInfoFile);
    (void)fetched;  // the linked application reads the file itself
    NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 2);
  } else {
    SetMsgBoxFont(MsgBoxFontName(), int32_t(MsgBoxFontSize()), int32_t(MsgBoxCharSet()));
    state.currentOperation = kOperationIdle;
    if (state.updateCycleMode == kCycleManualRequested) state.updateCycleMode = kCycleManual;
    if (state.updateCycleMode == kCycleManual) state.autoUpdateTimerCount = 0;
    if (state.shutdownCountdown == 0) PostQuitMessage(0);
    if (state.shutdownCountdown >= 0) --state.shutdownCountdown;
    ++state.autoUpdateTimerCount;
    TraceWithPid(" AutoUpdateTimerCount=" + IntToStr(state.autoUpdateTimerCount));
    if (state.autoUpdateTimerCount > 0) {
      agent.RefreshTestMode(false);
      int status = ShotTimeStatus(agent);
      TraceWithPid(" ShotTimeStatus=" + IntToStr(status));
      if (status == kShotDueOnce) agent.probingEnabled = false;
      if (status != kShotNotDue && (state.updateCycleMode == kCycleManual || AskBeforeProbe()) &&
          !ProbeConfirmed(agent))
        status = kShotNotDue;
      if (status != kShotNotDue) PerformShot(agent);
      if (state.updateCycleMode == kCycleManual) state.updateCycleMode = kCycleTimed;
    }
  }
  state.currentOperation = kOperationIdle;
  agent.busy = false;
}

int ShotTimeStatus(UpdateAgent& agent) {
  // Read the interval only when it can matter, as the settings may be slow.
  const bool consider = agent.probingEnabled || agent.State().forceCycle;
  const int64_t interval = consider ? ProbeSecondsInterval() : 0;
  const int64_t last = consider ? ProbeSecondsLast() : 0;
  return ShotTimeStatus(agent.probingEnabled, agent.State().forceCycle, agent.TestModeOn(), interval, last, NowSeconds());
}

bool ProbeConfirmed(UpdateAgent& agent) {
  const bool testMode = agent.RefreshTestMode(true);
  const std::string location = agent.SourceLocation(agent.Descriptor().UpdateSite());
  const std::string text = ProbeQuestionText(AutoUpdateText("s22", ""), AutoUpdateText("s23", ""),
                                             AutoUpdateText("s24", ""), location, testMode, OriginalProgramName());
  return agent.AskYesNo(1, text);
}

void PerformShot(UpdateAgent& agent) {
  TraceWithPid(" Fire  " + DateTimeText(" ", NowDateTime()));
  agent.RefreshTestMode(true);
  AgentState& state = agent.State();
  state.currentOperation = kOperationProbe;
  NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 1);
  // A release that fails its checks counts as not fetched: nothing of it is
  // acted on, not even its size probe; a manual check tells why.
  const StepResult info =
      VerifyReleaseStep(agent, Fetch(agent, agent.Descriptor().UpdateSite(), InfoFilePath(), kKindInfoFile));
  NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 2);
  WriteProbeSecondsLast(NowSeconds());
  const UpdateDecision decision = GetOkToPerformAU(agent, info.ok);
  if (decision.Go()) {
    TraceWithPid(" ==== PerformShot-1 ====");
    WriteReAskSecondsLast(NowSeconds());
    WriteStampOriginal(StampNew());
    if (AutoInform() == 1) {
      PerformAutoInform(agent);
    } else if (PerformAutoUpdate(agent)) {
      ReStartAutoUpdateExe(agent);
    }
    TraceWithPid(" ==== PerformShot-2 ====");
  }
  if (agent.ManualCheckRunning()) {
    agent.ShowWindow(false);
    if (!decision.Go()) {
      ManualCheckInputs in;
      in.testMode = agent.TestModeOn();
      in.connected = InternetConnected(in.connectionError);
      TraceWithPid(" TestMode=" + BoolText(in.testMode) + " InternetConnected=" + BoolText(in.connected));
      in.downloadError = info.reason;
      in.s2 = AutoUpdateText("s2", "");
      in.s21 = AutoUpdateText("s21", "");
      in.developerMode = IsDeveloperMode();
      in.code = decision.code;
      in.reason = decision.reason;
      const ManualCheckNotice notice = ManualCheckMessage(in);
      if (notice.error)
        agent.ShowError(notice.text);
      else
        agent.ShowAttention(1, notice.text);
    }
  }
}

bool UpdateDecision::Go() const { return code == kDecisionInstall; }

UpdateDecision GetOkToPerformAU(UpdateAgent& agent, bool fetched) {
  SettingsFacts facts(agent, fetched);
  UpdateDecision decision;
  decision.code = DecideUpdate(facts);
  decision.reason = DecisionReason(decision.code);
  TraceWithPid(" GetOkToPerformAU=" + IntToStr(decision.code));
  AgentLog("GetOkToPerformAU = " + IntToStr(decision.code) + " - " + decision.reason);
  return decision;
}

bool ReAskDue() { return ReAskDue(ReAskSecondsInterval(), ReAskSecondsLast(), NowSeconds()); }

bool UpdateSizeOK(UpdateAgent& agent, const std::string& locationIn, const std::string& updateFileName,
                  const std::string& informFileName) {
  int64_t expected = SizeOfUpdateFile();
  std::string name = updateFileName;
  if (AutoInform() == 1) {
    expected = SizeOfInformFile();
    name = informFileName;
  }
  name = FileNamePart(name);
  const std::string location = agent.SourceLocation(locationIn);
  int64_t remote = -1;
  std::string path = location + "\\" + name;
  std::string connectionError;
  if (FileExists(path)) {
    remote = GetFileSizeByName(path);
  } else if (!agent.TestModeOn() && !IsFolderSource(location) && InternetConnected(connectionError)) {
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

bool PerformAutoUpdate(UpdateAgent& agent) {
  AgentLog("PerformAutoUpdate() - START");
  bool installed = false;
  TraceMark(4);
  AgentState& state = agent.State();
  const bool manual = agent.ManualCheckRunning();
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
        agent.ShowAttention(2, downloadText);
      else
        go = agent.AskYesNo(0, downloadText);
    }
    if (!go) break;
    TraceMark(6);
    state.currentOperation = kOperationDownload;
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 1);
    const StepResult package = Fetch(agent, DownloadURL_UPDATE(), NameOfUpdateFile(), kKindUpdatePackage);
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 2);
    go = package.ok;
    const std::string installText = InstallMessageText(AutoUpdateText("s14", ""), AutoUpdateText("s20", ""),
                                                       RequestConfirmationBeforeInstallForce(), programName);
    if (go && RequestConfirmationBeforeInstall() && !manual) {
      if (RequestConfirmationBeforeInstallForce())
        agent.ShowAttention(2, installText);
      else
        go = agent.AskYesNo(0, installText);
    }
    if (!go) {
      // A refused installation leaves no package behind.
      if (FileExists(package.path)) DeleteFileA(package.path.c_str());
      break;
    }
    const Installation installation = InstallStep(agent, package.path);
    installed = installation.installed;
    const bool restart = installation.restart;
    const std::string& path = installation.program;

    const std::string finishText = ReplaceProgName(AutoUpdateText("s16", ""), programName);
    bool answer = true;
    if (installed && (InformFinish() || manual)) {
      if (restart)
        answer = agent.AskYesNo(1, finishText + AutoUpdateText("s17", ""));
      else
        agent.ShowAttention(1, finishText);
    }
    TraceMark(12);
    WriteTrace(BoolText(restart) + " " + BoolText(answer) + " >" + path + "<");
    if (restart && answer && !StartProgram(path, path, SW_SHOWNORMAL)) AgentLog("Could not start " + path);
  } while (false);
  TraceMark(13);
  AgentLog("PerformAutoUpdate() - END    Result=" + BoolText(installed));
  return installed;
}

void ReStartAutoUpdateExe(UpdateAgent& agent) {
  AgentLog(".. ReStartAutoUpdateExe() - Start");
  if (agent.State().shutdownCountdown <= 0) {
    const std::string agentName = Trim(agent.Descriptor().AgentFileName());
    const std::string command = RestartAgentCommand(ProgramFolder(), agentName, TransientList(agent.State().overrides));
    AgentLog(".. WinExec - " + command);
    agent.handedOver = StartProgram(ProgramFolder() + agentName, command, SW_HIDE);
    if (!agent.handedOver) AgentLog(".. could not start " + agentName);
    Pause(1000);
    // Destroying the window ends its message loop (WM_DESTROY posts the
    // quit); a posted WM_DESTROY would only have run the handler and left
    // the window standing.
    AgentLog(".. DestroyWindow()");
    DestroyWindow(agent.WindowHandle());
  }
  AgentLog(".. ReStartAutoUpdateExe() - End");
}
