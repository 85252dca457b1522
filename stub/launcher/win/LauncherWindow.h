// The launcher window: a hidden top-level window with a label, a progress
// bar, an activity bar and a one-second timer, whose message loop carries
// setup mode and agent mode.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "package/PackageDescriptor.h"
#include "package/win/StubSetupWin.h"

// The window's job, run at each tick of its timer: the setup flow or the
// update agent's step.
using TimerHandler = std::function<void(HWND window)>;
struct WindowJob {
  TimerHandler onTimer;
  unsigned tickMs = 1000;
};
// The agent steps once a second; a setup starts at the first tick, at once.
constexpr unsigned kAgentTickMs = 1000;
constexpr unsigned kSetupTickMs = USER_TIMER_MINIMUM;

// Creates the window (class windowClass, title and fonts from program),
// runs its message loop with its job and cleans up.
void LauncherWinMain(const std::string& windowClass, const TGFileInfo& program, const WindowJob& job);

HWND MainWindow();
void SetLabel(const std::string& text, const std::string& face, int charset, int size);
void ProgressRestart(int range);
void ProgressStep();
// Several steps at once; the activity bar moves on by one.
void ProgressAdvance(int steps);
bool CloseMainWindow();
void DestroyMainWindow();

// The tick of an agent without its update cycle: counts ShutdownCountdown
// down and ends the loop at zero.
void AgentDefaultTick(HWND window);

// The window as the setup flow sees it (label, bars, showing).
SetupWindow& LauncherSetupWindow();
