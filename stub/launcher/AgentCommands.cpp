#include "launcher/AgentCommands.h"

namespace {

intptr_t Low32(int64_t value) { return intptr_t(int32_t(uint32_t(uint64_t(value)))); }

}  // namespace

intptr_t RunAgentCommand(uint32_t code, intptr_t argument, AgentState& state, AgentSettings& settings) {
  const int64_t value = int64_t(argument);
  switch (code) {
    case 4: return Low32(settings.VersionOriginal());
    case 5: return Low32(settings.VersionNew());
    case 7: return intptr_t(state.currentOperation);
    case 8: return Low32(settings.ProbeSecondsInterval());
    case 9: return Low32(settings.ReAskSecondsInterval());
    case 10: return Low32(settings.ProbeSecondsLast());
    case 11: return Low32(settings.ReAskSecondsLast());
    case 12: settings.WriteProbeSecondsInterval(value); return 0;
    case 13: settings.WriteReAskSecondsInterval(value); return 0;
    case 14: settings.WriteProbeSecondsLast(value); return 0;
    case 15: settings.WriteReAskSecondsLast(value); return 0;
    case 20: case 21: case 22: case 23: case 24: case 25:
      state.overrides[code - 20] = uint8_t(argument & 0xFF);
      return 0;
    case 30: state.shutdownCountdown = int32_t(argument); return 0;
    case 31:
      state.forceCycle = true;
      if (state.autoUpdateTimerCount < 1) state.autoUpdateTimerCount = 1;
      if (argument == 2) state.updateCycleMode = 2;
      return 0;
    case 32: state.justDownloadInfoFile = true; return 0;
    default: return 0;
  }
}
