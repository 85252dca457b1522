#include "launcher/win/StubWin.h"

#include <windows.h>

#include "foundation/Utils.h"
#include "foundation/win/Win64.h"
#include "launcher/AgentState.h"
#include "launcher/RunMode.h"
#include "launcher/win/AgentLogWin.h"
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

bool WindowOfClassExists(const std::string& windowClass) { return FindWindowA(windowClass.c_str(), nullptr) != nullptr; }

bool X_ExeIsRunning(const RunModeInputs& in) {
  return WindowOfClassExists(".AutoUpdate.X_" + FileNameOnly(in.agentFileName, false));
}

}  // namespace

void DoRunStubWin() {
  AgentLog("DoRunStubWin() --- Start");
  const RunModeInputs in = CurrentInputs();
  const bool xWasRunning = X_ExeIsRunning(in);
  AgentLog("X_ExeIsRunning=" + BoolText(xWasRunning));
  AgentLog("ThisIs_Plain_AutoUpdate_Exe=" + BoolText(IsPlainAgentFile(in)));
  AgentLog("ThisIs_X_AutoUpdate_Exe=" + BoolText(IsXAgentFile(in)));
  // A second start of the same setup or agent does nothing.
  if (!WindowOfClassExists(InstanceWindowClass(in.agentPackage, GetExeName(false)))) {
    switch (ChooseRunMode(in)) {
      case RunMode::AgentLauncher:
      case RunMode::Agent:
      case RunMode::SpanRelaunch:
      case RunMode::Setup:
        // The launcher window and the setup flow are not in this build yet.
        break;
    }
  }
  AgentLog("DoRunStubWin() --- End");
}

unsigned long StubExitCode() { return g_exitCode; }
