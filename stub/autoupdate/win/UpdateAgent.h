// The update agent of an installed application, made by the launcher: bound
// to its package's descriptor, to the window that carries it and to the
// state that window's messages set, with the
// test mode, the transfer progress and the message boxes in the texts of the
// settings files. The update cycle (UpdateCycleWin) and the pipeline
// (UpdatePipeline) act through it.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

#include "autoupdate/AgentState.h"
#include "autoupdate/InstalledRelease.h"
#include "autoupdate/ProbeSchedule.h"
#include "autoupdate/ReleaseInfo.h"
#include "autoupdate/UpdateRules.h"
#include "autoupdate/win/InstalledReleaseFile.h"
#include "autoupdate/win/PendingUpdateFile.h"
#include "msgbox/MsgBox.h"
#include "net/TransferProgress.h"
#include "package/PackageDescriptor.h"
#include "package/win/SetupWindow.h"
#include "package/win/WindowTransferDisplay.h"

class UpdateAgent {
 public:
  // The settings files are the ones the descriptor names, in the program folder.
  UpdateAgent(const PackageDescriptor& descriptor, SetupWindow& window, AgentState& state);
  UpdateAgent(const UpdateAgent&) = delete;
  UpdateAgent& operator=(const UpdateAgent&) = delete;

  const PackageDescriptor& Descriptor() const { return descriptor_; }
  SetupWindow& Window() { return window_; }
  // Shutdown countdown, cycle mode, linked window, current operation.
  AgentState& State() { return state_; }

  // The kept information file (the last verified release, rebuilt) and the
  // .original file of the installation.
  const std::string& InfoFilePath() const { return infoFilePath_; }
  const InstalledReleaseFile& InstalledFile() const { return installedFile_; }
  // The record of an update under way, beside the .original file.
  const PendingUpdateFile& Pending() const { return pending_; }
  // The installed release as last read; ReadInstalled reads the file again
  // (once per tick: the setup engine and the agent commands write it).
  const InstalledRelease& Installed() const { return installed_; }
  const InstalledRelease& ReadInstalled();
  // The channel whose information file the agent fetches: read once per
  // probe (ReadChannel), from the agent's /CHANNEL= switch or the .original.
  const std::string& Channel() const { return channel_; }
  const std::string& ReadChannel();
  // "Brelok-Agent/<installed version> (<program name>)", for the publisher's
  // server log.
  std::string UserAgent() const;
  // A switch of the release with the overrides in the agent's state now.
  bool SwitchOn(const VerifiedRelease* release, UpdateSwitch which) const;

  // The launcher window: handle, showing (hidden only once it has been seen
  // for its minimum time), label (in the font of the message boxes) and
  // bars.
  HWND WindowHandle();
  void ShowWindow();
  void HideWindow();
  void SetLabel(const std::string& text);
  void ProgressRestart(int range);
  void ProgressStep();
  // Transfer progress on the window's bars.
  ProgressDispatcher* TransferProgress();

  // Test mode from the registry; read now, or when 30 s passed since the last call.
  bool RefreshTestMode(TestModeRead read);
  bool TestModeOn() const { return testMode_; }
  // The location to fetch from: the test location while test mode is on.
  std::string SourceLocation(const std::string& location) const { return testMode_ ? testLocation_ : location; }

  // A check the user started (agent command), not a timed one.
  bool ManualCheckRunning() const;

  // Message boxes with the captions, buttons and charset of the settings.
  void ShowError(const std::string& text);
  void ShowAttention(MsgCaptionStyle style, const std::string& text);
  bool AskYesNo(MsgCaptionStyle style, const std::string& text);

  // State of the cycle: a tick that finds the previous one still running
  // does nothing; a probe that was due once disables later timed probes.
  bool busy = false;
  bool probingEnabled = true;
  // A successor was started to take over after an update: it copies itself
  // over this X_ copy, so this copy must not delete that file on its way out.
  bool handedOver = false;
  // An update an earlier agent left under way was settled (the first tick).
  bool interruptedSettled = false;
  // A probe that fell due during the download runs (checkingRelease), and
  // found the release halted or no longer offered here (releaseWithdrawn).
  bool checkingRelease = false;
  bool releaseWithdrawn = false;
  // The timed probes' schedule, seeded by the installation id and the
  // clock on first use, and what the last fetch of the information file
  // means to it.
  TimedProbes& Schedule();
  ProbeAnswer probeAnswer;

 private:
  const PackageDescriptor& descriptor_;
  SetupWindow& window_;
  AgentState& state_;
  std::string infoFilePath_;
  InstalledReleaseFile installedFile_;
  PendingUpdateFile pending_;
  InstalledRelease installed_;
  std::string channel_;
  bool testMode_ = false;
  std::string testLocation_;
  uint32_t testCheckTime_ = 0;
  WindowTransferDisplay transferDisplay_;
  ProgressDispatcher progress_;
  std::optional<TimedProbes> schedule_;
};
