// The agent's answers to wm_AgentMsg and its handling of wm_ShutDown and
// wm_LocalMsg, over the agent state and the update settings files.
#pragma once
#include <cstdint>

#include "autoupdate/AgentState.h"

// The settings keys the commands read and write.
class AgentSettings {
 public:
  virtual int64_t VersionOriginal() = 0;
  virtual int64_t VersionNew() = 0;
  virtual int64_t ProbeSecondsInterval() = 0;
  virtual int64_t ReAskSecondsInterval() = 0;
  virtual int64_t ProbeSecondsLast() = 0;
  virtual int64_t ReAskSecondsLast() = 0;
  virtual void WriteProbeSecondsInterval(int64_t value) = 0;
  virtual void WriteReAskSecondsInterval(int64_t value) = 0;
  virtual void WriteProbeSecondsLast(int64_t value) = 0;
  virtual void WriteReAskSecondsLast(int64_t value) = 0;

 protected:
  ~AgentSettings() = default;
};

// The commands (wParam of wm_AgentMsg); the reads answer with the low 32
// bits of the setting, the writes and requests with 0.
enum AgentCommand : uint32_t {
  kCmdVersionOriginal = 4,
  kCmdVersionNew = 5,
  kCmdCurrentOperation = 7,
  kCmdProbeInterval = 8,
  kCmdReAskInterval = 9,
  kCmdProbeLast = 10,
  kCmdReAskLast = 11,
  kCmdSetProbeInterval = 12,
  kCmdSetReAskInterval = 13,
  kCmdSetProbeLast = 14,
  kCmdSetReAskLast = 15,
  kCmdOverrideFirst = 20,  // 20 to 25: the overrides of switches 1 to 6
  kCmdOverrideLast = 25,
  kCmdShutDown = 30,       // shut down after argument ticks
  kCmdCheckNow = 31,       // probe at the next tick; argument 2: as a manual check
  kCmdFetchInfoFile = 32,  // only fetch the information file at the next tick
};
// kCmdCheckNow's argument for a check the user asked for (messages shown).
constexpr intptr_t kCheckAsManual = 2;

// The command's result. argument is the message's lParam, sign-extended
// where a setting is written.
intptr_t RunAgentCommand(uint32_t code, intptr_t argument, AgentState& state, AgentSettings& settings);
