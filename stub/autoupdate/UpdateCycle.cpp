#include "autoupdate/UpdateCycle.h"

#include "autoupdate/UpdateRules.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"

namespace {

UpdateOutcome Failure(const char* step, const std::string& reason) {
  UpdateOutcome outcome;
  outcome.step = step;
  outcome.reason = reason;
  return outcome;
}

// A confirmation the release asks for: a notice when forced, else a question.
bool Confirmed(UpdateCycleSystem& system, UpdateSwitch ask, UpdateSwitch force, const std::string& text) {
  if (!system.SwitchOn(ask)) return true;
  if (!system.SwitchOn(force)) return system.AskYesNo(MsgCaptionStyle::Heading, text);
  system.ShowAttention(MsgCaptionStyle::TitleCloseGreyed, text);
  return true;
}

}  // namespace

UpdateOutcome RunUpdate(const VerifiedRelease& release, const InstalledRelease& texts, bool manualCheck,
                        UpdateCycleSystem& system) {
  if (release.downloadUrl.empty() || release.updateName.empty())
    return Failure("release", "no update file or address announced");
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
    return Failure("confirm-download", "the user declined the download");
  system.Mark(6);
  UpdateOutcome outcome;
  if (!system.FetchPackage(outcome.step, outcome.reason)) {
    if (outcome.reason.empty()) outcome.reason = "nothing arrived";
    return outcome;
  }
  const std::string installText = InstallMessageText(texts.Text("s14", ""), texts.Text("s20", ""),
                                                     system.SwitchOn(kConfirmInstallForce), programName);
  if (!manualCheck && !Confirmed(system, kConfirmInstall, kConfirmInstallForce, installText))
    return Failure("confirm-install", "the user declined the installation");
  const Installation installation = system.Install();
  outcome.installed = installation.installed;
  if (!installation.installed) {
    outcome.step = "install";
    outcome.reason = "the setup engine did not report success";
    outcome.exitCode = installation.engineExitCode;
  }
  const std::string finishText = ReplaceProgName(texts.Text("s16", ""), programName);
  bool answer = true;
  if (installation.installed && (system.SwitchOn(kInformFinish) || manualCheck)) {
    if (installation.restart)
      answer = system.AskYesNo(MsgCaptionStyle::Title, finishText + texts.Text("s17", ""));
    else
      system.ShowAttention(MsgCaptionStyle::Title, finishText);
  }
  system.Mark(12);
  WriteTrace(BoolText(installation.restart) + " " + BoolText(answer) + kTraceRestartProgramOpen + installation.program +
             "<");
  if (installation.restart && answer) system.StartProgram(installation.program);
  return outcome;
}
