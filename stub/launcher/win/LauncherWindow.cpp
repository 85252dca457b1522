/*
 * Runs the launcher window. Run registers the class, creates a hidden window centred in the work
 * area and pumps messages, and Procedure routes each message through the handle to its
 * LauncherWindow. The WindowJob's timer callback does the setup or agent work, while shutdown,
 * linked-window and agent-command messages act on the shared AgentState. Close and session end
 * cancel transfers before the window goes, and OnDestroy's quit_ ends the loop.
 */
#include "launcher/win/LauncherWindow.h"

#include <commctrl.h>

#include "net/win/HttpClientWin.h"

#include "autoupdate/AgentState.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/InstalledReleaseFile.h"
#include "autoupdate/win/LinkedWindow.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/Desktop.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SwitchesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/ClockAndLocale.h"
#include "launcher/AgentCommands.h"
#include "launcher/LauncherLayout.h"
#include "msgbox/win/MsgBoxWin.h"

namespace {

// The agent commands read and write the installation's .original file and
// learn the offered version from the agent.
class InstalledSettings : public AgentSettings {
 public:
  // Keeps a reference to the state, so it must not outlive it; each getter calls file_.Read()
  // again and caches nothing.
  explicit InstalledSettings(const AgentState& state) : state_(state), file_(state.installedFilePath) {}
  int64_t VersionOriginal() override { return file_.Read().Version(); }
  int64_t VersionNew() override { return state_.offeredVersion; }
  int64_t ProbeSecondsInterval() override { return file_.Read().ProbeInterval(); }
  int64_t ReAskSecondsInterval() override { return file_.Read().ReAskInterval(); }
  int64_t ProbeSecondsLast() override { return file_.Read().ProbeLast(); }
  int64_t ReAskSecondsLast() override { return file_.Read().ReAskLast(); }
  void WriteProbeSecondsInterval(int64_t value) override { file_.WriteProbeSecondsInterval(value); }
  void WriteReAskSecondsInterval(int64_t value) override { file_.WriteReAskSecondsInterval(value); }
  void WriteProbeSecondsLast(int64_t value) override { file_.WriteProbeSecondsLast(value); }
  void WriteReAskSecondsLast(int64_t value) override { file_.WriteReAskSecondsLast(value); }

 private:
  const AgentState& state_;
  InstalledReleaseFile file_;
};

// Long enough to be seen, even when the work behind it takes no time.
constexpr int64_t kMinimumDisplayMs = 1000;
constexpr UINT_PTR kTimerId = 1;

HWND Child(const char* cls, DWORD style, const LauncherRect& r, HWND parent) {
  return CreateWindowExA(0, cls, "", WS_CHILD | style, r.x, r.y, r.width, r.height, parent, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

}  // namespace

LauncherWindow::~LauncherWindow() {
  // Clears the window's pointer to this object only if it still points here, so a later message
  // finds no object and gets default handling.
  if (main_ && FromHandle(main_) == this) SetWindowLongPtrA(main_, GWLP_USERDATA, 0);
}

LauncherWindow* LauncherWindow::FromHandle(HWND window) {
  // Comparing the window procedure makes any window of another class give nullptr, even when its
  // user data is set.
  if (!window || GetWindowLongPtrA(window, GWLP_WNDPROC) != LONG_PTR(&Procedure)) return nullptr;
  return reinterpret_cast<LauncherWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT CALLBACK LauncherWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE carries the creation parameter that Run sets to this object; storing it here lets
  // WM_CREATE and later messages reach the object.
  if (message == WM_NCCREATE) {
    auto* created = static_cast<LauncherWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    created->main_ = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, LONG_PTR(created));
  }
  // The autoplay message, when one is registered, is answered with 1 before any object lookup.
  const UINT autoPlay = GetAutoPlayMessage();
  if (autoPlay != 0 && message == autoPlay) return 1;
  LauncherWindow* self = FromHandle(window);
  if (!self) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      self->OnCreate();
      break;
    case WM_PAINT:
      self->OnPaint();
      return 0;
    case WM_CLOSE:
      // Returning 0 skips DefWindowProcA and keeps the window; when OnClose agrees, default
      // handling destroys it.
      if (!self->OnClose()) return 0;
      break;
    case WM_DESTROY:
      WriteTrace("- wm_Destroy -");
      self->OnDestroy();
      break;
    case WM_TIMER:
      self->OnTimer();
      break;
    case WM_QUERYENDSESSION:
      self->OnQueryEndSession();
      return TRUE;
    case WM_ENDSESSION:
      self->OnEndSession(wParam != FALSE);
      return 0;
    case wm_ShutDown:
      self->OnShutDown(wParam);
      break;
    case wm_LocalMsg:
      self->OnLinkedWindow(wParam, lParam);
      break;
    case wm_AgentMsg:
      return self->OnAgentCommand(wParam, lParam);
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void LauncherWindow::OnCreate() {
  label_ = Child("STATIC", WS_VISIBLE, LabelRect(charset_), main_);
  bar_ = Child(PROGRESS_CLASSA, WS_VISIBLE, ProgressRect(), main_);
  activity_ = Child(PROGRESS_CLASSA, 0, ActivityRect(charset_), main_);
  SetTimer(main_, kTimerId, job_.tickMs, nullptr);
  labelFont_ = CreateFontA(-11, 0, 0, 0, 0, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma");
  SendMessageA(label_, WM_SETFONT, WPARAM(labelFont_), TRUE);
}

void LauncherWindow::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(main_, &paint);
  RECT client;
  GetClientRect(main_, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MainIcon");
  if (icon) DrawIcon(dc, 18, 20, icon);
  EndPaint(main_, &paint);
}

// The first close only cancels a running download; the window stays.
bool LauncherWindow::OnClose() {
  AgentLog(".. CloseMainWindow() - Start");
  bool result = true;
  if (!DownloadCancelled()) {
    CancelDownloads();
    result = false;
  }
  AgentLog(".. CloseMainWindow() - End");
  return result;
}

void LauncherWindow::OnDestroy() {
  AgentLog(kLogMainWindowDestroying);
  // Transfers stop first, then the job's hook runs, then the loop is told to quit. quit_ ends
  // Run's loop right after this dispatch, before WM_QUIT is read.
  CancelDownloads();
  if (job_.onDestroy) job_.onDestroy();
  PostQuitMessage(0);
  quit_ = true;
  AgentLog(kLogMainWindowDestroyed);
}

void LauncherWindow::OnTimer() {
  // With once set, the timer dies before the job runs, so a job that pumps messages during its
  // transfers is not entered again by the next tick.
  if (job_.once) KillTimer(main_, kTimerId);
  // inTimer_ tells OnEndSession a job is on the stack, so destroying the window must wait until
  // the job returns here.
  inTimer_ = true;
  if (job_.onTimer) job_.onTimer(main_);
  inTimer_ = false;
  // The session ended while the job ran: it has unwound, the window goes.
  if (agent_ && agent_->sessionEnding) DestroyWindow(main_);
}

// The session may end: nothing is stopped yet, as another program may
// still refuse and the session go on.
void LauncherWindow::OnQueryEndSession() {
  AgentLog(kLogSessionEnding + std::string("asked"));
}

// The session ends: a transfer is cancelled, its partial file and the
// record of it stay for the next start, and the window goes once the job
// under way (if any) has unwound, so the program ends by its own way out.
void LauncherWindow::OnEndSession(bool ending) {
  AgentLog(kLogSessionEnding + std::string(ending ? "now" : "cancelled"));
  if (!ending || !agent_) return;
  agent_->sessionEnding = true;
  CancelDownloads();
  // Inside a job only the flag is set, and OnTimer destroys the window once the job has returned;
  // otherwise the window goes now.
  if (!inTimer_) DestroyWindow(main_);
}

void LauncherWindow::OnShutDown(WPARAM countdown) {
  WriteTraceWithPid(kTraceShutDownMessage + IntToStr(int64_t(countdown)));
  if (agent_) agent_->shutdownCountdown = int32_t(countdown);
}

void LauncherWindow::OnLinkedWindow(WPARAM linkedWindow, LPARAM linkedMessage) {
  WriteTraceWithPid(kTraceLocalMessage + IntToStr(int64_t(linkedWindow)) + ", " +
             IntToStr(int64_t(linkedMessage)));
  if (!agent_) return;
  // The stored window and message are updated first, then NotifyLinkedWindow is given this
  // window's handle and the wm_AgentMsg number for it to send commands with.
  agent_->linkedWindow = uintptr_t(linkedWindow);
  agent_->linkedMessage = uint32_t(linkedMessage);
  NotifyLinkedWindow(*agent_, kNotifyLinkedWindow, LPARAM(main_));
  NotifyLinkedWindow(*agent_, kNotifyLinkedMessage, LPARAM(wm_AgentMsg));
}

LRESULT LauncherWindow::OnAgentCommand(WPARAM command, LPARAM argument) {
  WriteTraceWithPid(kTraceAgentMessage + IntToStr(int64_t(command)) + ", " + IntToStr(int64_t(argument)));
  if (!agent_) return 0;
  InstalledSettings settings(*agent_);
  return RunAgentCommand(uint32_t(command), intptr_t(argument), *agent_, settings);
}

void LauncherWindow::SetLabel(const std::string& text, const std::string& face, int charset, int size) {
  if (!label_) return;
  const bool rtl = IsRightToLeftCharset(charset);
  // Both styles are rewritten in full, so a later left-to-right label loses WS_EX_RTLREADING and
  // SS_RIGHT again.
  SetWindowLongA(label_, GWL_EXSTYLE, rtl ? WS_EX_RTLREADING : 0);
  SetWindowLongA(label_, GWL_STYLE, WS_CHILD | WS_VISIBLE | (rtl ? SS_RIGHT : 0));
  HDC dc = GetDC(nullptr);
  // Size is in points at the screen's vertical dpi, or 96 without a screen DC. At 96 dpi size 8
  // gives -MulDiv(8, 96, 72) = -11, the height OnCreate uses.
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  HFONT font = CreateFontA(-MulDiv(size, dpi, 72), 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, BYTE(charset),
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str());
  SendMessageA(label_, WM_SETFONT, WPARAM(font), TRUE);
  // The label gets the new font before the old one is deleted, so it never holds a deleted font.
  if (labelFont_) DeleteObject(labelFont_);
  labelFont_ = font;
  SetWindowTextA(label_, text.c_str());
}

void LauncherWindow::Show(bool visible) {
  if (!main_) return;
  // The time is taken only on a change from hidden to visible, so showing it again does not
  // restart the minimum display time.
  if (visible && !IsWindowVisible(main_)) shownAt_ = TickMs();
  ShowWindow(main_, visible ? SW_SHOW : SW_HIDE);
}

void LauncherWindow::WaitUntilSeen() {
  if (!main_ || !IsWindowVisible(main_)) return;
  // Waits out the rest of the second while still handling messages: shown 300 ms ago, it waits 700
  // ms.
  const int64_t left = shownAt_ + kMinimumDisplayMs - TickMs();
  if (left > 0) WaitForObjectsWithMessages(nullptr, 0, left);
}

void LauncherWindow::ShowActivityBar() {
  if (activity_) ShowWindow(activity_, SW_SHOW);
}

void LauncherWindow::Restart(int range) {
  if (bar_) {
    SendMessageA(bar_, PBM_SETRANGE32, 0, range);
    SendMessageA(bar_, PBM_SETPOS, 0, 0);
    SendMessageA(bar_, PBM_SETSTEP, 1, 0);
  }
  if (activity_) {
    // The activity bar always gets 0 to 5, the values NextActivity cycles through.
    SendMessageA(activity_, PBM_SETRANGE32, 0, 5);
    SendMessageA(activity_, PBM_SETPOS, 0, 0);
    SendMessageA(activity_, PBM_SETSTEP, 1, 0);
  }
}

void LauncherWindow::Advance(int steps) {
  if (bar_) SendMessageA(bar_, PBM_DELTAPOS, WPARAM(steps), 0);
  activityCounter_ = NextActivity(activityCounter_);
  // The activity bar moves one place for each call, whatever the value of steps.
  if (activity_) SendMessageA(activity_, PBM_SETPOS, WPARAM(activityCounter_), 0);
}

void LauncherWindow::Run(const std::string& windowClass, const PackageDescriptor& program, const WindowJob& job,
                         AgentState& agent) {
  job_ = job;
  agent_ = &agent;
  charset_ = program.Charset();
  const int64_t sleep = GetParamInt("SleepX", -1);
  // /SleepX=N, when N is not negative, sets the agent's timer count to -N.
  if (sleep >= 0) agent.autoUpdateTimerCount = -int32_t(sleep);
  InitCommonControls();
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA cls = {};
  cls.style = CS_DBLCLKS;
  cls.lpfnWndProc = Procedure;
  cls.hInstance = instance;
  cls.hIcon = LoadIconA(instance, "MainIcon");
  cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  cls.lpszClassName = windowClass.c_str();
  RegisterClassA(&cls);
  int x = 0, y = 0;
  RECT work;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
    work.left = work.top = 0;
    work.right = GetSystemMetrics(SM_CXSCREEN);
    work.bottom = GetSystemMetrics(SM_CYSCREEN);
  }
  CenteredPosition(work.left, work.top, work.right - work.left, work.bottom - work.top, x, y);
  const std::string title = program.LangString("s0", "Brelok Installation Suite");
  // Passing this is what Procedure picks up at WM_NCCREATE; OnCreate runs inside this call.
  main_ = CreateWindowExA(0, windowClass.c_str(), title.c_str(), WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, x, y,
                          kLauncherWidth, kLauncherHeight, nullptr, nullptr, instance, this);
  SetMsgBoxFont(program.FontName(), program.FontSize(), program.Charset());
  if (!main_) AgentLog(kLogMainWindowNotMade + GetLastErrorText());
  if (main_) {
    ShowWindow(main_, SW_HIDE);
    MSG msg;
    // GetMessageA gives 0 on WM_QUIT and -1 on error, and both end the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      if (quit_) break;
    }
  }
  // These run whether or not the window was made. Last, the linked window is told the loop has
  // ended.
  KillTimer(main_, kTimerId);
  CancelDownloads();
  UnbindWinInet();
  NotifyLinkedWindow(agent, kNotifyLoopEnded, 0);
}
