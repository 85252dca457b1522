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

// The command's result. argument is the message's lParam, sign-extended
// where a setting is written.
intptr_t RunAgentCommand(uint32_t code, intptr_t argument, AgentState& state, AgentSettings& settings);
