// Process-wide state of the launcher and the update agent, and the window
// messages that pass between instances and with a linked application.
#pragma once
#include <cstdint>
#include <string>

#include "net/UpdateSettings.h"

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

struct AgentState {
  bool thisIsAutoUpdateProg = false;
  bool agentLogOn = false;
  int32_t shutdownCountdown = -1;
  bool forceCycle = false;
  int32_t updateCycleMode = kCycleTimed;
  int32_t autoUpdateTimerCount = -3;
  bool justDownloadInfoFile = false;
  uintptr_t linkedWindow = 0;
  uint32_t linkedMessage = 0;
  uint32_t currentOperation = kOperationIdle;
  std::string agentLogPrefix = "   ";
  uint8_t overrides[kOverrideCount] = {255, 255, 255, 255, 255, 255, 255, 255};
};

AgentState& Agent();

// Applies a "|"-delimited list of eight integers; an item that is no integer
// leaves its override as it was.
void ApplyTransientList(const std::string& list, uint8_t (&overrides)[kOverrideCount]);
std::string TransientList(const uint8_t (&overrides)[kOverrideCount]);
