// Which of the four run modes a start of the program takes.
#pragma once
#include <string>

enum class RunMode { AgentLauncher, Agent, SpanRelaunch, Setup };

struct RunModeInputs {
  bool agentPackage = false;     // the package marks this program as an update agent
  bool relaunchPackage = false;  // the package must run from the temporary folder
  std::string programFileName;   // this program's file name
  std::string agentFileName;     // the agent file name the package names
  long long spanCdLvl = 1;       // /SpanCdLvl=
  bool spanCopyPlace = false;    // this program is a Y_ copy in an extraction folder
};

// File names compare case-insensitively after trimming.
bool IsPlainAgentFile(const RunModeInputs& in);
bool IsXAgentFile(const RunModeInputs& in);
bool NeedSpanRelaunch(const RunModeInputs& in);
// The span switches count only in the Y_ copy that a relaunch made, in the
// extraction folder: given to any other start they would turn it into a
// loader of whatever span file they name.
bool IsSpanRelaunch(const RunModeInputs& in);
RunMode ChooseRunMode(const RunModeInputs& in);
// The window class that marks a running instance: a second start of the same
// setup or agent finds it and does nothing.
std::string InstanceWindowClass(bool agentPackage, const std::string& programPath);
// The name of the object the elevated agent at agentPath holds while it runs
// (one per installation: the path decides, in any letter case).
std::string AgentMutexName(const std::string& agentPath);
