// The launcher window: a hidden top-level window with a label, a progress
// bar, an activity bar and a one-second timer, whose message loop carries
// setup mode and agent mode. Its state lives on one object that the window
// handle leads to.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "autoupdate/AgentState.h"
#include "package/PackageDescriptor.h"
#include "package/win/SetupWindow.h"

// The window's job, run at each tick of its timer: the setup flow or the
// update agent's step.
using TimerHandler = std::function<void(HWND window)>;
struct WindowJob {
  TimerHandler onTimer;
  // Run when the window goes (the setup's folder goes with it).
  std::function<void()> onDestroy;
  unsigned tickMs = 1000;
  bool once = false;  // the timer stops before the first run
};
// The agent steps once a second; a setup starts at the first tick, at once.
constexpr unsigned kAgentTickMs = 1000;
constexpr unsigned kSetupTickMs = USER_TIMER_MINIMUM;

class LauncherWindow : public SetupWindow {
 public:
  LauncherWindow() = default;
  // Detaches the window, if it is still there, from this object.
  ~LauncherWindow();
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;

  // Creates the window (class windowClass, title and fonts from program),
  // runs its message loop with its job and cleans up; the agent's messages
  // (shutdown, linked window, agent commands) go to agent.
  void Run(const std::string& windowClass, const PackageDescriptor& program, const WindowJob& job, AgentState& agent);

  // The object behind a launcher window; nullptr for any other window.
  static LauncherWindow* FromHandle(HWND window);

  HWND Handle() override { return main_; }
  void SetLabel(const std::string& text, const std::string& face, int charset, int size) override;
  void Show(bool visible) override;
  void WaitUntilSeen() override;
  void ShowActivityBar() override;
  void Restart(int range) override;
  void Step() override { Advance(1); }
  void Advance(int steps) override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnCreate();
  void OnPaint();
  bool OnClose();
  void OnDestroy();
  void OnTimer();
  void OnQueryEndSession();
  void OnEndSession(bool ending);
  void OnShutDown(WPARAM countdown);
  void OnLinkedWindow(WPARAM linkedWindow, LPARAM linkedMessage);
  LRESULT OnAgentCommand(WPARAM command, LPARAM argument);

  HWND main_ = nullptr;
  HWND label_ = nullptr;
  HWND bar_ = nullptr;
  HWND activity_ = nullptr;
  HFONT labelFont_ = nullptr;
  int activityCounter_ = 0;
  bool quit_ = false;
  bool inTimer_ = false;  // the job runs (its transfers serve this window's messages)
  WindowJob job_;
  AgentState* agent_ = nullptr;
  int charset_ = 0;
  int64_t shownAt_ = 0;
};

