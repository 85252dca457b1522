#include "autoupdate/win/UpdateCycleWin.h"

#include <windows.h>

#include "autoupdate/AgentLog.h"
#include "autoupdate/AgentState.h"
#include "autoupdate/AutoInform.h"
#include "autoupdate/UpdateRules.h"
#include "autoupdate/UpdateCycle.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/AutoInformWin.h"
#include "autoupdate/win/DeltaUpdate.h"
#include "autoupdate/win/PendingUpdateFile.h"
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
#include "process/win/DesktopLaunch.h"
#include "process/win/ProgramRun.h"

namespace {

void Pause(int ms) { WaitWithMessages(0, ms); }

std::string ProgramFolder() { return GetExeDir(Backslash::With); }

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

// A probe that falls due while the package downloads asks only whether the
// release may still go on: halted by its publisher, or no longer offered to
// this machine, its transfer is cancelled and the partial file dropped.
void CheckReleaseDuringDownload(UpdateAgent& agent) {
  AgentState& state = agent.State();
  if (state.currentOperation != kOperationDownload || agent.checkingRelease || agent.releaseWithdrawn ||
      state.forceCycle)
    return;
  agent.ReadInstalled();
  if (ShotTimeStatus(agent) == kShotNotDue) return;
  agent.checkingRelease = true;
  agent.InstalledFile().WriteProbeSecondsLast(NowSeconds());
  const Result<VerifiedRelease, ReleaseFetchFault> info = FetchRelease(agent);
  ScheduleNextProbe(agent);
  const Result<PendingUpdate, PendingFault> pending = agent.Pending().Read();
  if (info && pending && IsPendingFor(pending.Value(), info.Value())) {
    const ReleaseOffer offer = OfferRelease(agent, info.Value());
    if (offer.outcome == ProbeOutcome::Halted || offer.outcome == ProbeOutcome::NotYetOffered) {
      AgentLog(kLogPendingDropped + std::string(ProbeOutcomeText(offer.outcome)) + " - " + offer.reason);
      agent.releaseWithdrawn = true;
      CancelDownloads();
    }
  }
  agent.checkingRelease = false;
}

}  // namespace

void AutoUpdateTimerTick(UpdateAgent& agent) {
  if (agent.busy) {
    CheckReleaseDuringDownload(agent);
    return;
  }
  agent.busy = true;
  AgentState& state = agent.State();
  if (state.justDownloadInfoFile) {
    WriteTrace("-------------- JustDownloadInfoFile ---------------");
    state.justDownloadInfoFile = false;
    NotifyLinkedWindow(agent.State(), kNotifyInfoFile, 1);
    agent.ReadInstalled();
    // Kept only when verified: the linked application reads the kept copy.
    const Result<VerifiedRelease, ReleaseFetchFault> fetched = FetchRelease(agent);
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
    WriteTraceWithPid(kTraceTimerCount + IntToStr(state.autoUpdateTimerCount));
    if (!agent.interruptedSettled) {
      agent.interruptedSettled = true;
      SettleInterruptedUpdate(agent);
    }
    if (state.autoUpdateTimerCount > 0) {
      agent.RefreshTestMode(TestModeRead::WhenDue);
      int status = ShotTimeStatus(agent);
      WriteTraceWithPid(kTraceShotStatus + IntToStr(status));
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
  const bool testMode = agent.RefreshTestMode(TestModeRead::Now);
  const std::string location = agent.SourceLocation(agent.Descriptor().UpdateSite());
  const InstalledRelease& installed = agent.Installed();
  const std::string text = ProbeQuestionText(installed.Text("s22", ""), installed.Text("s23", ""),
                                             installed.Text("s24", ""), location, testMode, installed.ProgramName());
  return agent.AskYesNo(MsgCaptionStyle::Title, text);
}

namespace {

// The probe's system: the information file through the pipeline, the
// .original file, the rollout rules, the inform notice and the update.
class AgentProbeSystem : public ProbeSystem {
 public:
  explicit AgentProbeSystem(UpdateAgent& agent) : agent_(agent) {}
  Result<VerifiedRelease, ReleaseFetchFault> FetchRelease() override {
    NotifyLinkedWindow(agent_.State(), kNotifyInfoFile, 1);
    Result<VerifiedRelease, ReleaseFetchFault> release = ::FetchRelease(agent_);
    NotifyLinkedWindow(agent_.State(), kNotifyInfoFile, 2);
    return release;
  }
  void RecordProbeTime() override {
    agent_.InstalledFile().WriteProbeSecondsLast(NowSeconds());
    ScheduleNextProbe(agent_);
  }
  UpdateDecision Decide(const VerifiedRelease* release) override { return TakeUpdateDecision(agent_, release); }
  ReleaseOffer Offer(const VerifiedRelease& release) override { return OfferRelease(agent_, release); }
  void SettleDownloadUnderWay(const VerifiedRelease& release, bool goesOn, const std::string& why) override {
    Result<PendingUpdate, PendingFault> pending = agent_.Pending().Read();
    if (!pending || (goesOn && IsPendingFor(pending.Value(), release))) return;
    agent_.Pending().Drop(pending.Value());
    AgentLog(kLogPendingDropped + why);
  }
  void Inform(const VerifiedRelease& release) override { PerformAutoInform(agent_, release); }
  UpdateEnd Update(const VerifiedRelease& release, Confirmations confirmations) override {
    return PerformAutoUpdate(agent_, release, confirmations);
  }
  void RecordHandled(const VerifiedRelease& release) override {
    agent_.InstalledFile().WriteReAskSecondsLast(NowSeconds());
    agent_.InstalledFile().WriteStamp(release.stamp);
  }
  void RestartAgent() override { ::RestartAgent(agent_); }
  bool ManualCheck() override { return agent_.ManualCheckRunning(); }
  void EndManualCheck() override { agent_.HideWindow(); }
  void TellManualCheck(const std::string& fetchError, const UpdateDecision& decision,
                       const std::string& offer) override {
    ManualCheckInputs in;
    in.testMode = agent_.TestModeOn();
    in.connected = InternetConnected(in.connectionError);
    WriteTraceWithPid(" TestMode=" + BoolText(in.testMode) + " InternetConnected=" + BoolText(in.connected));
    in.downloadError = fetchError;
    in.s2 = agent_.Installed().Text("s2", "");
    in.s21 = agent_.Installed().Text("s21", "");
    in.developerMode = IsDeveloperMode();
    in.code = decision.code;
    in.reason = decision.reason;
    in.outcome = offer;
    const ManualCheckNotice notice = ManualCheckMessage(in);
    if (notice.error)
      agent_.ShowError(notice.text);
    else
      agent_.ShowAttention(MsgCaptionStyle::Title, notice.text);
  }
  void Mark(ProbeMark mark) override { WriteTraceWithPid(mark == ProbeMark::Start ? kTraceProbeStart : kTraceProbeEnd); }

 private:
  UpdateAgent& agent_;
};

}  // namespace

void RunProbe(UpdateAgent& agent) {
  WriteTraceWithPid(" Fire  " + DateTimeText(" ", NowDateTime()));
  agent.RefreshTestMode(TestModeRead::Now);
  agent.State().currentOperation = kOperationProbe;
  AgentProbeSystem system(agent);
  RunProbe(system);
}

UpdateDecision TakeUpdateDecision(UpdateAgent& agent, const VerifiedRelease* release) {
  UpdateDecision decision;
  decision.code = DecideRelease(agent.Installed(), release, NowSeconds(), agent.ManualCheckRunning(),
                                [&] { return UpdateSizeOK(agent, *release); });
  decision.reason = DecisionReason(decision.code);
  WriteTraceWithPid(kTraceDecision + IntToStr(decision.code));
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
// anyone else. Only the download of this very release, recorded by an
// earlier cycle in a folder that is still the agent's own, is continued.
// The record follows the update (downloading, downloaded, installing), so
// that whatever ends the agent, its next start knows where it stood.
class AgentCycleSystem : public UpdateCycleSystem, private EngineStartWatch {
 public:
  AgentCycleSystem(UpdateAgent& agent, const VerifiedRelease& release, Confirmations confirmations)
      : agent_(agent), release_(release), confirmations_(confirmations) {}
  bool SwitchOn(UpdateSwitch which) override {
    if (confirmations_ == Confirmations::Skipped && IsConfirmation(which)) return false;
    return agent_.SwitchOn(&release_, which);
  }
  bool AskYesNo(MsgCaptionStyle style, const std::string& text) override { return agent_.AskYesNo(style, text); }
  void ShowAttention(MsgCaptionStyle style, const std::string& text) override { agent_.ShowAttention(style, text); }
  Result<void, UpdateStep> FetchPackage() override {
    agent_.State().currentOperation = kOperationDownload;
    NotifyLinkedWindow(agent_.State(), kNotifyDownload, 1);
    Result<VerifiedFile, UpdateStep> package = FetchIntoFolder();
    NotifyLinkedWindow(agent_.State(), kNotifyDownload, 2);
    if (!package) return package.TakeError();
    package_ = package.TakeValue();
    return {};
  }
  Installation Install() override {
    const Installation installed = InstallStep(agent_, release_, *package_, *this);
    if (installed.installed) KeepDeltaBase(agent_, *package_);
    return installed;
  }
  // On the desktop, so not with the agent's elevated token.
  void StartProgram(const std::string& path) override {
    const DesktopStart start = StartForDesktopUser(path, "", PathDirectory(path), SW_SHOWNORMAL);
    AgentLog("Restart of " + path + ": " + DesktopStartText(start));
    if (!start.Started()) AgentLog("Could not start " + path);
  }
  void Mark(int n) override { TraceMark(n); }
  // The held package is closed first. An interrupted update keeps its
  // folder and record for the next start; any other end removes both (a
  // record this cycle did not reach, the download declined, goes too).
  void Finish(UpdateEnd end) {
    package_.reset();
    if (end == UpdateEnd::Interrupted) return;
    downloads_.Remove();
    const Result<PendingUpdate, PendingFault> left = agent_.Pending().Read();
    if (left) agent_.Pending().Drop(left.Value());
  }

 private:
  static bool IsConfirmation(UpdateSwitch which) {
    return which == kConfirmDownload || which == kConfirmInstall || which == kConfirmDownloadForce ||
           which == kConfirmInstallForce;
  }

  // The folder of this release's recorded download when it is still the
  // agent's own, else a new one (and a record of it).
  Result<void, UpdateStep> OpenDownloads() {
    Result<PendingUpdate, PendingFault> recorded = agent_.Pending().Read();
    if (recorded && IsPendingFor(recorded.Value(), release_) &&
        downloads_.Adopt(recorded.Value().folder, AccessOfThisRun())) {
      pending_ = recorded.TakeValue();
      AgentLog(kLogPendingContinued + std::string(PendingPhaseText(pending_.phase)) + " in " + pending_.folder);
      return {};
    }
    if (recorded) {
      agent_.Pending().Drop(recorded.Value());
      AgentLog(kLogPendingDropped + std::string("its folder is not the agent's own"));
    }
    if (!downloads_.Create(GetTempDir(Backslash::Without), "DOWNLOAD_", AccessOfThisRun()))
      return Fail(UpdateStep::Download, "no private download folder: " + GetLastErrorText());
    pending_ = PendingDownloadOf(release_, downloads_.Path());
    Record();
    return {};
  }

  Result<VerifiedFile, UpdateStep> FetchIntoFolder() {
    TRY(OpenDownloads());
    const std::string target = SetTrailingBackslash(downloads_.Path(), Backslash::With) + FileNamePart(release_.updateName);
    // Whole under its own name (the agent ended between the transfer's
    // end and the record of it): not fetched a second time.
    if (pending_.phase == PendingPhase::Download && FileExists(target) &&
        GetFileSizeByName(target) == release_.AnnouncedSize())
      pending_.phase = PendingPhase::Downloaded;
    if (pending_.phase == PendingPhase::Download) {
      // A patch for the kept base first; the full setup when there is none to use.
      Result<VerifiedFile, PatchUse> patched = FetchByPatch(agent_, release_, downloads_.Path());
      if (patched) {
        pending_.phase = PendingPhase::Downloaded;
        Record();
        return patched.TakeValue();
      }
    }
    Download download;
    bool continued = pending_.phase != PendingPhase::Download;
    if (continued) {
      // Whole already: checked again before anything of it is used.
      download.kind = kKindUpdatePackage;
      download.path = target;
      download.source = agent_.SourceLocation(release_.downloadUrl) + "/" + FileNamePart(release_.updateName);
    } else {
      download = TRY(DownloadInFolder());
      continued = download.transfer.resumedFrom > 0;
    }
    if (continued) {
      // What an earlier run left may have been cut by a power failure
      // (bytes the disk never got): a file that fails its check is
      // downloaded again whole, once, before the failure counts.
      Result<VerifiedFile> file = VerifyStep(agent_, release_, download);
      if (file) return file.TakeValue();
      AgentLog(kLogContinuedRefused + file.Detail());
      DeleteFileA(download.path.c_str());
      pending_.phase = PendingPhase::Download;
      Record();
      download = TRY(DownloadInFolder());
    }
    return VerifyReported(agent_, release_, download);
  }

  Result<Download, UpdateStep> DownloadInFolder() {
    Download download = TRY(DownloadReported(agent_, release_, release_.downloadUrl, release_.updateName,
                                             kKindUpdatePackage, downloads_.Path()));
    pending_.phase = PendingPhase::Downloaded;
    Record();
    return download;
  }

  void EngineStarted(HANDLE process, const std::string& atomName, const std::string& directory) override {
    pending_.phase = PendingPhase::Install;
    pending_.engineFolder = directory;
    pending_.engineProcessId = GetProcessId(process);
    pending_.engineStartTime = ProcessStartTime(process);
    pending_.engineAtom = atomName;
    pending_.bootTime = MachineStartSeconds();
    Record();
  }

  // Without a record the update still runs; a kill then only costs the
  // continuation.
  void Record() {
    if (!agent_.Pending().Write(pending_)) AgentLog("Could not keep " + agent_.Pending().Path());
  }

  UpdateAgent& agent_;
  const VerifiedRelease& release_;
  const Confirmations confirmations_;
  PrivateDirectory downloads_;
  PendingUpdate pending_;
  VerifiedFile package_;
};

}  // namespace

UpdateEnd PerformAutoUpdate(UpdateAgent& agent, const VerifiedRelease& release, Confirmations confirmations) {
  AgentLog(kLogUpdateStart);
  TraceMark(4);
  agent.releaseWithdrawn = false;
  if (confirmations == Confirmations::Skipped) AgentLog(kLogUnaskedBelowMinimum);
  AgentCycleSystem system(agent, release, confirmations);
  const CheckStart start = agent.ManualCheckRunning() ? CheckStart::Manual : CheckStart::Timed;
  const UpdateOutcome outcome = RunUpdate(release, agent.Installed(), start, system);
  const UpdateEnd end = outcome.Installed()               ? UpdateEnd::Installed
                        : agent.State().sessionEnding ? UpdateEnd::Interrupted
                        : agent.releaseWithdrawn       ? UpdateEnd::Withdrawn
                                                        : UpdateEnd::NotInstalled;
  system.Finish(end);
  TraceMark(13);
  AgentLog(UpdateEndLine(outcome));
  return end;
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
