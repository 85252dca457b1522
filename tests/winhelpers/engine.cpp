// Stand-in setup engine: the program a test package names as its launch
// entry. It reads engine.cfg (name=value lines) from its own folder, records
// what it sees, acts as configured and exits with the configured code.
//
//   record=PATH      where the record goes (name=value lines, appended)
//   copyto=DIR       copy every file of its folder tree there first (times kept)
//   consume=1        delete the engine atom named by /TH_ID=
//   dialog_ms=N      start a copy of itself that shows a window of the dialog
//                    class for N ms, then writes PATH.dialog-closed ("closed"
//                    and closed_us, the clock as it destroys the window)
//   exit=N           exit code (default 0)
//   wait_ms=N        first record "waiting=1" and wait N ms (an engine that
//                    takes its time, for a starter killed meanwhile)
//   kill_starter=1   terminate the process that started it, once it
//                    installed and just before it exits (a starter killed
//                    between the engine's end and its own next step)
//
// Record: cmdline, cwd, exe, show (the show mode the starter asked for),
// atom (1 when the engine atom exists at start), launcher (1 when a window of
// the starter's class exists, 2 when it is also visible), started_us and
// ending_us (the performance counter in microseconds at entry and just before
// the exit, comparable across processes).
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

long long ClockUs() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return (long long)(double(counter.QuadPart) * 1e6 / double(frequency.QuadPart));
}

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\') + 1); }

std::string ReadText(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

std::string Setting(const std::string& config, const std::string& name) {
  size_t at = 0;
  while (at < config.size()) {
    size_t end = config.find('\n', at);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    at = end + 1;
  }
  return std::string();
}

// Value of "/NAME=" on the command line, up to the next space.
std::string Switch(const std::string& commandLine, const std::string& name) {
  const size_t at = commandLine.find("/" + name + "=");
  if (at == std::string::npos) return std::string();
  const size_t start = at + name.size() + 2;
  if (start < commandLine.size() && commandLine[start] == '"') {
    const size_t close = commandLine.find('"', start + 1);
    return commandLine.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
  }
  const size_t end = commandLine.find(' ', start);
  return commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void Append(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  FILE* f = fopen(path.c_str(), "ab");
  if (!f) return;
  fprintf(f, "%s\r\n", line.c_str());
  fclose(f);
}

void CopyTree(const std::string& from, const std::string& to) {
  CreateDirectoryA(to.c_str(), nullptr);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((from + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CopyTree(from + name + "\\", to + name + "\\");
    } else {
      CopyFileA((from + name).c_str(), (to + name).c_str(), FALSE);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// The process that started this one, by the system's process list.
void TerminateStarter() {
  const DWORD self = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  HANDLE starter = parent ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent) : nullptr;
  if (!starter) return;
  TerminateProcess(starter, 99);
  WaitForSingleObject(starter, 10000);
  CloseHandle(starter);
}

int ShowDialog(const std::string& windowClass, int ms, const std::string& marker) {
  WNDCLASSA cls = {};
  cls.lpfnWndProc = DefWindowProcA;
  cls.hInstance = GetModuleHandleA(nullptr);
  cls.lpszClassName = windowClass.c_str();
  RegisterClassA(&cls);
  HWND window = CreateWindowExA(0, windowClass.c_str(), "Engine dialog", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                nullptr, nullptr, cls.hInstance, nullptr);
  const DWORD until = GetTickCount() + DWORD(ms);
  MSG msg;
  while (GetTickCount() < until) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(20);
  }
  Append(marker, "closed");
  Append(marker, "closed_us=" + std::to_string(ClockUs()));
  DestroyWindow(window);
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const long long started = ClockUs();
  const std::string commandLine = GetCommandLineA();
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  // The dialog copy: /dialogchild CLASS MS MARKER
  const size_t child = commandLine.find("/dialogchild ");
  if (child != std::string::npos) {
    char cls[256] = {}, marker[MAX_PATH] = {};
    int ms = 0;
    if (sscanf(commandLine.c_str() + child + 13, "%255s %d %259[^\n]", cls, &ms, marker) >= 2)
      return ShowDialog(cls, ms, marker);
    return 1;
  }
  const std::string config = ReadText(Folder(exe) + "engine.cfg");
  const std::string record = Setting(config, "record");
  const std::string tag = Switch(commandLine, "TH_ID");
  char cwd[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, cwd);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  const std::string atomName = "QzggBzltkzByqcQfjuhUqKvpvqb" + tag;
  const ATOM atom = GlobalFindAtomA(atomName.c_str());
  const std::string origin = Switch(commandLine, "OriginExe");
  HWND launcher = origin.empty() ? nullptr : FindWindowA(origin.c_str(), nullptr);

  const int waitMs = atoi(Setting(config, "wait_ms").c_str());
  if (waitMs > 0) {
    Append(record, "waiting=1");
    Sleep(DWORD(waitMs));
  }
  const std::string copyTo = Setting(config, "copyto");
  if (!copyTo.empty()) CopyTree(Folder(exe), copyTo.back() == '\\' ? copyTo : copyTo + "\\");

  Append(record, "cmdline=" + commandLine);
  Append(record, std::string("cwd=") + cwd);
  Append(record, std::string("exe=") + exe);
  Append(record, "show=" + std::to_string((startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1));
  Append(record, std::string("atom=") + (atom ? "1" : "0"));
  Append(record, "launcher=" + std::to_string(launcher ? (IsWindowVisible(launcher) ? 2 : 1) : 0));
  Append(record, "started_us=" + std::to_string(started));

  if (Setting(config, "consume") == "1" && atom) GlobalDeleteAtom(atom);
  const int dialogMs = atoi(Setting(config, "dialog_ms").c_str());
  if (dialogMs > 0) {
    std::string line = std::string("\"") + exe + "\" /dialogchild .SDialog_Class_Name." + tag + " " +
                       std::to_string(dialogMs) + " " + record + ".dialog-closed";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      // Return only once the window is up, so that the starter sees it.
      const std::string cls = ".SDialog_Class_Name." + tag;
      for (int i = 0; i < 200 && !FindWindowA(cls.c_str(), nullptr); ++i) Sleep(50);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  Append(record, "done=1");
  if (Setting(config, "kill_starter") == "1") {
    TerminateStarter();
    Append(record, "starter_killed=1");
  }
  const int code = atoi(Setting(config, "exit").c_str());
  Append(record, "ending_us=" + std::to_string(ClockUs()));
  return code;
}
