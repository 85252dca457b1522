/*
 * Maps an agent command code and its pointer-sized argument onto the shared AgentState fields and
 * the persisted AgentSettings. Getters answer through the return value; setters, state changes and
 * unknown codes return 0.
 */
#include "launcher/AgentCommands.h"

namespace {

// Keeps the low 32 bits, sign-extended: 0x100000005 returns 5, and 0xFFFFFFFF returns -1.
intptr_t Low32(int64_t value) { return intptr_t(int32_t(uint32_t(uint64_t(value)))); }

}  // namespace

intptr_t RunAgentCommand(uint32_t code, intptr_t argument, AgentState& state, AgentSettings& settings) {
  const int64_t value = int64_t(argument);
  switch (code) {
    case kCmdVersionOriginal: return Low32(settings.VersionOriginal());
    case kCmdVersionNew: return Low32(settings.VersionNew());
    case kCmdCurrentOperation: return intptr_t(state.currentOperation);
    case kCmdProbeInterval: return Low32(settings.ProbeSecondsInterval());
    case kCmdReAskInterval: return Low32(settings.ReAskSecondsInterval());
    case kCmdProbeLast: return Low32(settings.ProbeSecondsLast());
    case kCmdReAskLast: return Low32(settings.ReAskSecondsLast());
    case kCmdSetProbeInterval: settings.WriteProbeSecondsInterval(value); return 0;
    case kCmdSetReAskInterval: settings.WriteReAskSecondsInterval(value); return 0;
    case kCmdSetProbeLast: settings.WriteProbeSecondsLast(value); return 0;
    case kCmdSetReAskLast: settings.WriteReAskSecondsLast(value); return 0;
    // The argument is cut to 32 bits.
    case kCmdShutDown: state.shutdownCountdown = int32_t(argument); return 0;
    case kCmdCheckNow:
      state.forceCycle = true;
      // Raises the timer count to at least 1, never lowering a larger count.
      if (state.autoUpdateTimerCount < 1) state.autoUpdateTimerCount = 1;
      if (argument == kCheckAsManual) state.updateCycleMode = kCycleManualRequested;
      return 0;
    case kCmdFetchInfoFile: state.justDownloadInfoFile = true; return 0;
    default:
      // Codes in the override range index overrides from 0, and only the argument's low byte is
      // stored: 0x1234 stores 0x34.
      if (code >= kCmdOverrideFirst && code <= kCmdOverrideLast) {
        state.overrides[code - kCmdOverrideFirst] = uint8_t(argument & 0xFF);
      }
      return 0;
  }
}
