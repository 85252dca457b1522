/*
 * Carries a published release from the update site to the installed program. FetchRelease
 * downloads the information file and checks it against the release rules. DownloadReported and
 * VerifyReported, joined by Fetch, bring a package or inform file and check it. InstallStep ends
 * the running program and runs the setup from the held package. SettleInterruptedUpdate finishes
 * or undoes an installation that an earlier agent left to its engine. Every step reads settings,
 * texts, channel and shared state through the UpdateAgent, and failures come back as Result values
 * naming the step and its reason.
 */
#include "autoupdate/win/UpdatePipeline.h"

#include <windows.h>

#include "autoupdate/AgentLog.h"
#include "autoupdate/AgentState.h"
#include "autoupdate/InfoFileProbe.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/InfoFileProbeWin.h"
#include "autoupdate/win/LinkedWindow.h"
#include "autoupdate/win/ReleaseCheckWin.h"
#include "foundation/Files.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/PrivateDirectory.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "net/win/HttpClientWin.h"
#include "package/win/SetupFlowWin.h"
#include "process/win/ProcessWin.h"
#include "process/win/ProgramRun.h"

// InstallStep writes marks 7, 9, 10 and 11 around shut-down and setup, so a trace shows how far an
// installation reached.
void TraceMark(int n) { WriteTraceWithPid(kTraceUpdateMark + IntToStr(n) + kTraceMarkEnd); }

namespace {

// Upper bound on the wait after a shut-down request; the wait happens only for methods where
// ShutDownWaits says so.
constexpr uint32_t kShutDownWaitMs = 10000;

// Ends the running program by the configured method and, unless told not
// to, waits for it to be gone.
void ShutDownProgram(UpdateAgent& agent, const std::string& path, const std::string& method) {
  const ShutDownKind kind = ParseShutDownMethod(method);
  switch (kind) {
    case ShutDownKind::AskUser: {
      // The message is the installed release's text with the program name replaced by the path's
      // file-name part; the loop below keeps showing it, with no time limit, until no process with
      // this exact path runs.
      const std::string text = ReplaceProgName(agent.Installed().Text("s15", ""), FileNamePart(path));
      WriteTrace("s1=" + text + "<");
      while (IsProcessRunningExact(path)) agent.ShowAttention(MsgCaptionStyle::Heading, text);
      break;
    }
    case ShutDownKind::Close:
      // Close, Quit and Terminate all match the process by full path, like the running checks in
      // InstallStep.
      CloseProcessWindow(path, PathMatch::FullPath, 0);
      break;
    case ShutDownKind::Quit:
      QuitProcessWindow(path, PathMatch::FullPath);
      break;
    case ShutDownKind::Terminate:
      TerminateByName(path, PathMatch::FullPath);
      break;
    // No request is sent for these; whether a wait still follows is decided by ShutDownWaits
    // alone.
    case ShutDownKind::DontShutDown:
    case ShutDownKind::Other:
      break;
  }
  // One second is shorter than many programs (and Wine) take to end after
  // a close request; the setup must not start while the program runs.
  if (ShutDownWaits(kind)) WaitProcessGone(path, kShutDownWaitMs);
}

// The channel of the kept information file; stable for a file that names none.
std::string KeptChannel(const std::string& kept) {
  // A kept text that fails to parse, or names no channel, counts as kDefaultChannel, so an empty
  // copy matches the default channel.
  const Result<ReleaseInfo, InfoFileFault> info = ParseReleaseInfo(kept);
  const std::string channel = info ? info.Value().Value(kReleaseSection, kChannelKey) : std::string();
  return channel.empty() ? std::string(kDefaultChannel) : channel;
}

}  // namespace

Download DownloadStep(UpdateAgent& agent, const VerifiedRelease* release, const std::string& locationIn,
                      const std::string& fileName, DownloadKind kind, const std::string& folder) {
  Download download;
  download.kind = kind;
  std::string error;
  // Clearing the answer first means a probe that makes no request (a folder or test-mode source)
  // never carries the previous probe's answer; the branches below set it again.
  if (kind == kKindInfoFile) agent.probeAnswer = ProbeAnswer();
  std::string content, localCopy;
  const std::string name = FileNamePart(fileName);
  const std::string location = agent.SourceLocation(locationIn);
  // An information file always lands next to the executable; every other kind goes into the
  // caller's folder, with only the file-name part of fileName kept.
  download.path =
      (kind == kKindInfoFile ? GetExeDir(Backslash::With) : SetTrailingBackslash(folder, Backslash::With)) + name;
  // Any kind but the information file dereferences release here, so those callers must pass a
  // release.
  const int64_t limit = kind == kKindInfoFile ? int64_t(kInfoFileLimit) : release->DownloadLimit();
  // Each channel has its information file on the site; the copy kept
  // here keeps the package's name, which the linked application reads.
  const std::string remoteName = kind == kKindInfoFile ? ChannelInfoName(name, agent.Channel()) : name;
  // The backslash form is tried first as a local path; for an HTTP fetch the source is rebuilt
  // with "/" below.
  download.source = location + "\\" + remoteName;
  WriteTraceWithPid(" DownloadFileAU: " + download.source);
  AgentLog("TestMode=" + BoolText(agent.TestModeOn()));
  AgentLog(kLogDownloadStart + LoggedSource(download.source));
  const bool show =
      kind == kKindUpdatePackage && agent.SwitchOn(release, kConfirmDownload) && !agent.ManualCheckRunning();
  if (show) agent.ShowWindow();
  agent.SetLabel(agent.Installed().Text(DownloadLabelKey(kind)));
  // In test mode or with a folder location, a missing file is a plain absence and no request is
  // ever made.
  const bool overHttp = !agent.TestModeOn() && !IsFolderSource(location);
  if (FileExists(download.source)) {
    // With a limit of 1000 and a 1500-byte file, error becomes "<name> --- longer than 1000 bytes"
    // and content stays empty, so no copy is written.
    if (limit > 0 && GetFileSizeByName(download.source) > limit) {
      error = name + " --- longer than " + IntToStr(limit) + " bytes";
    } else {
      content = ReadFilePart(download.source, 0, Whitespace::Keep, 0);
    }
    // An empty source file leaves content empty, so no copy is written and the missing-file text
    // is reported below.
    if (kind != kKindInfoFile && !content.empty()) {
      localCopy = download.path;
      if (!WriteTextFile(localCopy, content, 0, WriteMode::Replace)) error = localCopy + " --- cannot be written";
      if (show) {
        // A local copy is one read, so the progress bar is set to a single step and completed at
        // once.
        agent.ProgressRestart(1);
        agent.ProgressStep();
      }
    }
  } else if (overHttp && InternetConnected(error)) {
    // Whatever InternetConnected left in error is dropped once it reports a connection.
    error.clear();
    download.source = location + "/" + remoteName;
    AllowDownloads();
    // For the information file localCopy stays empty, so HTTP_Download delivers the bytes into
    // content instead of a file.
    if (kind != kKindInfoFile) localCopy = download.path;
    // With the window up a person waits: as fast as the link goes.
    // Otherwise the agent keeps to its background rate.
    DownloadOptions options;
    options.userAgent = agent.UserAgent();
    // The background rate applies only when nobody watches: no manual check and no window shown.
    if (!agent.ManualCheckRunning() && !show) options.maxBytesPerSecond = BackgroundBytesPerSecond(agent.Installed().MaxBackgroundRate());
    std::string kept;  // the information file as last verified, for an "unchanged" answer
    // maxBytes is 32-bit, so a larger limit is capped; a 5 GB limit becomes 4294967295 bytes.
    options.maxBytes = uint32_t(limit > int64_t(UINT32_MAX) ? UINT32_MAX : limit);
    if (kind == kKindInfoFile) {
      // The kept copy is read whatever its channel; it can only replace content when the server
      // answers unchanged.
      kept = ReadInfoCopy(download.path);
      // The validators of another channel's file say nothing of this one's.
      if (KeptChannel(kept) == agent.Channel())
        SetProbeConditions(ReadInfoCopyRecord(download.path), kept, options);
    }
    // Only a manual check gives the transfer an owner window.
    const DownloadResult answer = HTTP_Download(agent.ManualCheckRunning() ? agent.WindowHandle() : nullptr,
                                                download.source, localCopy, options, content, agent.TransferProgress());
    if (answer) download.transfer = answer.Value();
    if (!answer) error = answer.Detail();
    // The probe answer takes the status from the result or from the fault, the fault's retry-after
    // value only on failure, and the current UTC time.
    if (kind == kKindInfoFile)
      agent.probeAnswer = ProbeAnswerOf(answer ? answer.Value().status : answer.Fault().status,
                                        answer ? std::string() : answer.Fault().retryAfter, NowUtc());
    // On unchanged the server sent no body; the kept copy becomes content, so FetchRelease parses
    // it as if just downloaded.
    if (download.transfer.unchanged) {
      content = kept;
      AgentLog("Information file unchanged (" + IntToStr(download.transfer.status) +
               "): the copy at hand is used");
    }
  } else {
    // Offline: no request was made, yet the probe failed; the schedule
    // tries again sooner than an interval.
    if (overHttp && kind == kKindInfoFile) agent.probeAnswer = {ProbeAnswer::Kind::Failed, 0};
    // The reason for being offline is dropped, so an information file fails with an empty detail
    // that FetchRelease reads as NothingArrived.
    error.clear();
  }
  if (show) agent.HideWindow();
  AgentLog(kLogDownloadEnd + LoggedSource(download.source));
  if (kind == kKindInfoFile) {
    // An empty error with empty content is the plain absence: Fail with an empty detail.
    if (!error.empty() || content.empty()) download.outcome = Fail(error);
    download.content = content;
  } else {
    // Nothing arrived (no file in the folder, no connection, an empty
    // file): a missing file, not a foreign one.
    if (error.empty() && (localCopy.empty() || !FileExists(localCopy))) {
      // Other kinds never fail with an empty detail: a missing local file gets the installed
      // release's "s4" text.
      error = agent.Installed().Text("s4");
    }
    if (!error.empty()) download.outcome = Fail(error);
  }
  return download;
}

Result<VerifiedFile> VerifyStep(UpdateAgent& agent, const VerifiedRelease& release, const Download& download) {
  // The file is opened and held before any check, so the checks and later uses all see the same
  // bytes.
  VerifiedFile file(new HeldFile(download.path));
  const char* step = download.kind == kKindInformFile ? "inform file" : "update package";
  if (!file->Held()) return Fail(download.path + " --- cannot be opened");
  // The token is compared only after the release verdict passes; the verdict is reported on
  // refusal and again on success under the step's name.
  const ReleaseVerdict verdict = VerifyDownloadedRelease(agent.Descriptor(), release, *file, download.kind);
  if (!verdict.Ok()) {
    ReportReleaseVerdict(verdict, step);
    return Fail(kReleaseRefused + verdict.Reason());
  }
  // A token mismatch is reported through HtmlErrorPageMessage and skips the verdict report.
  if (!agent.Descriptor().SameToken(*file, download.kind))
    return Fail(HtmlErrorPageMessage(download.path, "", download.source, "Bad Secret Token!"));
  ReportReleaseVerdict(verdict, step);
  return file;
}

namespace {

// An information file that is no information file at all: reported like a
// refused release.
Error<ReleaseFetchFault> Refused(const std::string& reason) {
  // Logged to both the agent log and the trace; the fault is Failed, with kReleaseRefused before
  // the reason.
  AgentLog(kLogInfoFileRefused + reason);
  WriteTraceWithPid(kTraceInfoFileRefused + reason);
  return Fail(ReleaseFetchFault::Failed, kReleaseRefused + reason);
}

}  // namespace

Result<VerifiedRelease, ReleaseFetchFault> FetchRelease(UpdateAgent& agent) {
  // The channel is read before downloading, because DownloadStep picks the remote file name and
  // the kept copy's validators by agent.Channel().
  agent.ReadChannel();
  const Download download =
      DownloadStep(agent, nullptr, agent.Descriptor().UpdateSite(), agent.InfoFilePath(), kKindInfoFile, "");
  // An empty detail means nothing arrived at all, which the caller treats differently from a
  // failure with a reason.
  if (!download.outcome && download.outcome.Detail().empty()) return Fail(ReleaseFetchFault::NothingArrived);
  if (!download.outcome) return Fail(ReleaseFetchFault::Failed, download.outcome.Detail());
  // When HtmlErrorPageMessage finds anything to say about the content, the fetch fails before any
  // parsing.
  const std::string page = HtmlErrorPageMessage("", download.content, download.source, "");
  if (!page.empty()) return Fail(ReleaseFetchFault::Failed, page);
  Result<ReleaseInfo, InfoFileFault> info = ParseReleaseInfo(download.content);
  if (!info) return Refused(std::string(InfoFileFaultText(info.Fault())) + ": " + info.Detail());
  const ReleaseVerdict verdict = VerifyReleaseInformation(agent.Descriptor(), info.Value(), agent.Installed(), agent.Channel());
  ReportReleaseVerdict(verdict, "information file");
  if (!verdict.Ok()) return Fail(ReleaseFetchFault::Failed, kReleaseRefused + verdict.Reason());
  // The issued time is kept only for a signed release, and only after the verdict passed.
  if (verdict.signedRelease) KeepIssuedTime(agent.InstalledFile(), agent.Installed(), info.Value());
  VerifiedRelease release = VerifiedReleaseFrom(info.Value(), verdict.signedRelease);
  // The offered version is recorded in the shared state as soon as the release is verified, before
  // the copy is stored.
  agent.State().offeredVersion = release.versionNew;
  // An unchanged answer means the kept copy is this release already.
  if (!download.transfer.unchanged && !StoreInfoCopy(agent.InfoFilePath(), release.keptText, download.transfer))
    AgentLog("Could not keep " + agent.InfoFilePath());
  // A copy that could not be stored is only logged; the verified release is returned all the same.
  return release;
}

Result<Download, UpdateStep> DownloadReported(UpdateAgent& agent, const VerifiedRelease& release,
                                              const std::string& location, const std::string& fileName,
                                              DownloadKind kind, const std::string& folder) {
  Download download = DownloadStep(agent, &release, location, fileName, kind, folder);
  if (download.outcome) return download;
  // A withdrawn release was cancelled by the agent, not by the user.
  if (download.source.size() > 2 && agent.SwitchOn(&release, kConfirmDownload) && !agent.releaseWithdrawn) {
    const InstalledRelease& texts = agent.Installed();
    const std::string message = DownloadAttentionText(DownloadCancelled(), download.source, texts.Text("s3"),
                                                      texts.Text("s4"), texts.Text("s5"));
    AgentLog("ATTENTION: " + message);
    agent.ShowAttention(MsgCaptionStyle::Heading, message);
  }
  // The attention text, built from the cancellation text and the "s3" to "s5" texts, is logged and
  // shown only under the condition above; either way the failure comes back as the Download step
  // with the outcome's detail.
  return Fail(UpdateStep::Download, download.outcome.Detail());
}

Result<VerifiedFile, UpdateStep> VerifyReported(UpdateAgent& agent, const VerifiedRelease& release,
                                                const Download& download) {
  Result<VerifiedFile> file = VerifyStep(agent, release, download);
  if (file) return file.TakeValue();
  // A refused download is deleted by path, so a later cycle never finds it in the folder.
  DeleteFileA(download.path.c_str());
  AgentLog(kLogError + file.Detail());
  agent.ShowError(file.Detail());
  return Fail(UpdateStep::Verify, file.Detail());
}

Result<VerifiedFile, UpdateStep> Fetch(UpdateAgent& agent, const VerifiedRelease& release, const std::string& location,
                                       const std::string& fileName, DownloadKind kind, const std::string& folder) {
  // A failed download ends Fetch with DownloadReported's failure; otherwise the download is
  // checked.
  const Download download = TRY(DownloadReported(agent, release, location, fileName, kind, folder));
  return VerifyReported(agent, release, download);
}

Installation InstallStep(UpdateAgent& agent, const VerifiedRelease& release, HeldFile& package,
                         EngineStartWatch& watch) {
  Installation result;
  TraceMark(7);
  const InstalledRelease& installed = agent.Installed();
  // The program to shut down and possibly restart comes from the release's running-process entry
  // and the installation.
  result.program = RunningProgramPath(release.runningProcess, installed);
  const std::string& path = result.program;
  // By full path: a program of the same name elsewhere is not this one.
  const bool wasRunning = IsProcessRunningExact(path);
  const std::string& method = release.shutDownMethod;
  AgentLog(kLogShutDownStart + path + kLogShutDownMethod + method);
  ShutDownProgram(agent, path, method);
  TraceMark(9);
  AgentLog(kLogShutDownEnd);
  // A program that was not running before is never restarted; one that was is restarted only if it
  // ended and the release switches restart on.
  const bool ended = wasRunning && !IsProcessRunningExact(path);
  result.restart = agent.SwitchOn(&release, kRestartProcess) && ended;

  SetupProgram program;
  program.descriptor = &agent.Descriptor();
  program.programPath = GetExePath();
  program.autoUpdateProg = true;
  program.engineWatch = &watch;
  SetupFlow flow(program, &agent.Window());
  // The linked window hears phase 1 before the setup and phase 2 after it, with the current
  // operation set to install.
  agent.State().currentOperation = kOperationInstall;
  NotifyLinkedWindow(agent.State(), kNotifyRunSetup, 1);
  TraceMark(10);
  const Result<EngineRun, SetupFault> run =
      flow.ExtractAndRun(package.Path(), Trim(agent.Descriptor().AgentFileName()),
                         // The kept copy in the installation folder, written from the
                         // verified values: engines find the installation by it.
                         OriginalInfoFileParameter(agent.InfoFilePath()),
                         agent.SwitchOn(&release, kBackgroundUpdate) ? RunIn::Background : RunIn::Foreground,
                         &package);
  // Installed needs both a successful run and the engine's own installed flag; the exit code is
  // kept only for a run that succeeded.
  result.installed = run.Ok() && run.Value().installed;
  if (run.Ok()) result.engineExitCode = int64_t(run.Value().exitCode);
  // The extraction directory is removed whatever the outcome of the run.
  flow.RemoveExtractionDirectory();
  TraceMark(11);
  NotifyLinkedWindow(agent.State(), kNotifyRunSetup, 2);
  if (result.installed) {
    // Only a confirmed installation writes the new version and retires shortcuts; a failed one
    // leaves the recorded version alone.
    agent.InstalledFile().WriteVersion(release.versionNew);
    // The shortcuts the installation had, if the release retires them.
    if (release.removeStartUpShortcut && FileExists(installed.StartUpLink())) DeleteFileA(installed.StartUpLink().c_str());
    if (release.removeCheckShortcut && FileExists(installed.CheckLink())) DeleteFileA(installed.CheckLink().c_str());
  }
  return result;
}

void SettleInterruptedUpdate(UpdateAgent& agent) {
  const PendingUpdateFile& record = agent.Pending();
  Result<PendingUpdate, PendingFault> read = record.Read();
  // A missing record, or any fault other than Unreadable, leaves the record in place; only an
  // unreadable one is removed.
  if (!read) {
    if (read.Fault() == PendingFault::Unreadable) {
      AgentLog(kLogPendingDropped + ("unreadable record: " + read.Detail()));
      record.Remove();
    }
    return;
  }
  PendingUpdate pending = read.TakeValue();
  AgentLog(kLogPendingFound + std::string(PendingPhaseText(pending.phase)) + ", version " +
           IntToStr(pending.versionNew) + ", stamp " + IntToStr(pending.stamp));
  // Only the Install phase is settled here; a record in any other phase stays for the next probe.
  if (pending.phase != PendingPhase::Install) return;
  // A recorded engine still running is waited for, with no time limit, before any evidence is
  // gathered.
  if (HANDLE engine = OpenRecordedEngine(pending)) {
    AgentLog(kLogEngineStillRuns);
    WaitForExit(engine);
    CloseHandle(engine);
  }
  EngineEvidence evidence;
  // JudgeInterruptedEngine weighs whether the machine has restarted since, whether the engine's
  // global atom remains, and the version now installed.
  evidence.sameBoot = SameMachineStart(pending.bootTime, MachineStartSeconds());
  const ATOM atom = pending.engineAtom.empty() ? 0 : GlobalFindAtomA(pending.engineAtom.c_str());
  evidence.atomLeft = atom != 0;
  evidence.versionOriginal = agent.ReadInstalled().Version();
  if (JudgeInterruptedEngine(pending, evidence) == EngineVerdict::Installed) {
    const InstalledReleaseFile& installed = agent.InstalledFile();
    // The recorded version is only ever raised, never lowered; the stamp is written and the record
    // dropped either way.
    if (evidence.versionOriginal < pending.versionNew) installed.WriteVersion(pending.versionNew);
    installed.WriteStamp(pending.stamp);
    record.Drop(pending);
    // This tick's probe decides on the installation as it now is.
    agent.ReadInstalled();
    AgentLog(kLogInterruptedInstalled + IntToStr(pending.versionNew));
    return;
  }
  // Not installed: the leftover atom is deleted and the extraction folder is removed, but only if
  // it can be adopted with this run's access.
  if (atom) GlobalDeleteAtom(atom);
  PrivateDirectory extraction;
  if (!pending.engineFolder.empty() && extraction.Adopt(pending.engineFolder, AccessOfThisRun())) extraction.Remove();
  // Going back to Downloaded makes the next probe check and install the package again.
  pending.phase = PendingPhase::Downloaded;
  // A failed write is only logged; the record on disk then still says Install.
  if (!record.Write(pending)) AgentLog("Could not keep " + record.Path());
  AgentLog(kLogInterruptedNotInstalled + IntToStr(pending.versionNew));
}
