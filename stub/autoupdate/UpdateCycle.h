// The update of one verified release as the agent runs it, without the
// system: the confirmations the release asks for, the fetch, the
// installation, the closing notice and the application's restart, and the
// step and reason of a failure. The Win32 side (autoupdate/win/UpdateCycleWin)
// gives it the user interface, the transfers and the installation.
#pragma once
#include <cstdint>
#include <string>

#include "autoupdate/InstalledRelease.h"
#include "autoupdate/ReleaseInfo.h"
#include "foundation/Result.h"
#include "msgbox/MsgBox.h"

// What an installation came to.
struct [[nodiscard]] Installation {
  bool installed = false;       // the new release's setup ran to its end
  std::string program;          // the application's running process (macros expanded)
  bool restart = false;         // it was running, was ended for the setup and is to be started again
  int64_t engineExitCode = -1;  // -1 when no engine ran
};

// Where an update stopped; the agent log's end line names it.
enum class UpdateStep { Release, ConfirmDownload, Download, Verify, ConfirmInstall, Install };
// "release", "confirm-download", "download", "verify", "confirm-install", "install".
const char* UpdateStepText(UpdateStep step);

// Who started the check: the timer, or the user, whose check asks no
// confirmation and always tells the end.
enum class CheckStart { Timed, Manual };

class UpdateCycleSystem {
 public:
  // A switch of the release with the agent's overrides as they are now.
  virtual bool SwitchOn(UpdateSwitch which) = 0;
  virtual bool AskYesNo(MsgCaptionStyle style, const std::string& text) = 0;
  virtual void ShowAttention(MsgCaptionStyle style, const std::string& text) = 0;
  // Downloads and verifies the package (and holds it for Install); a
  // failure names its step (Download or Verify) and says why.
  virtual Result<void, UpdateStep> FetchPackage() = 0;
  virtual Installation Install() = 0;
  // Starts the application again (a failure is the system's to report).
  virtual void StartProgram(const std::string& path) = 0;
  // How far the update got (the trace's PerformAutoUpdate marks).
  virtual void Mark(int n) = 0;

 protected:
  ~UpdateCycleSystem() = default;
};

struct [[nodiscard]] UpdateOutcome {
  Result<void, UpdateStep> result;  // where and why it stopped, when it did
  int64_t exitCode = -1;            // the engine's, -1 when none ran
  bool Installed() const { return result.Ok(); }
};
// texts: the installed release's (the questions and notices).
UpdateOutcome RunUpdate(const VerifiedRelease& release, const InstalledRelease& texts, CheckStart start,
                        UpdateCycleSystem& system);

// The agent log's last line of an update: "PerformAutoUpdate() - END
// Result=TRUE", or for a failure "... Result=FALSE step=<step>
// reason=<reason> exitcode=<n or none>" (none while no engine ran; line
// breaks in the reason become spaces).
std::string UpdateEndLine(const UpdateOutcome& outcome);
