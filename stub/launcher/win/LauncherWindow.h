// The launcher window: a hidden top-level window with a label, a progress
// bar, an activity bar and a one-second timer, whose message loop carries
// setup mode and agent mode.
#pragma once
#include <windows.h>

#include <string>

#include "package/PackageDescriptor.h"
#include "package/win/StubSetupWin.h"

// Creates the window (class windowClass, title and fonts from program),
// runs its message loop and cleans up. agent: timer ticks go to the agent's
// handler instead of the setup flow.
void LauncherWinMain(const std::string& windowClass, const TGFileInfo& program, bool agent);

HWND MainWindow();
void SetLabel(const std::string& text, const std::string& face, int charset, int size);
void ProgressRestart(int range);
void ProgressStep();
// Several steps at once; the activity bar moves on by one.
void ProgressAdvance(int steps);
bool CloseMainWindow();
void DestroyMainWindow();

// The agent's timer step, installed by the update agent; until one is
// installed a tick only counts down ShutdownCountdown.
using AgentTickHandler = void (*)(HWND window);
void SetAgentTickHandler(AgentTickHandler handler);

// The window as the setup flow sees it (label, bars, showing).
SetupWindow& LauncherSetupWindow();
