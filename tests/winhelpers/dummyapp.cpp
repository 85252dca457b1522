// A stand-in for the application that the agent updates: a main window with
// owned dialogs, and a configurable answer to WM_CLOSE and WM_QUIT.
// Usage: dummyapp.exe name=value ...
//   close=close|ignore|ask  (ask: a Yes/No message box decides)
//   quit=quit|ignore        dialogs=N (owned, titled, visible; default 2)
//   nowindow=1              no window at all
//   hidden=1                main window not shown
//   life=MS                 ends by itself after this long (default 120000)
//   log=PATH                one line per event: "close W L", "quit W L", "end"
// Exit code: 0 after a close, 5 after a quit, 6 at the end of its life.
// Window title: the first line of <this program>.title beside it, when there
// is one (the update demo's application, which shows no dialogs unless
// asked), else "Dummy Application".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/win/StartUp.h"
#include "msgbox/win/MsgBoxWin.h"

namespace {

std::string g_close = "close";
std::string g_log;

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.compare(0, name.size() + 1, name + "=") == 0) return a.substr(name.size() + 1);
  }
  return fallback;
}

void Log(const std::string& line) {
  if (g_log.empty()) return;
  FILE* f = fopen(g_log.c_str(), "ab");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      Log("close " + std::to_string(wParam) + " " + std::to_string(lParam));
      if (g_close == "ignore") return 0;
      if (g_close == "ask" && !AskMsgYesNo(MsgCaptionStyle::Title, "Close the dummy application?", "", 0, 1, ""))
        return 0;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      // The title in the window too, for screenshots (there is no window
      // manager to draw the caption).
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      char title[256] = {};
      GetWindowTextA(window, title, sizeof title);
      RECT client;
      GetClientRect(window, &client);
      DrawTextA(dc, title, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(window, &paint);
      return 0;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The title file's first line, or "" without one.
std::string TitleFileLine() {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string title;
  FILE* f = fopen((std::string(path) + ".title").c_str(), "rb");
  if (!f) return title;
  char line[256] = {};
  if (fgets(line, sizeof line, f)) {
    title = line;
    title.erase(title.find_last_not_of("\r\n") + 1);
  }
  fclose(f);
  return title;
}

}  // namespace

int main(int argc, char** argv) {
  StartUp();  // as the program starts
  g_close = Arg(argc, argv, "close", "close");
  g_log = Arg(argc, argv, "log", "");
  const bool ignoreQuit = Arg(argc, argv, "quit", "quit") == "ignore";
  const DWORD life = DWORD(atoi(Arg(argc, argv, "life", "120000").c_str()));
  const DWORD start = GetTickCount();
  if (Arg(argc, argv, "nowindow", "0") == "1") {
    Sleep(life);
    Log("end");
    return 6;
  }
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA cls = {};
  cls.lpfnWndProc = MainProc;
  cls.hInstance = instance;
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.lpszClassName = "BrelokDummyMain";
  RegisterClassA(&cls);
  cls.lpfnWndProc = DefWindowProcA;
  cls.lpszClassName = "BrelokDummyDialog";
  RegisterClassA(&cls);
  const bool hidden = Arg(argc, argv, "hidden", "0") == "1";
  const std::string windowTitle = TitleFileLine();
  HWND main = CreateWindowExA(0, "BrelokDummyMain", windowTitle.empty() ? "Dummy Application" : windowTitle.c_str(),
                              WS_OVERLAPPEDWINDOW, 60, 60, 400, 300, nullptr,
                              nullptr, instance, nullptr);
  if (!hidden) {
    ShowWindow(main, SW_SHOWNOACTIVATE);
    UpdateWindow(main);
  }
  const int dialogs = atoi(Arg(argc, argv, "dialogs", windowTitle.empty() ? "2" : "0").c_str());
  for (int i = 0; i < dialogs; ++i) {
    const std::string title = "Dummy Dialog " + std::to_string(i + 1);
    CreateWindowExA(0, "BrelokDummyDialog", title.c_str(), WS_POPUP | WS_CAPTION | WS_VISIBLE, 100 + 30 * i,
                    100 + 30 * i, 200, 120, main, nullptr, instance, nullptr);
  }
  SetTimer(main, 1, 100, nullptr);
  int code = 0;
  for (;;) {
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      if (msg.wParam != 0 || msg.lParam != 0) Log("quit " + std::to_string(msg.wParam) + " " + std::to_string(msg.lParam));
      if (msg.wParam == 15 && ignoreQuit) continue;
      code = msg.wParam == 15 ? 5 : 0;
      break;
    }
    if (got == -1) break;
    if (msg.message == WM_TIMER && msg.hwnd == main && GetTickCount() - start > life) {
      Log("end");
      return 6;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return code;
}
