// Run-mode decision of a start of the program, and the copies of itself
// that some modes make.
#pragma once

#include "autoupdate/AgentState.h"
#include "package/PackageDescriptor.h"
#include "package/win/SetupFlowWin.h"

// The descriptor of the program's own file (empty before LoadPackageInfo).
const PackageDescriptor& PackageInfo();
// Reads the program's own package; starts the agent log when it asks for one.
void LoadPackageInfo();
void FreePackageInfo();

// Picks the run mode and runs it with the agent's state; returns, when the
// process may end, the exit code it ends with (the setup's).
unsigned long RunChosenMode(AgentState& agentState);
// Agent launcher: makes and starts the X_ copy; returns the flag unchanged.
bool StartAgentCopy(bool xWasRunning);
// Agent launcher: passes /STOP=, /WM_MSG=, /TEST= to the running X_ copy and
// applies /TRANSIENTx=; true when a request was sent.
bool ForwardRequestsToAgent(bool xWasRunning, AgentState& agent);
// Spanned-media relaunch: the Y_ copy in the setup's extraction directory.
void StartSpanRelaunchCopy(SetupFlow& setup);
