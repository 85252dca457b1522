/*
 * Picks the run mode in a fixed order where the first match wins: plain agent file, X_ agent file,
 * span relaunch, then setup. Also derives the instance window class and the agent's object name
 * from paths.
 */
#include "launcher/RunMode.h"

#include "foundation/Text.h"

bool IsPlainAgentFile(const RunModeInputs& in) {
  return in.agentPackage && SameTextTrimmed(in.programFileName, in.agentFileName);
}

bool IsXAgentFile(const RunModeInputs& in) {
  return in.agentPackage && SameTextTrimmed(in.programFileName, "X_" + Trim(in.agentFileName));
}

bool NeedSpanRelaunch(const RunModeInputs& in) { return in.relaunchPackage && !IsSpanRelaunch(in); }

bool IsSpanRelaunch(const RunModeInputs& in) { return in.spanCdLvl == 2 && in.spanCopyPlace; }

RunMode ChooseRunMode(const RunModeInputs& in) {
  if (IsPlainAgentFile(in)) return RunMode::AgentLauncher;
  if (IsXAgentFile(in)) return RunMode::Agent;
  if (NeedSpanRelaunch(in)) return RunMode::SpanRelaunch;
  return RunMode::Setup;
}

std::string InstanceWindowClass(bool agentPackage, const std::string& programPath) {
  if (!agentPackage) return programPath;
  // Only the file name counts here, without its last extension, so "C:\a\X_agent.v2.exe" gives
  // ".AutoUpdate.X_agent.v2" in any folder.
  return ".AutoUpdate." + FileNameOnly(programPath, Extensions::Last);
}

std::string AgentMutexName(const std::string& agentPath) {
  // FNV-1a over the path as Windows compares it: a name of fixed length
  // without the backslashes an object name may not hold.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : UpperCase(agentPath)) hash = (hash ^ c) * 0x100000001b3ull;
  return "Brelok.Agent." + HexDigits(hash, 16, HexLetters::Lower);
}
