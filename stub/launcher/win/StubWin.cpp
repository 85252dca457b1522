#include "launcher/win/StubWin.h"

#include <windows.h>

#include "foundation/win/Win64.h"
#include "launcher/AgentState.h"
#include "launcher/RunMode.h"
#include "launcher/win/StubParams.h"

namespace {

unsigned long g_exitCode = 0;

RunModeInputs CurrentInputs() {
  RunModeInputs in;
  in.programFileName = GetExeName(true);
  // The package reader is not in this build yet: every package flag reads
  // false, which makes every start a setup-mode start.
  in.agentPackage = Agent().thisIsAutoUpdateProg;
  in.spanCdLvl = GetParamInt("SpanCdLvl", 1);
  return in;
}

}  // namespace

void DoRunStubWin() {
  const RunModeInputs in = CurrentInputs();
  const std::string windowClass = InstanceWindowClass(in.agentPackage, GetExeName(false));
  // A second start of the same setup or agent does nothing.
  if (FindWindowA(windowClass.c_str(), nullptr)) return;
  switch (ChooseRunMode(in)) {
    case RunMode::AgentLauncher:
    case RunMode::Agent:
    case RunMode::SpanRelaunch:
    case RunMode::Setup:
      // The launcher window and the setup flow are not in this build yet.
      break;
  }
}

unsigned long StubExitCode() { return g_exitCode; }
