#include "autoupdate/win/UpdatePipeline.h"

#include <windows.h>

#include "autoupdate/AgentState.h"
#include "autoupdate/InfoFileProbe.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/InfoFileProbeWin.h"
#include "autoupdate/win/LinkedWindow.h"
#include "autoupdate/win/ReleaseCheckWin.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "net/win/InetHTTPWin.h"
#include "net/win/UpdateSettingsWin.h"
#include "package/win/StubSetupWin.h"
#include "process/win/ProcessWin.h"

void TraceMark(int n) { WriteTrace(PidText() + " ==== PerformAutoUpdate-" + IntToStr(n) + " ===="); }

namespace {

constexpr uint32_t kShutDownWaitMs = 10000;

// Ends the running program by the configured method and, unless told not
// to, waits for it to be gone.
void ShutDownProgram(UpdateAgent& agent, const std::string& path, const std::string& method) {
  const ShutDownKind kind = ParseShutDownMethod(method);
  switch (kind) {
    case ShutDownKind::AskUser: {
      const std::string text = ReplaceProgName(AutoUpdateText("s15", ""), FileNamePart(path));
      WriteTrace("s1=" + text + "<");
      while (IsProcessRunningExact(path)) agent.ShowAttention(0, text);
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

Download DownloadStep(UpdateAgent& agent, const std::string& locationIn, const std::string& fileName,
                      DownloadKind kind) {
  Download download;
  download.kind = kind;
  std::string& error = download.error;
  std::string content, localCopy;
  const std::string name = FileNamePart(fileName);
  const std::string location = agent.SourceLocation(locationIn);
  download.path = GetExeDir(true) + name;
  download.source = location + "\\" + name;
  WriteTrace(PidText() + " DownloadFileAU: " + download.source);
  AgentLog("TestMode=" + BoolText(agent.TestModeOn()));
  AgentLog("Download START: " + download.source);
  const bool show = kind == kKindUpdatePackage && RequestConfirmationBeforeDownload() && !agent.ManualCheckRunning();
  if (show) agent.ShowWindow(true);
  agent.SetLabel(AutoUpdateText(DownloadLabelKey(kind), DownloadLabelDefault(kind)));
  if (FileExists(download.source)) {
    if (kind == kKindInfoFile && GetFileSizeByName(download.source) > int64_t(kInfoFileLimit)) {
      error = name + " --- longer than " + std::to_string(kInfoFileLimit) + " bytes";
    } else {
      content = ReadFilePart(download.source, 0, false, 0);
    }
    if (kind != kKindInfoFile && !content.empty()) {
      localCopy = download.path;
      if (!WriteTextFile(localCopy, content, 0, false)) error = localCopy + " --- cannot be written";
      if (show) {
        agent.ProgressRestart(1);
        agent.ProgressStep();
      }
    }
  } else if (!agent.TestModeOn() && !IsFolderSource(location) && InternetConnected(error)) {
    error.clear();
    download.source = location + "/" + name;
    SetDownloadCancel(false);
    if (kind != kKindInfoFile) localCopy = download.path;
    // With the window up a person waits: as fast as the link goes.
    // Otherwise the agent keeps to its background rate.
    DownloadOptions options;
    if (!agent.ManualCheckRunning() && !show) options.maxBytesPerSecond = BackgroundBytesPerSecond(MaxBackgroundRate());
    std::string kept;  // the information file as last verified, for an "unchanged" answer
    if (kind == kKindInfoFile) {
      options.maxBytes = kInfoFileLimit;
      kept = ReadInfoCopy(download.path);
      SetProbeConditions(ReadInfoCopyRecord(download.path), kept, options);
    }
    download.answer = HTTP_Download(agent.ManualCheckRunning() ? agent.WindowHandle() : nullptr, download.source,
                                    localCopy, options, content, agent.TransferProgress());
    error = download.answer.error;
    if (download.answer.outcome == DownloadOutcome::Unchanged) {
      content = kept;
      AgentLog("Information file unchanged (" + std::to_string(download.answer.status) +
               "): the copy at hand is used");
    }
  } else {
    error.clear();
  }
  if (show) agent.ShowWindow(false);
  AgentLog("Download END:   " + download.source);
  if (kind == kKindInfoFile) {
    download.arrived = !content.empty();
    download.content = content;
  } else {
    // Nothing arrived (no file in the folder, no connection, an empty
    // file): a missing file, not a foreign one.
    if (error.empty() && (localCopy.empty() || !FileExists(localCopy))) {
      error = AutoUpdateText("s4", AutoUpdateDefault("s4"));
    }
    download.arrived = error.empty();
  }
  return download;
}

StepResult VerifyStep(UpdateAgent& agent, const Download& download) {
  StepResult result;
  result.path = download.path;
  if (download.kind == kKindInfoFile) {
    result.reason = HtmlErrorPageMessage("", download.content, download.source, "", false);
  } else if (!agent.Descriptor().SameToken(download.path, download.kind)) {
    result.reason = HtmlErrorPageMessage(download.path, "", download.source, "Bad Secret Token!", false);
  } else {
    const ReleaseVerdict verdict = VerifyDownloadedRelease(agent.Descriptor(), download.path, download.kind);
    ReportReleaseVerdict(verdict, download.kind == kKindInformFile ? "inform file" : "update package");
    if (!verdict.Ok()) result.reason = "Release refused: " + verdict.Reason();
  }
  result.ok = result.reason.empty();
  return result;
}

StepResult VerifyReleaseStep(UpdateAgent& agent, const StepResult& fetched) {
  if (!fetched.ok) return fetched;
  const ReleaseVerdict verdict = VerifyReleaseInformation(agent.Descriptor());
  ReportReleaseVerdict(verdict, "information file");
  StepResult result = fetched;
  if (!verdict.Ok()) {
    result.ok = false;
    result.reason = "Release refused: " + verdict.Reason();
  }
  return result;
}

void StoreInfoFile(const Download& download) {
  if (download.answer.outcome != DownloadOutcome::Unchanged)
    StoreInfoCopy(download.path, download.content, download.answer);
}

StepResult Fetch(UpdateAgent& agent, const std::string& location, const std::string& fileName, DownloadKind kind) {
  const Download download = DownloadStep(agent, location, fileName, kind);
  StepResult result;
  result.path = download.path;
  result.reason = download.error;
  if (kind == kKindInfoFile) {
    if (download.error.empty() && download.arrived) result = VerifyStep(agent, download);
    if (result.ok) StoreInfoFile(download);
    return result;
  }
  if (!download.error.empty()) {
    if (download.source.size() > 2 && RequestConfirmationBeforeDownload()) {
      const std::string message =
          DownloadAttentionText(DownloadCancelled(), download.source, AutoUpdateText("s3", AutoUpdateDefault("s3")),
                                AutoUpdateText("s4", AutoUpdateDefault("s4")),
                                AutoUpdateText("s5", AutoUpdateDefault("s5")));
      AgentLog("ATTENTION: " + message);
      agent.ShowAttention(0, message);
    }
    return result;
  }
  result = VerifyStep(agent, download);
  if (!result.ok) {
    DeleteFileA(download.path.c_str());
    AgentLog("ERROR: " + result.reason);
    agent.ShowError(result.reason);
  }
  return result;
}

Installation InstallStep(UpdateAgent& agent, const std::string& package) {
  Installation result;
  TraceMark(7);
  result.program = RunningProgramPath();
  const std::string& path = result.program;
  // By full path: a program of the same name elsewhere is not this one.
  const bool wasRunning = IsProcessRunningExact(path);
  const std::string method = ShutDownMethod();
  AgentLog("Shut Down Process() - START  (" + path + ")  Method: " + method);
  ShutDownProgram(agent, path, method);
  TraceMark(9);
  AgentLog("Shut Down Process() - END");
  const bool ended = wasRunning && !IsProcessRunningExact(path);
  result.restart = RestartProcess() && ended;

  // The version installed is the one offered when the setup started.
  const int64_t versionNew = VersionNew();
  const std::string parameters = OriginalInfoFileParameter(InfoFilePath());
  agent.State().currentOperation = kOperationInstall;
  NotifyLinkedWindow(agent.State(), kNotifyRunSetup, 1);
  TraceMark(10);
  SetupProgram program;
  program.descriptor = &agent.Descriptor();
  program.programPath = GetExeName(false);
  program.autoUpdateProg = true;
  SetupFlow flow(program, &agent.Window());
  const Result<EngineRun, SetupFault> run =
      flow.ExtractAndRun(package, Trim(agent.Descriptor().AgentFileName()), parameters, !BackgroundUpdate());
  result.installed = run.Ok() && run.Value().installed;
  flow.RemoveExtractionDirectory();
  TraceMark(11);
  NotifyLinkedWindow(agent.State(), kNotifyRunSetup, 2);
  if (result.installed) WriteVersionOriginal(versionNew);
  DeleteFileA(package.c_str());
  return result;
}
