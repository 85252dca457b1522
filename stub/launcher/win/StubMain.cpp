// Program entry: start-up trace, run mode, exit trace, exit code.
#include <windows.h>

#include "foundation/BDebug.h"
#include "foundation/win/BDebugWin.h"
#include "launcher/AgentState.h"
#include "launcher/win/StubParams.h"
#include "launcher/win/StubWin.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  StartTrace();
  const std::string commandLine = RawCommandLine();
  WriteTrace(PidText() + " ==== STUB START ====> " + commandLine + "<");
  WriteTrace(PidText() + " ==== ThisIs_AutoUpdateProg=" + (Agent().thisIsAutoUpdateProg ? "TRUE" : "FALSE"));
  DoRunStubWin();
  WriteTrace(PidText() + " ==== STUB END ====> " + commandLine + "<");
  WriteTrace("");
  ExitProcess(StubExitCode());
}
