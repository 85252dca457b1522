// The update agent's state, and the window messages that pass between
// instances and with a linked application.
#pragma once
#include <cstdint>
#include <string>

#include "autoupdate/UpdateSettings.h"

// WM_USER + 99, 100, 101.
constexpr unsigned wm_ShutDown = 0x463;
constexpr unsigned wm_LocalMsg = 0x464;
constexpr unsigned wm_AgentMsg = 0x465;

// Notification codes posted to a linked window (wParam).
enum AgentNotification : unsigned {
  kNotifyInfoFile = 40,
  kNotifyDownload = 41,
  kNotifyRunSetup = 42,
  kNotifyLoopEnded = 43,
  kNotifyLinkedWindow = 50,
  kNotifyLinkedMessage = 51,
};

// How the cycle runs: by its timer, or a check the user asked for (agent
// command kCmdCheckNow with argument 2), which the next tick starts.
enum UpdateCycleMode : int32_t {
  kCycleTimed = 0,
  kCycleManual = 1,
  kCycleManualRequested = 2,
};

// What the agent is doing, as kCmdCurrentOperation reports it.
enum AgentOperation : uint32_t {
  kOperationIdle = 0,
  kOperationProbe = 1,
  kOperationDownload = 2,
  kOperationInstall = 3,
};

// Made once by the program's composition (WinMain) and handed to the launcher
// window, whose message handlers write it, and to the agent, whose cycle
// reads it.
struct AgentState {
  int32_t shutdownCountdown = -1;
  bool forceCycle = false;
  int32_t updateCycleMode = kCycleTimed;
  int32_t autoUpdateTimerCount = -3;
  bool justDownloadInfoFile = false;
  uintptr_t linkedWindow = 0;
  uint32_t linkedMessage = 0;
  uint32_t currentOperation = kOperationIdle;
  // The switch overrides, applied whenever the agent asks a release's switch.
  uint8_t overrides[kOverrideCount] = {255, 255, 255, 255, 255, 255, 255, 255};
  // The installation's .original file ("" until the agent is made) and the
  // version of the last release the agent verified (0: none yet), which the
  // agent commands answer with.
  std::string installedFilePath;
  int64_t offeredVersion = 0;
  // The session ends (WM_ENDSESSION): a transfer was cancelled to be
  // continued by the agent's next start, and the cycle ends without
  // counting the release as handled.
  bool sessionEnding = false;
};
