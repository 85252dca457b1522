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
#include "msgbox/MsgBox.h"

// What an installation came to.
struct [[nodiscard]] Installation {
  bool installed = false;       // the new release's setup ran to its end
  std::string program;          // the application's running process (macros expanded)
  bool restart = false;         // it was running, was ended for the setup and is to be started again
  int64_t engineExitCode = -1;  // -1 when no engine ran
};

class UpdateCycleSystem {
 public:
  // A switch of the release with the agent's overrides as they are now.
  virtual bool SwitchOn(UpdateSwitch which) = 0;
  virtual bool AskYesNo(MsgCaptionStyle style, const std::string& text) = 0;
  virtual void ShowAttention(MsgCaptionStyle style, const std::string& text) = 0;
  // Downloads and verifies the package (and holds it for Install); on
  // failure, the step ("download" or "verify") and the reason.
  virtual bool FetchPackage(std::string& step, std::string& reason) = 0;
  virtual Installation Install() = 0;
  // Starts the application again (a failure is the system's to report).
  virtual void StartProgram(const std::string& path) = 0;
  // How far the update got (the trace's PerformAutoUpdate marks).
  virtual void Mark(int n) = 0;

 protected:
  ~UpdateCycleSystem() = default;
};

struct UpdateOutcome {
  bool installed = false;
  std::string step, reason;  // of a failure
  int64_t exitCode = -1;     // the engine's, -1 when none ran
};
// texts: the installed release's (the questions and notices);
// manualCheck: a check the user asked for, which asks no confirmation and
// always tells the end.
UpdateOutcome RunUpdate(const VerifiedRelease& release, const InstalledRelease& texts, bool manualCheck,
                        UpdateCycleSystem& system);
