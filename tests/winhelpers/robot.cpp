// Test robot: waits for a window of a class, records what a user would see
// of it (title, geometry, the text and bold runs of its text control, the
// buttons), then acts on it the way a user would and waits for the program
// to end.
//
// Usage: robot.exe name=value ...
//   run=CMDLINE     start this program and watch only its windows; the
//                   robot exits with its exit code (9001: no window found,
//                   9002: could not start, 9003: did not end in time)
//   exe=NAME        or watch the windows of any process of this file name
//   class=NAME      window class (default BMsgBox)
//   out=PATH        the record (name=value lines)
//   press=A,B,...   actions, in order:
//                   key:X  alt:X  enter  escape  tab  left  right  up  down
//                   click:I (button I from the left)  close (the Close box)
//                   sleep:MS  waitfile:PATH  autoplay  focus  none
//                   steal (a window of the robot takes the activation)
//   input=post|send post: messages to the window's thread (safe with other
//                   tests on the same display); send: real input through
//                   SendInput after bringing the window to the front
//   font=FACE,SIZE,CHARSET   font the box uses, for the line metrics
//   wait=MS         how long to wait for the window (default 60000)
//   endwait=MS      how long to wait for the program to end (default 60000)
#include <windows.h>
#include <richedit.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "msgbox/MsgBox.h"

namespace {

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.compare(0, name.size() + 1, name + "=") == 0) return a.substr(name.size() + 1);
  }
  return fallback;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

std::string ExeNameOf(DWORD pid) {
  std::string name;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return name;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32First(snap, &entry); ok; ok = Process32Next(snap, &entry)) {
    if (entry.th32ProcessID == pid) {
      name = entry.szExeFile;
      break;
    }
  }
  CloseHandle(snap);
  const size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

struct Search {
  std::string cls;
  DWORD pid = 0;
  std::string exe;
  HWND found = nullptr;
};

BOOL CALLBACK FindProc(HWND window, LPARAM param) {
  Search* s = reinterpret_cast<Search*>(param);
  char cls[256] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (s->cls != cls) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (s->pid != 0 && pid != s->pid) return TRUE;
  if (!s->exe.empty() && Lower(ExeNameOf(pid)) != Lower(s->exe)) return TRUE;
  s->found = window;
  return FALSE;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string TextOf(HWND window) {
  const int length = int(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
  std::vector<char> buffer(size_t(length) + 2, '\0');
  const int n = int(SendMessageA(window, WM_GETTEXT, WPARAM(buffer.size()), LPARAM(buffer.data())));
  return std::string(buffer.data(), n > 0 ? size_t(n) : 0);
}

std::string RectText(const RECT& r) {
  char text[64];
  snprintf(text, sizeof text, "%ld %ld %ld %ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return text;
}

RECT ClientRectIn(HWND child, HWND parent) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Memory in the box's process, for the rich-text messages that carry
// pointers (they are not carried across processes).
class Remote {
 public:
  explicit Remote(DWORD pid) {
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_) memory_ = VirtualAllocEx(process_, nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
  }
  ~Remote() {
    if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool ok() const { return memory_ != nullptr; }
  LPARAM at(size_t offset) const { return LPARAM(static_cast<char*>(memory_) + offset); }
  bool put(size_t offset, const void* data, size_t size) {
    SIZE_T n = 0;
    return WriteProcessMemory(process_, static_cast<char*>(memory_) + offset, data, size, &n) && n == size;
  }
  bool get(size_t offset, void* data, size_t size) {
    SIZE_T n = 0;
    return ReadProcessMemory(process_, static_cast<char*>(memory_) + offset, data, size, &n) && n == size;
  }

 private:
  HANDLE process_ = nullptr;
  void* memory_ = nullptr;
};

// The bold state of a range: 1 all bold, 0 none, -1 mixed.
int BoldState(HWND control, Remote& remote, LONG first, LONG last) {
  CHARRANGE range = {first, last};
  CHARFORMATA format = {};
  format.cbSize = sizeof format;
  remote.put(0, &range, sizeof range);
  remote.put(64, &format, sizeof format);
  SendMessageA(control, EM_EXSETSEL, 0, remote.at(0));
  SendMessageA(control, EM_GETCHARFORMAT, SCF_SELECTION, remote.at(64));
  remote.get(64, &format, sizeof format);
  if (!(format.dwMask & CFM_BOLD)) return -1;
  return (format.dwEffects & CFE_BOLD) ? 1 : 0;
}

// Marks bold characters by halving mixed ranges, so that a long plain text
// costs a few messages, not one per character.
void MarkBold(HWND control, Remote& remote, LONG first, LONG last, std::vector<char>& bold) {
  if (first >= last) return;
  const int state = BoldState(control, remote, first, last);
  if (state >= 0 || last - first == 1) {
    if (state != 0)
      for (LONG i = first; i < last; ++i) bold[size_t(i)] = state == 1 || last - first == 1;
    return;
  }
  const LONG middle = first + (last - first) / 2;
  MarkBold(control, remote, first, middle, bold);
  MarkBold(control, remote, middle, last, bold);
}

// Bold runs as "first-last" pairs (0-based, end exclusive). Line breaks
// report the format of the text before them: they are not counted as bold.
std::string BoldRuns(HWND control, DWORD pid, const std::string& text) {
  Remote remote(pid);
  if (!remote.ok()) return "?";
  const LONG length = LONG(text.size());
  std::vector<char> bold(text.size() + 1, 0);
  MarkBold(control, remote, 0, length, bold);
  std::string runs;
  int start = -1;
  for (LONG i = 0; i <= length; ++i) {
    const bool on = i < length && bold[size_t(i)] && text[size_t(i)] != '\r' && text[size_t(i)] != '\n';
    if (on && start < 0) start = int(i);
    if (!on && start >= 0) {
      runs += (runs.empty() ? "" : ",") + std::to_string(start) + "-" + std::to_string(i);
      start = -1;
    }
  }
  CHARRANGE none = {0, 0};
  remote.put(0, &none, sizeof none);
  SendMessageA(control, EM_EXSETSEL, 0, remote.at(0));
  return runs;
}

std::string Alignment(HWND control, DWORD pid) {
  Remote remote(pid);
  if (!remote.ok()) return "?";
  PARAFORMAT para = {};
  para.cbSize = sizeof para;
  remote.put(0, &para, sizeof para);
  SendMessageA(control, EM_GETPARAFORMAT, 0, remote.at(0));
  remote.get(0, &para, sizeof para);
  return std::to_string(para.wAlignment);
}

struct Children {
  HWND text = nullptr;
  std::vector<HWND> buttons;
};

BOOL CALLBACK ChildProc(HWND child, LPARAM param) {
  Children* c = reinterpret_cast<Children*>(param);
  char cls[64] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (Lower(cls) == "button") {
    c->buttons.push_back(child);
  } else if (!c->text) {
    c->text = child;
  }
  return TRUE;
}

Children ChildrenOf(HWND box) {
  Children c;
  EnumChildWindows(box, ChildProc, LPARAM(&c));
  // Left to right.
  for (size_t i = 0; i < c.buttons.size(); ++i)
    for (size_t j = i + 1; j < c.buttons.size(); ++j) {
      RECT a, b;
      GetWindowRect(c.buttons[i], &a);
      GetWindowRect(c.buttons[j], &b);
      if (b.left < a.left) std::swap(c.buttons[i], c.buttons[j]);
    }
  return c;
}

HWND FocusOf(HWND box) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info);
  return info.hwndFocus;
}

std::string Record(HWND box, DWORD pid, const std::string& font) {
  std::string out;
  auto line = [&](const std::string& name, const std::string& value) { out += name + "=" + value + "\n"; };
  char number[64];
  line("title", TextOf(box));
  RECT r;
  GetWindowRect(box, &r);
  line("window", RectText(r));
  GetClientRect(box, &r);
  line("client", RectText(r));
  snprintf(number, sizeof number, "%08lx", (unsigned long)GetWindowLongA(box, GWL_STYLE));
  line("style", number);
  snprintf(number, sizeof number, "%08lx", (unsigned long)GetWindowLongA(box, GWL_EXSTYLE));
  line("exstyle", number);
  HMENU menu = GetSystemMenu(box, FALSE);
  const UINT state = menu ? GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) : UINT(-1);
  line("closegrey", state == UINT(-1) ? "?" : ((state & MF_GRAYED) ? "1" : "0"));
  snprintf(number, sizeof number, "%d %d %d", GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME),
           GetSystemMetrics(SM_CYCAPTION));
  line("metrics", number);
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  line("workarea", RectText(work));
  HWND owner = GetWindow(box, GW_OWNER);
  line("owner", owner ? (IsWindowEnabled(owner) ? "enabled" : "disabled") : "none");

  const Children c = ChildrenOf(box);
  if (c.text) {
    char cls[64] = {};
    GetClassNameA(c.text, cls, sizeof cls);
    line("control.class", cls);
    line("control.rect", RectText(ClientRectIn(c.text, box)));
    snprintf(number, sizeof number, "%08lx", (unsigned long)GetWindowLongA(c.text, GWL_STYLE));
    line("control.style", number);
    snprintf(number, sizeof number, "%08lx", (unsigned long)GetWindowLongA(c.text, GWL_EXSTYLE));
    line("control.exstyle", number);
    const std::string text = TextOf(c.text);
    line("text", Escape(text));
    const bool rich = Lower(cls) == "richedit" || Lower(cls).find("richedit") == 0;
    line("bold", rich ? BoldRuns(c.text, pid, text) : "");
    line("align", rich ? Alignment(c.text, pid) : "?");

    // Metrics of the box's font, measured here with the same settings.
    std::string face = "Tahoma";
    int size = 8, charSet = 1;
    if (!font.empty()) {
      const size_t a = font.find(','), b = font.find(',', a + 1);
      face = font.substr(0, a);
      size = atoi(font.substr(a + 1, b - a - 1).c_str());
      charSet = atoi(font.substr(b + 1).c_str());
    }
    HDC dc = GetDC(nullptr);
    HFONT f = CreateFontA(-MulDiv(size, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, 0, FALSE, FALSE, FALSE,
                          BYTE(charSet), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_SWISS, face.c_str());
    HGDIOBJ old = SelectObject(dc, f);
    TEXTMETRICA tm = {};
    GetTextMetricsA(dc, &tm);
    snprintf(number, sizeof number, "%ld %ld", tm.tmHeight, tm.tmExternalLeading);
    line("fontmetrics", number);
    std::string extents;
    int count = 0;
    for (const std::string& piece : MsgMeasuredLines(text)) {
      if (++count > 200) break;
      SIZE s = {0, 0};
      if (!piece.empty()) GetTextExtentPoint32A(dc, piece.c_str(), int(piece.size()), &s);
      extents += (extents.empty() ? "" : " ") + std::to_string(s.cx);
    }
    line("extents", extents);
    SelectObject(dc, old);
    DeleteObject(f);
    ReleaseDC(nullptr, dc);
  }
  const HWND focus = FocusOf(box);
  line("buttons", std::to_string(c.buttons.size()));
  for (size_t i = 0; i < c.buttons.size(); ++i) {
    HWND b = c.buttons[i];
    const LONG style = GetWindowLongA(b, GWL_STYLE);
    line("button" + std::to_string(i), TextOf(b) + "|" + RectText(ClientRectIn(b, box)) + "|" +
                                           ((style & 0x0F) == BS_DEFPUSHBUTTON ? "default" : "plain") + "|" +
                                           (b == focus ? "focus" : "-"));
  }
  return out;
}

void WriteFileText(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  FILE* f = fopen(path.c_str(), "ab");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

void SendKey(WORD vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = WORD(MapVirtualKeyA(vk, 0));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

void BringToFront(HWND box) {
  for (int i = 0; i < 20 && GetForegroundWindow() != box; ++i) {
    SetForegroundWindow(box);
    Sleep(50);
  }
}

// Another test's window may have taken the activation: Enter, Tab and the
// arrows act on the focused button, so the box is made active first.
void MakeActive(HWND box) {
  if (ChildrenOf(box).buttons.empty()) {
    SetForegroundWindow(box);
    return;
  }
  for (int i = 0; i < 200; ++i) {
    HWND focus = FocusOf(box);
    if (GetForegroundWindow() == box && focus && GetParent(focus) == box) return;
    SetForegroundWindow(box);
    Sleep(50);
  }
}

void PressKey(HWND box, WORD vk, bool send) {
  if (send) {
    BringToFront(box);
    SendKey(vk, false);
    SendKey(vk, true);
    return;
  }
  MakeActive(box);
  HWND target = FocusOf(box);
  if (!target) target = box;
  const LPARAM scan = LPARAM(MapVirtualKeyA(vk, 0)) << 16;
  PostMessageA(target, WM_KEYDOWN, vk, 1 | scan);
  PostMessageA(target, WM_KEYUP, vk, 1 | scan | (LPARAM(3) << 30));
}

void PressAlt(HWND box, char letter, bool send) {
  const WORD vk = WORD(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
  if (send) {
    BringToFront(box);
    SendKey(VK_MENU, false);
    SendKey(vk, false);
    SendKey(vk, true);
    SendKey(VK_MENU, true);
    return;
  }
  HWND target = FocusOf(box);
  if (!target) target = box;
  PostMessageA(target, WM_SYSCHAR, WPARAM(static_cast<unsigned char>(letter)), 1 | (LPARAM(1) << 29));
}

void Click(HWND button, bool send) {
  RECT r;
  GetWindowRect(button, &r);
  if (send) {
    BringToFront(GetParent(button));
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof in[0]);
    return;
  }
  const LPARAM at = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
  PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageA(button, WM_LBUTTONUP, 0, at);
}

WORD NamedKey(const std::string& name) {
  if (name == "enter") return VK_RETURN;
  if (name == "escape") return VK_ESCAPE;
  if (name == "tab") return VK_TAB;
  if (name == "left") return VK_LEFT;
  if (name == "right") return VK_RIGHT;
  if (name == "up") return VK_UP;
  if (name == "down") return VK_DOWN;
  return 0;
}

std::string Act(HWND box, const std::string& action, bool send) {
  const size_t colon = action.find(':');
  const std::string verb = action.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : action.substr(colon + 1);
  if (verb == "key" && !arg.empty()) {
    PressKey(box, WORD(arg[0] >= 'a' && arg[0] <= 'z' ? arg[0] - 32 : arg[0]), send);
  } else if (verb == "alt" && !arg.empty()) {
    PressAlt(box, arg[0], send);
  } else if (NamedKey(verb) != 0) {
    PressKey(box, NamedKey(verb), send);
  } else if (verb == "click") {
    const Children c = ChildrenOf(box);
    const size_t index = size_t(atoi(arg.c_str()));
    if (index >= c.buttons.size()) return "no-button";
    Click(c.buttons[index], send);
  } else if (verb == "close") {
    PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (verb == "sleep") {
    Sleep(DWORD(atoi(arg.c_str())));
  } else if (verb == "waitfile") {
    for (int i = 0; i < 1200 && GetFileAttributesA(arg.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  } else if (verb == "steal") {  // another window takes the activation for a while
    HWND other = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "robot", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
    for (int i = 0; i < 20 && GetForegroundWindow() != other; ++i) {
      SetForegroundWindow(other);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(50);
    }
    const bool stolen = GetForegroundWindow() == other;
    DestroyWindow(other);
    return std::string("stolen=") + (stolen ? "1" : "0");
  } else if (verb == "autoplay") {
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(box, RegisterWindowMessageA("QueryCancelAutoPlay"), 0, 0, SMTO_ABORTIFHUNG, 10000, &answer);
    return "autoplay=" + std::to_string(answer);
  } else if (verb == "focus") {  // records which button has the focus now
    const Children c = ChildrenOf(box);
    const HWND f = FocusOf(box);
    for (size_t i = 0; i < c.buttons.size(); ++i)
      if (c.buttons[i] == f) return "focus=" + std::to_string(i);
    return "focus=-1";
  } else if (verb != "none") {
    return "unknown";
  }
  // Let the box take the input before the next action.
  Sleep(150);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  Search search;
  search.cls = Arg(argc, argv, "class", "BMsgBox");
  search.exe = Arg(argc, argv, "exe", "");
  const std::string out = Arg(argc, argv, "out", "");
  const std::string command = Arg(argc, argv, "run", "");
  const std::string font = Arg(argc, argv, "font", "");
  const bool send = Arg(argc, argv, "input", "post") == "send";
  const DWORD waitMs = DWORD(atoi(Arg(argc, argv, "wait", "60000").c_str()));
  const DWORD endWaitMs = DWORD(atoi(Arg(argc, argv, "endwait", "60000").c_str()));

  PROCESS_INFORMATION pi = {};
  if (!command.empty()) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      WriteFileText(out, "found=0\nerror=start\n");
      return 9002;
    }
    search.pid = pi.dwProcessId;
  }

  const DWORD start = GetTickCount();
  // Found once placed (the box starts off screen at -100, -100).
  HWND box = nullptr;
  while (GetTickCount() - start < waitMs) {
    search.found = nullptr;
    EnumWindows(FindProc, LPARAM(&search));
    RECT r;
    if (search.found && GetWindowRect(search.found, &r) && r.left != -100 && IsWindowVisible(search.found)) {
      box = search.found;
      break;
    }
    if (pi.hProcess && WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    Sleep(50);
  }
  if (!box) {
    WriteFileText(out, "found=0\n");
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 9001);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    return 9001;
  }
  Sleep(300);  // the buttons and the focus follow the placement
  // What a user sees of the box when it is the active window (other tests
  // may have taken the activation meanwhile).
  if (!send) MakeActive(search.found);
  const DWORD foundAt = GetTickCount();
  DWORD boxPid = 0;
  GetWindowThreadProcessId(box, &boxPid);
  WriteFileText(out, "found=1\n" + Record(box, boxPid, font));

  std::string actions = Arg(argc, argv, "press", "none");
  std::string results;
  for (size_t from = 0; from <= actions.size();) {
    size_t comma = actions.find(',', from);
    if (comma == std::string::npos) comma = actions.size();
    const std::string action = actions.substr(from, comma - from);
    if (!action.empty() && IsWindow(box)) {
      const std::string r = Act(box, action, send);
      if (!r.empty()) results += r + "\n";
    }
    from = comma + 1;
  }
  // When the box is gone, how long it was up.
  while (IsWindow(box) && GetTickCount() - foundAt < endWaitMs) Sleep(20);
  results += "gone=" + std::string(IsWindow(box) ? "0" : "1") + "\n";
  results += "shown_ms=" + std::to_string(GetTickCount() - foundAt) + "\n";

  int code = 0;
  if (pi.hProcess) {
    if (WaitForSingleObject(pi.hProcess, endWaitMs) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 9003);
      results += "exit=timeout\n";
      code = 9003;
    } else {
      DWORD exit = 0;
      GetExitCodeProcess(pi.hProcess, &exit);
      results += "exit=" + std::to_string(exit) + "\n";
      code = int(exit);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  WriteFileText(out, results);
  return code;
}
