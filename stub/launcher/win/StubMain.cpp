// Program entry: start-up trace, run mode, exit trace, exit code.
#include <windows.h>

#include <cstdlib>

#include "autoupdate/AgentState.h"
#include "autoupdate/win/AgentLogWin.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/StartUp.h"
#include "foundation/win/SwitchesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemVersion.h"
#include "foundation/win/TraceWin.h"
#include "launcher/win/RunModeWin.h"

// The library's default handler demangles type names for a message nobody
// sees in a GUI program; replacing it keeps the demangler (about 70 KB) out.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything else: nothing may load a library from the program's
  // folder, which a user can write.
  StartUp();
  StartTrace();
  // /log=FILE: the trace of this run in a file the user names.
  const std::string logFile = GetParam("log", "");
  if (!logFile.empty()) AddTraceLogFile(logFile);
  const std::string commandLine = RawCommandLine();
  const std::string programPath = GetExePath();
  WriteTraceWithPid(kTraceStubStart + commandLine + "<");
  // The agent's state for the whole run; its switch overrides apply to every
  // switch the agent asks.
  AgentState agentState;
  LoadPackageInfo();
  if (AgentLogOn()) {
    AgentLog("");
    AgentLog("");
    AgentLog(kLogStart + programPath);
    AgentLog("CommandLine=" + commandLine);
    AgentLog("Agent Version=" + GetExeVersion(""));
  }
  WriteTraceWithPid(kTraceIsAgent + BoolText(PackageInfo().IsAgent()));
  const unsigned long exitCode = RunChosenMode(agentState);
  FreePackageInfo();
  WriteTraceWithPid(kTraceStubEnd + commandLine + "<");
  WriteTrace("");
  AgentLog("=== EXIT === " + programPath);
  AgentLog("");
  ExitProcess(exitCode);
}
