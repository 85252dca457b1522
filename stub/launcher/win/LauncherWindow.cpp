#include "launcher/win/LauncherWindow.h"

#include <commctrl.h>

#include "net/win/InetHTTPWin.h"
#include "net/win/UpdateSettingsWin.h"

#include "autoupdate/AgentState.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/LinkedWindow.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/StubParams.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/UtilsWin.h"
#include "foundation/win/Win64.h"
#include "launcher/AgentCommands.h"
#include "launcher/LauncherLayout.h"
#include "msgbox/win/BMsgBoxWin.h"
#include "package/win/StubSetupWin.h"

namespace {

HWND g_main = nullptr;
HWND g_label = nullptr;
HWND g_bar = nullptr;
HWND g_activity = nullptr;
HFONT g_labelFont = nullptr;
int g_activityCounter = 0;
bool g_quit = false;
WindowJob g_job;
int g_charset = 0;

// The agent commands go to the update settings accessors.
class SettingsFiles : public AgentSettings {
 public:
  int64_t VersionOriginal() override { return ::VersionOriginal(); }
  int64_t VersionNew() override { return ::VersionNew(); }
  int64_t ProbeSecondsInterval() override { return ::ProbeSecondsInterval(); }
  int64_t ReAskSecondsInterval() override { return ::ReAskSecondsInterval(); }
  int64_t ProbeSecondsLast() override { return ::ProbeSecondsLast(); }
  int64_t ReAskSecondsLast() override { return ::ReAskSecondsLast(); }
  void WriteProbeSecondsInterval(int64_t value) override { ::WriteProbeSecondsInterval(value); }
  void WriteReAskSecondsInterval(int64_t value) override { ::WriteReAskSecondsInterval(value); }
  void WriteProbeSecondsLast(int64_t value) override { ::WriteProbeSecondsLast(value); }
  void WriteReAskSecondsLast(int64_t value) override { ::WriteReAskSecondsLast(value); }
};

// Long enough to be seen, even when the work behind it takes no time.
constexpr int64_t kMinimumDisplayMs = 1000;

class LauncherProgress : public SetupWindow {
 public:
  HWND Handle() override { return g_main; }
  void SetLabel(const std::string& text, const std::string& face, int charset, int size) override {
    ::SetLabel(text, face, charset, size);
  }
  void Show(bool visible) override {
    if (!g_main) return;
    if (visible && !IsWindowVisible(g_main)) shownAt_ = TickMs();
    ShowWindow(g_main, visible ? SW_SHOW : SW_HIDE);
  }
  void WaitUntilSeen() override {
    if (!g_main || !IsWindowVisible(g_main)) return;
    const int64_t left = shownAt_ + kMinimumDisplayMs - TickMs();
    if (left > 0) WaitForObjectsWithMessages(nullptr, 0, left);
  }
  void ShowActivityBar() override {
    if (g_activity) ShowWindow(g_activity, SW_SHOW);
  }
  void Restart(int range) override { ProgressRestart(range); }
  void Step() override { ProgressStep(); }
  void Advance(int steps) override { ProgressAdvance(steps); }

 private:
  int64_t shownAt_ = 0;
};

LauncherProgress g_progress;

HWND Child(const char* cls, DWORD style, const LauncherRect& r, HWND parent) {
  return CreateWindowExA(0, cls, "", WS_CHILD | style, r.x, r.y, r.width, r.height, parent, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

void OnCreate(HWND window) {
  g_label = Child("STATIC", WS_VISIBLE, LabelRect(g_charset), window);
  g_bar = Child(PROGRESS_CLASSA, WS_VISIBLE, ProgressRect(), window);
  g_activity = Child(PROGRESS_CLASSA, 0, ActivityRect(g_charset), window);
  SetTimer(window, 1, g_job.tickMs, nullptr);
  g_labelFont = CreateFontA(-11, 0, 0, 0, 0, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma");
  SendMessageA(g_label, WM_SETFONT, WPARAM(g_labelFont), TRUE);
}

void OnPaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MainIcon");
  if (icon) DrawIcon(dc, 18, 20, icon);
  EndPaint(window, &paint);
}

LRESULT CALLBACK LauncherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const UINT autoPlay = GetAutoPlayMessage();
  if (autoPlay != 0 && message == autoPlay) return 1;
  switch (message) {
    case WM_CREATE:
      OnCreate(window);
      break;
    case WM_PAINT:
      OnPaint(window);
      return 0;
    case WM_CLOSE:
      if (!CloseMainWindow()) return 0;
      break;
    case WM_DESTROY:
      WriteTrace("- wm_Destroy -");
      DestroyMainWindow();
      break;
    case WM_QUIT:
      WriteTrace("- wm_Quit -");
      DestroyMainWindow();
      break;
    case WM_TIMER:
      if (g_job.onTimer) g_job.onTimer(window);
      break;
    case wm_ShutDown:
      WriteTrace(PidText() + " wm_ShutDown " + IntToStr(int64_t(wParam)));
      Agent().shutdownCountdown = int32_t(wParam);
      break;
    case wm_LocalMsg:
      WriteTrace(PidText() + " wm_LocalMsg " + IntToStr(int64_t(wParam)) + ", " + IntToStr(int64_t(lParam)));
      Agent().linkedWindow = uintptr_t(wParam);
      Agent().linkedMessage = uint32_t(lParam);
      NotifyLinkedWindow(kNotifyLinkedWindow, LPARAM(window));
      NotifyLinkedWindow(kNotifyLinkedMessage, LPARAM(wm_AgentMsg));
      break;
    case wm_AgentMsg: {
      WriteTrace(PidText() + " wm_AgentMsg " + IntToStr(int64_t(wParam)) + ", " + IntToStr(int64_t(lParam)));
      SettingsFiles settings;
      return RunAgentCommand(uint32_t(wParam), intptr_t(lParam), Agent(), settings);
    }
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void AgentDefaultTick(HWND) {
  AgentState& state = Agent();
  if (state.shutdownCountdown == 0) PostQuitMessage(0);
  if (state.shutdownCountdown >= 0) --state.shutdownCountdown;
}

HWND MainWindow() { return g_main; }


void SetLabel(const std::string& text, const std::string& face, int charset, int size) {
  if (!g_label) return;
  const bool rtl = IsRightToLeftCharset(charset);
  SetWindowLongA(g_label, GWL_EXSTYLE, rtl ? WS_EX_RTLREADING : 0);
  SetWindowLongA(g_label, GWL_STYLE, WS_CHILD | WS_VISIBLE | (rtl ? SS_RIGHT : 0));
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  HFONT font = CreateFontA(-MulDiv(size, dpi, 72), 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, BYTE(charset),
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str());
  SendMessageA(g_label, WM_SETFONT, WPARAM(font), TRUE);
  if (g_labelFont) DeleteObject(g_labelFont);
  g_labelFont = font;
  SetWindowTextA(g_label, text.c_str());
}

void ProgressRestart(int range) {
  if (g_bar) {
    SendMessageA(g_bar, PBM_SETRANGE32, 0, range);
    SendMessageA(g_bar, PBM_SETPOS, 0, 0);
    SendMessageA(g_bar, PBM_SETSTEP, 1, 0);
  }
  if (g_activity) {
    SendMessageA(g_activity, PBM_SETRANGE32, 0, 5);
    SendMessageA(g_activity, PBM_SETPOS, 0, 0);
    SendMessageA(g_activity, PBM_SETSTEP, 1, 0);
  }
}

void ProgressStep() { ProgressAdvance(1); }

void ProgressAdvance(int steps) {
  if (g_bar) SendMessageA(g_bar, PBM_DELTAPOS, WPARAM(steps), 0);
  g_activityCounter = NextActivity(g_activityCounter);
  if (g_activity) SendMessageA(g_activity, PBM_SETPOS, WPARAM(g_activityCounter), 0);
}

bool CloseMainWindow() {
  AgentLog(".. CloseMainWindow() - Start");
  bool result = true;
  if (!DownloadCancelled()) {
    SetDownloadCancel(true);
    result = false;
  }
  AgentLog(".. CloseMainWindow() - End");
  return result;
}

void DestroyMainWindow() {
  AgentLog(".. DestroyMainWindow() - Start");
  SetDownloadCancel(true);
  RemoveExtractionDirectory();
  PostQuitMessage(0);
  g_quit = true;
  AgentLog(".. DestroyMainWindow() - End");
}

void LauncherWinMain(const std::string& windowClass, const TGFileInfo& program, const WindowJob& job) {
  g_job = job;
  g_charset = program.Charset();
  const int64_t sleep = GetParamInt("SleepX", -1);
  if (sleep >= 0) Agent().autoUpdateTimerCount = -int32_t(sleep);
  InitCommonControls();
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA cls = {};
  cls.style = CS_DBLCLKS;
  cls.lpfnWndProc = LauncherProc;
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
  g_main = CreateWindowExA(0, windowClass.c_str(), title.c_str(), WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, x, y,
                           kLauncherWidth, kLauncherHeight, nullptr, nullptr, instance, nullptr);
  SetMsgBoxFont(program.FontName(), program.FontSize(), program.Charset());
  if (g_main) {
    ShowWindow(g_main, SW_HIDE);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      if (g_quit) break;
    }
  }
  KillTimer(g_main, 1);
  SetDownloadCancel(true);
  UnbindWinInet();
  NotifyLinkedWindow(kNotifyLoopEnded, 0);
}

SetupWindow& LauncherSetupWindow() { return g_progress; }
