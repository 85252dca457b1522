#include "autoupdate/win/UpdateCycleWin.h"

#include <windows.h>

#include "autoupdate/AgentLog.h"
#include "autoupdate/AgentState.h"
#include "autoupdate/AutoInform.h"
#include "autoupdate/UpdateRules.h"
#include "autoupdate/UpdateCycle.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/AutoInformWin.h"
#include "autoupdate/win/LinkedWindow.h"
#include "autoupdate/win/RolloutWin.h"
#include "autoupdate/win/UpdatePipeline.h"
#include "foundation/Calendar.h"
#include "foundation/Files.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/PrivateDirectory.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/ClockAndLocale.h"
#include "msgbox/win/MsgBoxWin.h"
#include "autoupdate/UpdateSettings.h"
#include "net/win/HttpClientWin.h"
#include "package/win/SetupFlowWin.h"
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

// Whether this machine takes the release now: its place in a staged
// rollout, a halt, the minimum version. Only an offered release is recorded
// and downloaded.
ReleaseOffer OfferRelease(UpdateAgent& agent, const VerifiedRelease& release) {
  const ReleaseOffer offer = OfferToThisMachine(release.read, agent.InstalledFile(), agent.Installed());
  AgentLog(std::string(kLogReleaseOffer) + ProbeOutcomeText(offer.outcome) + " - " + offer.reason);
  return offer;
}

// The next timed probe after this one, as its answer asks; a server that
// asks to wait is logged with the time it asked for.
void ScheduleNextProbe(UpdateAgent& agent) {
  const ProbeAnswer& answer = agent.probeAnswer;
  if (answer.kind == ProbeAnswer::Kind::Wait)
    AgentLog(kLogServerAsksToWait + IntToStr(answer.retryAfterSeconds) + " s");
  if (agent.Installed().ProbeInterval() > 0) agent.Schedule().Probed(NowSeconds(), answer);
}

}  // namespace

void AutoUpdateTimerTick(UpdateAgent& agent) {
  if (agent.busy) return;
  agent.busy = true;
  AgentState& state = agent.State();
  if (state.justDownloadInfoFile) {
    WriteTrace("-------------- JustDownloadInfoFile ---------------");
    state.justDownloadInfoFile = false;
    NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 1);
    agent.ReadInstalled();
    // Kept only when verified: the linked application reads the kept copy.
    const Result<VerifiedRelease> fetched = FetchRelease(agent);
    if (!fetched && !fetched.Detail().empty()) AgentLog("Information file not kept: " + fetched.Detail());
    NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 2);
  } else {
    const InstalledRelease& installed = agent.ReadInstalled();
    SetMsgBoxFont(installed.FontName(), int32_t(installed.FontSize()), int32_t(installed.CharSet()));
    state.currentOperation = kOperationIdle;
    if (state.updateCycleMode == kCycleManualRequested) state.updateCycleMode = kCycleManual;
    if (state.updateCycleMode == kCycleManual) state.autoUpdateTimerCount = 0;
    if (state.shutdownCountdown == 0) PostQuitMessage(0);
    if (state.shutdownCountdown >= 0) --state.shutdownCountdown;
    ++state.autoUpdateTimerCount;
    TraceWithPid(kTraceTimerCount + IntToStr(state.autoUpdateTimerCount));
    if (state.autoUpdateTimerCount > 0) {
      agent.RefreshTestMode(false);
      int status = ShotTimeStatus(agent);
      TraceWithPid(kTraceShotStatus + IntToStr(status));
      if (status == kShotDueOnce) agent.probingEnabled = false;
      if (status != kShotNotDue && (state.updateCycleMode == kCycleManual || agent.SwitchOn(nullptr, kAskBeforeProbe)) &&
          !ProbeConfirmed(agent))
        status = kShotNotDue;
      if (status != kShotNotDue) RunProbe(agent);
      if (state.updateCycleMode == kCycleManual) state.updateCycleMode = kCycleTimed;
    }
  }
  state.currentOperation = kOperationIdle;
  agent.busy = false;
}

int ShotTimeStatus(UpdateAgent& agent) {
  // Read the interval only when it can matter, as the settings may be slow.
  const bool forced = agent.State().forceCycle;
  const bool consider = agent.probingEnabled || forced;
  const int64_t interval = consider ? agent.Installed().ProbeInterval() : 0;
  const int64_t last = consider ? agent.Installed().ProbeLast() : 0;
  const int64_t now = NowSeconds();
  const int status =
      ShotTimeStatus(agent.probingEnabled, agent.State().forceCycle, agent.TestModeOn(), interval, last, now);
  // Probes at an interval follow the schedule that spares the server
  // (offset, jitter, Retry-After, back-off); a check someone asked for and
  // test mode's quick rounds do not wait for it.
  if (forced || agent.TestModeOn() || !agent.probingEnabled || interval <= 0) return status;
  return agent.Schedule().Due(now, interval, last) ? kShotDue : kShotNotDue;
}

bool ProbeConfirmed(UpdateAgent& agent) {
  const bool testMode = agent.RefreshTestMode(true);
  const std::string location = agent.SourceLocation(agent.Descriptor().UpdateSite());
  const InstalledRelease& installed = agent.Installed();
  const std::string text = ProbeQuestionText(installed.Text("s22", ""), installed.Text("s23", ""),
                                             installed.Text("s24", ""), location, testMode, installed.ProgramName());
  return agent.AskYesNo(1, text);
}

void RunProbe(UpdateAgent& agent) {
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
  installed.WriteProbeSecondsLast(NowSeconds());
  ScheduleNextProbe(agent);
  const UpdateDecision decision = TakeUpdateDecision(agent, release);
  ReleaseOffer offer;
  if (decision.Go() && !release->inform) offer = OfferRelease(agent, *release);
  const bool go = decision.Go() && offer.outcome == ProbeOutcome::Offered;
  if (go) {
    TraceWithPid(kTraceProbeStart);
    installed.WriteReAskSecondsLast(NowSeconds());
    installed.WriteStamp(release->stamp);
    if (release->inform) {
      PerformAutoInform(agent, *release);
    } else if (PerformAutoUpdate(agent, *release, offer.unasked)) {
      RestartAgent(agent);
    }
    TraceWithPid(kTraceProbeEnd);
  }
  if (agent.ManualCheckRunning()) {
    agent.ShowWindow(false);
    if (!go) {
      ManualCheckInputs in;
      in.testMode = agent.TestModeOn();
      in.connected = InternetConnected(in.connectionError);
      TraceWithPid(" TestMode=" + BoolText(in.testMode) + " InternetConnected=" + BoolText(in.connected));
      in.downloadError = info ? std::string() : info.Detail();
      in.s2 = agent.Installed().Text("s2", "");
      in.s21 = agent.Installed().Text("s21", "");
      in.developerMode = IsDeveloperMode();
      in.code = decision.code;
      in.reason = decision.reason;
      if (decision.Go()) in.outcome = ProbeOutcomeText(offer.outcome);
      const ManualCheckNotice notice = ManualCheckMessage(in);
      if (notice.error)
        agent.ShowError(notice.text);
      else
        agent.ShowAttention(1, notice.text);
    }
  }
}

bool UpdateDecision::Go() const { return code == kDecisionInstall; }

UpdateDecision TakeUpdateDecision(UpdateAgent& agent, const VerifiedRelease* release) {
  UpdateDecision decision;
  decision.code = DecideRelease(agent.Installed(), release, NowSeconds(), agent.ManualCheckRunning(),
                                [&] { return UpdateSizeOK(agent, *release); });
  decision.reason = DecisionReason(decision.code);
  TraceWithPid(kTraceDecision + IntToStr(decision.code));
  AgentLog(kLogDecision + IntToStr(decision.code) + " - " + decision.reason);
  return decision;
}

bool UpdateSizeOK(UpdateAgent& agent, const VerifiedRelease& release) {
  const int64_t expected = release.AnnouncedSize();
  const std::string name = FileNamePart(release.inform ? release.informName : release.updateName);
  const std::string location = agent.SourceLocation(release.downloadUrl);
  int64_t remote = -1;
  std::string path = location + "\\" + name;
  std::string connectionError;
  if (FileExists(path)) {
    remote = GetFileSizeByName(path);
  } else if (!agent.TestModeOn() && !IsFolderSource(location) && InternetConnected(connectionError)) {
    // A drive or network folder is never asked for over HTTP.
    path = location + "/" + name;
    remote = HTTP_GetFileSize(path, agent.UserAgent());
  }
  const bool ok = SizeWithinTolerance(remote, expected);
  if (!ok) {
    AgentLog("  InfoSize=" + IntToStr(Low32(expected)));
    AgentLog("  HttpSize=" + IntToStr(Low32(remote)));
    AgentLog(kLogUrl + LoggedSource(path));
  }
  return ok;
}

namespace {

// The update cycle's system: the agent's boxes, the pipeline, the processes.
// Downloads go to a folder of this update's own: nothing there was made by
// anyone else, and nothing of an earlier cycle is continued.
class AgentCycleSystem : public UpdateCycleSystem {
 public:
  AgentCycleSystem(UpdateAgent& agent, const VerifiedRelease& release, bool unasked)
      : agent_(agent), release_(release), unasked_(unasked) {}
  bool SwitchOn(UpdateSwitch which) override {
    if (unasked_ && IsConfirmation(which)) return false;
    return agent_.SwitchOn(&release_, which);
  }
  bool AskYesNo(int mode, const std::string& text) override { return agent_.AskYesNo(mode, text); }
  void ShowAttention(int mode, const std::string& text) override { agent_.ShowAttention(mode, text); }
  bool FetchPackage(std::string& step, std::string& reason) override {
    if (!downloads_.Create(GetTempDir(false), "DOWNLOAD_", IsElevated())) {
      step = "download", reason = "no private download folder: " + GetLastErrorText();
      return false;
    }
    agent_.State().currentOperation = kOperationDownload;
    NotifyLinkedWindow(agent_.State(), kNotifyDownload, 1);
    package_ = Fetch(agent_, release_, release_.downloadUrl, release_.updateName, kKindUpdatePackage,
                     downloads_.Path());
    NotifyLinkedWindow(agent_.State(), kNotifyDownload, 2);
    step = package_.step, reason = package_.reason;
    return package_.ok;
  }
  Installation Install() override { return InstallStep(agent_, release_, *package_.file); }
  void StartProgram(const std::string& path) override {
    if (!::StartProgram(path, path, SW_SHOWNORMAL)) AgentLog("Could not start " + path);
  }
  void Mark(int n) override { TraceMark(n); }
  // The held package closed first: the folder goes with everything in it.
  void RemoveDownloads() {
    package_.file.reset();
    downloads_.Remove();
  }

 private:
  static bool IsConfirmation(UpdateSwitch which) {
    return which == kConfirmDownload || which == kConfirmInstall || which == kConfirmDownloadForce ||
           which == kConfirmInstallForce;
  }

  UpdateAgent& agent_;
  const VerifiedRelease& release_;
  const bool unasked_;
  PrivateDirectory downloads_;
  StepResult package_;
};

}  // namespace

bool PerformAutoUpdate(UpdateAgent& agent, const VerifiedRelease& release, bool unasked) {
  AgentLog(kLogUpdateStart);
  TraceMark(4);
  if (unasked) AgentLog(kLogUnaskedBelowMinimum);
  AgentCycleSystem system(agent, release, unasked);
  const UpdateOutcome outcome = RunUpdate(release, agent.Installed(), agent.ManualCheckRunning(), system);
  system.RemoveDownloads();
  TraceMark(13);
  AgentLog(UpdateEndLine(outcome.installed, outcome.step, outcome.reason, outcome.exitCode));
  return outcome.installed;
}

void RestartAgent(UpdateAgent& agent) {
  AgentLog(kLogRestartStart);
  if (agent.State().shutdownCountdown <= 0) {
    const std::string agentName = Trim(agent.Descriptor().AgentFileName());
    const std::string command = RestartAgentCommand(ProgramFolder(), agentName, TransientList(agent.State().overrides));
    AgentLog(kLogRestartCommand + command);
    agent.handedOver = StartProgram(ProgramFolder() + agentName, command, SW_HIDE);
    if (!agent.handedOver) AgentLog(".. could not start " + agentName);
    Pause(1000);
    // Destroying the window ends its message loop (WM_DESTROY posts the
    // quit); a posted WM_DESTROY would only have run the handler and left
    // the window standing.
    AgentLog(kLogWindowDestroyed);
    DestroyWindow(agent.WindowHandle());
  }
  AgentLog(kLogRestartEnd);
}
