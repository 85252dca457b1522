/*
 * Runs one update of a verified release through an UpdateCycleSystem. It checks that the release
 * names a file and an address, then asks or announces the download, and fetches and verifies
 * through the system. It then asks or announces the installation, installs, tells the user the end
 * and restarts the application when needed. Each stop becomes an UpdateOutcome that holds the step
 * and the reason, and UpdateEndLine turns it into the agent log's last line. Mark records the
 * progress points 5, 6 and 12.
 */
#include "autoupdate/UpdateCycle.h"

#include "autoupdate/UpdateRules.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"

namespace {

UpdateOutcome Failure(UpdateStep step, const std::string& reason) { return {Fail(step, reason)}; }

// A confirmation the release asks for: a notice when forced, else a question.
bool Confirmed(UpdateCycleSystem& system, UpdateSwitch ask, UpdateSwitch force, const std::string& text) {
  // When the release does not ask for this confirmation, the step passes without any dialog.
  if (!system.SwitchOn(ask)) return true;
  if (!system.SwitchOn(force)) return system.AskYesNo(MsgCaptionStyle::Heading, text);
  // A forced confirmation only informs the user. It cannot be refused, so it always counts as
  // confirmed.
  system.ShowAttention(MsgCaptionStyle::TitleCloseGreyed, text);
  return true;
}

}  // namespace

const char* UpdateStepText(UpdateStep step) {
  switch (step) {
    case UpdateStep::Release:
      return "release";
    case UpdateStep::ConfirmDownload:
      return "confirm-download";
    case UpdateStep::Download:
      return "download";
    case UpdateStep::Verify:
      return "verify";
    case UpdateStep::ConfirmInstall:
      return "confirm-install";
    case UpdateStep::Install:
      return "install";
  }
  // This is reached only for a value outside the six enumerators.
  return "";
}

UpdateOutcome RunUpdate(const VerifiedRelease& release, const InstalledRelease& texts, CheckStart start,
                        UpdateCycleSystem& system) {
  // A manual check skips both confirmations, and it reports the end whether or not kInformFinish
  // is set.
  const bool manualCheck = start == CheckStart::Manual;
  if (release.downloadUrl.empty() || release.updateName.empty())
    return Failure(UpdateStep::Release, "no update file or address announced");
  system.Mark(5);
  const std::string& programName = release.programName;
  DownloadTexts download;
  download.opening = texts.Text("s11", "");
  download.downloadOnly = texts.Text("s12", "");
  download.downloadThenInstall = texts.Text("s13", "");
  download.forcedDownload = texts.Text("s18", "");
  download.forcedDownloadThenInstall = texts.Text("s19", "");
  const std::string downloadText = DownloadMessageText(download, system.SwitchOn(kConfirmInstall),
                                                       system.SwitchOn(kConfirmDownloadForce), programName);
  if (!manualCheck && !Confirmed(system, kConfirmDownload, kConfirmDownloadForce, downloadText))
    return Failure(UpdateStep::ConfirmDownload, "the user declined the download");
  system.Mark(6);
  Result<void, UpdateStep> fetched = system.FetchPackage();
  // A fetch failure keeps the step (Download or Verify) and the reason that the system gave.
  if (!fetched) return {fetched.TakeError()};
  const std::string installText = InstallMessageText(texts.Text("s14", ""), texts.Text("s20", ""),
                                                     system.SwitchOn(kConfirmInstallForce), programName);
  if (!manualCheck && !Confirmed(system, kConfirmInstall, kConfirmInstallForce, installText))
    return Failure(UpdateStep::ConfirmInstall, "the user declined the installation");
  const Installation installation = system.Install();
  UpdateOutcome outcome;
  // A failed installation still carries the engine's exit code. The finish notice is skipped, but
  // the trace and the restart test below still run.
  if (!installation.installed) {
    outcome.result = Fail(UpdateStep::Install, "the setup engine did not report success");
    outcome.exitCode = installation.engineExitCode;
  }
  const std::string finishText = ReplaceProgName(texts.Text("s16", ""), programName);
  bool answer = true;
  // With a restart pending, the user's No leaves the application stopped. Without a question,
  // answer stays true.
  if (installation.installed && (system.SwitchOn(kInformFinish) || manualCheck)) {
    if (installation.restart)
      answer = system.AskYesNo(MsgCaptionStyle::Title, finishText + texts.Text("s17", ""));
    else
      system.ShowAttention(MsgCaptionStyle::Title, finishText);
  }
  system.Mark(12);
  // The trace records the restart flag, the answer and the program that would be started.
  WriteTrace(BoolText(installation.restart) + " " + BoolText(answer) + kTraceRestartProgramOpen + installation.program +
             "<");
  if (installation.restart && answer) system.StartProgram(installation.program);
  return outcome;
}

std::string UpdateEndLine(const UpdateOutcome& outcome) {
  std::string line = kLogUpdateEnd + std::string(outcome.Installed() ? "TRUE" : "FALSE");
  if (outcome.Installed()) return line;
  std::string oneLine = outcome.result.Detail();
  // Line breaks are replaced so that the reason stays on the single end line of the log.
  for (char& c : oneLine)
    if (c == '\r' || c == '\n') c = ' ';
  // An exit code of -1, meaning no engine ran, is logged as "none".
  return line + kLogUpdateEndStep + UpdateStepText(outcome.result.Fault()) + kLogUpdateEndReason + oneLine +
         kLogUpdateEndExitCode + (outcome.exitCode < 0 ? "none" : IntToStr(outcome.exitCode));
}
