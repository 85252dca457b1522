// Shows one message box through the program's own message box entries and
// exits with what the entry returned (the result code, or 1/0 for the
// questions and 0 for the notices).
// Usage: msgboxshow.exe [name=value ...]
//   entry=run|show|error|attention|yesno|okcancel   (default show)
//   mode=N  flags=N  timeout=MS  charset=N  caption=T  buttons=LIST
//   text=T  textfile=PATH (raw bytes)  font=FACE,SIZE,CHARSET
//   owner=1       first open a visible window that is active when the box
//                 is asked for; afterwards "owner-enabled=0|1" is appended to
//                 the log
//   quitafter=MS  post WM_QUIT to the thread while the box is up
//   log=PATH      append "result=N" (and the owner line) to PATH
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/win/FilesWin.h"
#include "foundation/win/StartUp.h"
#include "msgbox/win/MsgBoxWin.h"

namespace {

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.compare(0, name.size() + 1, name + "=") == 0) return a.substr(name.size() + 1);
  }
  return fallback;
}

long Num(int argc, char** argv, const std::string& name, long fallback) {
  const std::string v = Arg(argc, argv, name, "");
  return v.empty() ? fallback : strtol(v.c_str(), nullptr, 0);
}


void Log(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  FILE* f = fopen(path.c_str(), "ab");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

void CALLBACK PostQuit(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  PostQuitMessage(77);
}

}  // namespace

int main(int argc, char** argv) {
  StartUp();  // as the program starts
  const std::string entry = Arg(argc, argv, "entry", "show");
  // mode: 0 heading, 1 title, 2 title with Close greyed.
  const long mode = Num(argc, argv, "mode", 1);
  const MsgBoxDisplay display(mode == 0   ? MsgCaptionStyle::Heading
                              : mode == 2 ? MsgCaptionStyle::TitleCloseGreyed
                                          : MsgCaptionStyle::Title);
  const uint32_t flags = uint32_t(Num(argc, argv, "flags", 0));
  const uint32_t timeout = uint32_t(Num(argc, argv, "timeout", 0));
  const int32_t charSet = int32_t(Num(argc, argv, "charset", 1));
  const std::string caption = Arg(argc, argv, "caption", "");
  const std::string buttons = Arg(argc, argv, "buttons", "");
  const std::string log = Arg(argc, argv, "log", "");
  std::string text = Arg(argc, argv, "text", "");
  const std::string textFile = Arg(argc, argv, "textfile", "");
  if (!textFile.empty()) text = ReadFilePart(textFile, 0, Whitespace::Keep, 0);

  const std::string font = Arg(argc, argv, "font", "");
  if (!font.empty()) {
    const size_t a = font.find(','), b = font.find(',', a + 1);
    SetMsgBoxFont(font.substr(0, a), atoi(font.substr(a + 1, b - a - 1).c_str()), atoi(font.substr(b + 1).c_str()));
  }

  HWND owner = nullptr;
  if (Num(argc, argv, "owner", 0) == 1) {
    owner = CreateWindowExA(0, "STATIC", "Message box owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 200,
                            nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    SetActiveWindow(owner);
    SetForegroundWindow(owner);
  }
  const long quitAfter = Num(argc, argv, "quitafter", 0);
  if (quitAfter > 0) SetTimer(nullptr, 0, UINT(quitAfter), PostQuit);

  int result = 0;
  if (entry == "run") {
    result = RunMsgBox(owner, text, caption, timeout, flags, buttons);
  } else if (entry == "show") {
    result = ShowMsgBox(display, text, caption, timeout, flags, charSet, buttons);
  } else if (entry == "error") {
    ShowMsgError(display, text, caption, charSet, buttons);
  } else if (entry == "attention") {
    ShowMsgAttention(display, text, caption, timeout, charSet, buttons);
  } else if (entry == "yesno") {
    result = AskMsgYesNo(display, text, caption, timeout, charSet, buttons) ? 1 : 0;
  } else if (entry == "okcancel") {
    result = AskMsgOkCancel(display, text, caption, charSet, buttons) ? 1 : 0;
  } else {
    return 100;
  }
  Log(log, "result=" + std::to_string(result));
  if (owner) Log(log, std::string("owner-enabled=") + (IsWindowEnabled(owner) ? "1" : "0"));
  if (quitAfter > 0) {
    MSG msg;
    Log(log, std::string("quit-kept=") + (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) ? "1" : "0"));
  }
  ReleaseMsgBox();
  return result;
}
