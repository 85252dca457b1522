/*
 * Runs the agent's update cycle, one step per launcher timer tick. A tick either serves a request
 * to fetch only the information file, or counts itself, asks ShotTimeStatus whether a probe is due
 * and, after any confirmation, calls PerformShot. PerformShot fetches and verifies the release
 * once, records the probe time and asks GetOkToPerformAU. It then informs, or downloads, confirms
 * and installs, and a successful install hands over to a restarted agent through
 * ReStartAutoUpdateExe. The busy flag keeps ticks from overlapping, and the linked window is told
 * of fetches and downloads with lParam 1 before and 2 after.
 */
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
#include "autoupdate/UpdateSettings.h"
#include "net/win/InetHTTPWin.h"
#include "package/win/StubSetupWin.h"

namespace {

void TraceWithPid(const std::string& text) { WriteTrace(PidText() + text); }

void Pause(int ms) { WaitWithMessages(0, ms); }

std::string ProgramFolder() { return GetExeDir(true); }

// Started by its file, so that an unquoted path with spaces cannot start a
// program named by its first words.
bool StartProgram(const std::string& application, const std::string& command, int show) {
  // The process handle is closed at once: the caller never waits for the program.
  HANDLE process = RunProgram(command, show, application);
  if (!process) return false;
  CloseHandle(process);
  return true;
}

}  // namespace

// A tick that arrives while another is still running returns at once; busy is cleared only at the
// end of the tick.
void AutoUpdateTimerTick(UpdateAgent& agent) {
  if (agent.busy) return;
  agent.busy = true;
  AgentState& state = agent.State();
  if (state.justDownloadInfoFile) {
    WriteTrace("-------------- JustDownloadInfoFile ---------------");
    // The flag is cleared before fetching, so one request gives exactly one fetch.
    state.justDownloadInfoFile = false;
    NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 1);
    agent.ReadInstalled();
    // Kept only when verified: the linked application reads the kept copy.
    const Result<VerifiedRelease> fetched = FetchRelease(agent);
    if (!fetched && !fetched.Detail().empty()) AgentLog("Information file not kept: " + fetched.Detail());
    NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 2);
  } else {
    const InstalledRelease& installed = agent.ReadInstalled();
    // The message box font is set from the installation before any dialog of this tick can appear.
    SetMsgBoxFont(installed.fontName, int32_t(installed.fontSize), int32_t(installed.charSet));
    state.currentOperation = kOperationIdle;
    if (state.updateCycleMode == kCycleManualRequested) state.updateCycleMode = kCycleManual;
    if (state.updateCycleMode == kCycleManual) state.autoUpdateTimerCount = 0;
    // A negative countdown is off. A countdown of 2 drops to 1 and then 0, and the quit is posted
    // on the third tick, leaving it at -1.
    if (state.shutdownCountdown == 0) PostQuitMessage(0);
    if (state.shutdownCountdown >= 0) --state.shutdownCountdown;
    ++state.autoUpdateTimerCount;
    TraceWithPid(" AutoUpdateTimerCount=" + IntToStr(state.autoUpdateTimerCount));
    // A count set below zero delays the first check: from -2, the ticks give -1, 0 and 1, so only
    // the third tick acts.
    if (state.autoUpdateTimerCount > 0) {
      agent.RefreshTestMode(false);
      int status = ShotTimeStatus(agent);
      TraceWithPid(" ShotTimeStatus=" + IntToStr(status));
      // A shot that is due once turns probing off, so later ticks find nothing due.
      if (status == kShotDueOnce) agent.probingEnabled = false;
      // The question is asked in a manual cycle or when AskBeforeProbe is on, and a No turns the
      // status back to not due.
      if (status != kShotNotDue && (state.updateCycleMode == kCycleManual || agent.SwitchOn(nullptr, kAskBeforeProbe)) &&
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
  const int64_t interval = consider ? agent.Installed().probeInterval : 0;
  const int64_t last = consider ? agent.Installed().probeLast : 0;
  return ShotTimeStatus(agent.probingEnabled, agent.State().forceCycle, agent.TestModeOn(), interval, last, NowSeconds());
}

bool ProbeConfirmed(UpdateAgent& agent) {
  // Test mode is refreshed by force, so the question names the source that will actually be used.
  const bool testMode = agent.RefreshTestMode(true);
  const std::string location = agent.SourceLocation(agent.Descriptor().UpdateSite());
  const InstalledRelease& installed = agent.Installed();
  const std::string text = ProbeQuestionText(installed.Text("s22", ""), installed.Text("s23", ""),
                                             installed.Text("s24", ""), location, testMode, installed.programName);
  return agent.AskYesNo(1, text);
}

void PerformShot(UpdateAgent& agent) {
  TraceWithPid(" Fire  " + DateTimeText(" ", NowDateTime()));
  agent.RefreshTestMode(true);
  AgentState& state = agent.State();
  state.currentOperation = kOperationProbe;
  NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 1);
  // The release is read once here; every later step takes these values. One
  // that fails its checks counts as not fetched: nothing of it is acted on,
  // not even its size probe; a manual check tells why.
  const Result<VerifiedRelease> info = FetchRelease(agent);
  const VerifiedRelease* release = info ? &info.Value() : nullptr;
  NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 2);
  const InstalledReleaseFile& installed = agent.InstalledFile();
  // The probe time is written whether or not the fetch succeeded, so the next due time counts from
  // this attempt.
  installed.WriteProbeSecondsLast(NowSeconds());
  const UpdateDecision decision = GetOkToPerformAU(agent, release);
  // The re-ask time and the release's stamp are kept before the inform or update runs, and only a
  // successful update restarts the agent.
  if (decision.Go()) {
    TraceWithPid(" ==== PerformShot-1 ====");
    installed.WriteReAskSecondsLast(NowSeconds());
    installed.WriteStamp(release->stamp);
    if (release->inform) {
      PerformAutoInform(agent, *release);
    } else if (PerformAutoUpdate(agent, *release)) {
      ReStartAutoUpdateExe(agent);
    }
    TraceWithPid(" ==== PerformShot-2 ====");
  }
  // During a manual check the window is hidden, and a refusal is explained from test mode,
  // connection state, the fetch error and the decision.
  if (agent.ManualCheckRunning()) {
    agent.ShowWindow(false);
    if (!decision.Go()) {
      ManualCheckInputs in;
      in.testMode = agent.TestModeOn();
      in.connected = InternetConnected(in.connectionError);
      TraceWithPid(" TestMode=" + BoolText(in.testMode) + " InternetConnected=" + BoolText(in.connected));
      // Empty when the fetch succeeded, otherwise the reason the release was not fetched.
      in.downloadError = info ? std::string() : info.Detail();
      in.s2 = agent.Installed().Text("s2", "");
      in.s21 = agent.Installed().Text("s21", "");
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

UpdateDecision GetOkToPerformAU(UpdateAgent& agent, const VerifiedRelease* release) {
  UpdateDecision decision;
  decision.code = DecideRelease(agent.Installed(), release, NowSeconds(), agent.ManualCheckRunning(),
                                [&] { return UpdateSizeOK(agent, *release); });
  decision.reason = DecisionReason(decision.code);
  TraceWithPid(" GetOkToPerformAU=" + IntToStr(decision.code));
  AgentLog("GetOkToPerformAU = " + IntToStr(decision.code) + " - " + decision.reason);
  return decision;
}

bool UpdateSizeOK(UpdateAgent& agent, const VerifiedRelease& release) {
  const int64_t expected = release.AnnouncedSize();
  const std::string name = FileNamePart(release.inform ? release.informName : release.updateName);
  const std::string location = agent.SourceLocation(release.downloadUrl);
  int64_t remote = -1;
  std::string path = location + "\\" + name;
  std::string connectionError;
  // A local copy at location\name is tried first. HTTP is asked only outside test mode, for a
  // source that is not a folder, and when connected. Otherwise remote stays -1 and
  // SizeWithinTolerance judges that.
  if (FileExists(path)) {
    remote = GetFileSizeByName(path);
  } else if (!agent.TestModeOn() && !IsFolderSource(location) && InternetConnected(connectionError)) {
    // A drive or network folder is never asked for over HTTP.
    path = location + "/" + name;
    remote = HTTP_GetFileSize(path);
  }
  const bool ok = SizeWithinTolerance(remote, expected);
  if (!ok) {
    // Only the low 32 bits of each size are logged.
    AgentLog("  InfoSize=" + IntToStr(Low32(expected)));
    AgentLog("  HttpSize=" + IntToStr(Low32(remote)));
    AgentLog("  URL=" + path);
  }
  return ok;
}

bool PerformAutoUpdate(UpdateAgent& agent, const VerifiedRelease& release) {
  AgentLog("PerformAutoUpdate() - START");
  bool installed = false;
  TraceMark(4);
  AgentState& state = agent.State();
  const bool manual = agent.ManualCheckRunning();
  // The do/while(false) lets every refusal break to the shared end log, and installed becomes true
  // only when InstallStep reports it.
  do {
    if (release.downloadUrl.empty() || release.updateName.empty()) break;
    TraceMark(5);
    const std::string& programName = release.programName;
    const InstalledRelease& original = agent.Installed();
    auto on = [&](UpdateSwitch which) { return agent.SwitchOn(&release, which); };
    DownloadTexts texts;
    texts.s11 = original.Text("s11", "");
    texts.s12 = original.Text("s12", "");
    texts.s13 = original.Text("s13", "");
    texts.s18 = original.Text("s18", "");
    texts.s19 = original.Text("s19", "");
    const std::string downloadText =
        DownloadMessageText(texts, on(kConfirmInstall), on(kConfirmDownloadForce), programName);
    bool go = true;
    // The download message is skipped during a manual check. With the force switch it is only
    // shown; without it, a No ends the update.
    if (on(kConfirmDownload) && !manual) {
      if (on(kConfirmDownloadForce))
        agent.ShowAttention(2, downloadText);
      else
        go = agent.AskYesNo(0, downloadText);
    }
    if (!go) break;
    TraceMark(6);
    state.currentOperation = kOperationDownload;
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 1);
    const StepResult package = Fetch(agent, release, release.downloadUrl, release.updateName, kKindUpdatePackage);
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 2);
    go = package.ok;
    const std::string installText =
        InstallMessageText(original.Text("s14", ""), original.Text("s20", ""), on(kConfirmInstallForce), programName);
    // This runs only after a successful fetch, with the same force rule as the download message.
    if (go && on(kConfirmInstall) && !manual) {
      if (on(kConfirmInstallForce))
        agent.ShowAttention(2, installText);
      else
        go = agent.AskYesNo(0, installText);
    }
    if (!go) {
      // A refused installation leaves no package behind.
      if (FileExists(package.path)) DeleteFileA(package.path.c_str());
      break;
    }
    const Installation installation = InstallStep(agent, release, package.path);
    installed = installation.installed;
    const bool restart = installation.restart;
    const std::string& path = installation.program;

    const std::string finishText = ReplaceProgName(original.Text("s16", ""), programName);
    bool answer = true;
    // When a restart follows, the finish message asks whether to start the program, and a No
    // leaves it unstarted.
    if (installation.installed && (on(kInformFinish) || manual)) {
      if (restart)
        answer = agent.AskYesNo(1, finishText + original.Text("s17", ""));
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
  // Only when no shutdown countdown is pending: a hidden new agent starts with the transient
  // overrides, messages are pumped for one second, and then the window is destroyed whether or not
  // the start succeeded.
  if (agent.State().shutdownCountdown <= 0) {
    const std::string agentName = Trim(agent.Descriptor().AgentFileName());
    const std::string command = RestartAgentCommand(ProgramFolder(), agentName, TransientList(agent.State().overrides));
    AgentLog(".. WinExec - " + command);
    // handedOver records whether the new agent could be started.
    agent.handedOver = StartProgram(ProgramFolder() + agentName, command, SW_HIDE);
    if (!agent.handedOver) AgentLog(".. could not start " + agentName);
    Pause(1000);
    AgentLog(".. PostMessage(WM_DESTROY)");
    PostMessageA(agent.WindowHandle(), WM_DESTROY, 0, 0);
  }
  AgentLog(".. ReStartAutoUpdateExe() - End");
}
