// Run-mode decision of a start of the program, and the copies of itself
// that some modes make.
#pragma once

#include "autoupdate/AgentState.h"
#include "package/PackageDescriptor.h"
#include "package/win/StubSetupWin.h"

// The descriptor of the program's own file (empty before LoadPackageInfo).
const TGFileInfo& PackageInfo();
// Reads the program's own package; starts the agent log when it asks for one.
void LoadPackageInfo();
void FreePackageInfo();

// Picks the run mode and runs it with the agent's state; returns, when the
// process may end, the exit code it ends with (the setup's).
unsigned long DoRunStubWin(AgentState& agentState);
// Agent launcher: makes and starts the X_ copy; returns the flag unchanged.
bool CreateAndRun_X_Exe(bool xWasRunning);
// Agent launcher: passes /STOP=, /WM_MSG=, /TEST= to the running X_ copy and
// applies /TRANSIENTx=; true when a request was sent.
bool HandleParamOK(bool xWasRunning, AgentState& agent);
// Spanned-media relaunch: the Y_ copy in the setup's extraction directory.
void CreateAndRun_Y_Exe(SetupFlow& setup);
