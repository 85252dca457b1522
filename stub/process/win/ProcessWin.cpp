/*
 * Finds, lists, waits on, messages and ends processes by the path or file name of their program.
 * Depending on the Windows version and on whether a full path must match, it uses PSAPI, Toolhelp
 * snapshots, tasklist output or window enumeration. PSAPI is loaded once and shared, and each
 * caller gets an empty result when it is missing. Every lookup ends in a pid; FindMainWindow turns
 * that pid into the best-scoring top-level window of the process, and the posting helpers send
 * messages to it. ElevatedProgramIsRunning requires both the administrators' mutex and an elevated
 * process at the given path owning a window of the given class.
 */
#include "process/win/ProcessWin.h"

#include <tlhelp32.h>

#include <vector>

#include "foundation/DelimitedList.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/win/Desktop.h"
#include "foundation/win/SystemLibrary.h"
#include "foundation/win/SystemVersion.h"
#include "foundation/win/ClockAndLocale.h"
#include "process/win/AdminOnlyMutex.h"
#include "process/win/ExecPipeWin.h"

namespace {

// PSAPI, loaded on first use.
using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
using ModuleTextFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);

// ok() is true only when all four functions were found, and every user checks it before calling
// any of them.
struct Psapi {
  EnumProcessesFn enumProcesses = nullptr;
  EnumProcessModulesFn enumModules = nullptr;
  ModuleTextFn fileName = nullptr;
  ModuleTextFn baseName = nullptr;
  bool ok() const { return enumProcesses && enumModules && fileName && baseName; }
};

template <typename T>
T Bind(HMODULE library, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The lambda runs once per process. A missing psapi.dll leaves every pointer null.
const Psapi& PsapiFunctions() {
  static const Psapi functions = [] {
    Psapi p;
    HMODULE library = LoadSystemLibrary("psapi.dll");
    if (!library) return p;
    p.enumProcesses = Bind<EnumProcessesFn>(library, "EnumProcesses");
    p.enumModules = Bind<EnumProcessModulesFn>(library, "EnumProcessModules");
    p.fileName = Bind<ModuleTextFn>(library, "GetModuleFileNameExA");
    p.baseName = Bind<ModuleTextFn>(library, "GetModuleBaseNameA");
    return p;
  }();
  return functions;
}

// A blank path gives "". A result that does not fit the buffer also gives "", because the call
// then returns the size it needs, which is at least sizeof buffer.
std::string ShortPath(const std::string& path) {
  if (Trim(path).empty()) return "";
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : "";
}

// An empty short form becomes kNoShortPath, so the matchers never get an empty short path from
// this function.
std::string SearchShortPath(const std::string& path) {
  const std::string s = ShortPath(path);
  return s.empty() ? std::string(kNoShortPath) : s;
}

// EnumProcesses reports bytes written but not the total, so a full buffer (returned == bytes) may
// hide more ids. The buffer therefore grows 1024 bytes per round. For example, 300 processes fill
// all 1024 bytes on the first round, then 1200 of 2048 on the second, which ends with 300 ids. The
// loop also stops at 4 MiB, and a failed call gives an empty list.
std::vector<DWORD> EnumProcessIds() {
  std::vector<DWORD> ids;
  const Psapi& p = PsapiFunctions();
  if (!p.ok()) return ids;
  for (DWORD bytes = 1024;; bytes += 1024) {
    ids.assign(bytes / sizeof(DWORD), 0);
    DWORD returned = 0;
    if (!p.enumProcesses(ids.data(), bytes, &returned)) return {};
    if (returned != bytes || bytes >= 4 * 1024 * 1024) {
      ids.resize(returned / sizeof(DWORD));
      return ids;
    }
  }
}

struct ModuleNames {
  std::string path;
  std::string base;
};

// A process that cannot be opened or read (protected, or gone meanwhile)
// gives empty names.
ModuleNames NamesOfProcess(DWORD pid, DWORD pathChars) {
  ModuleNames names;
  const Psapi& p = PsapiFunctions();
  if (!p.ok()) return names;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return names;
  HMODULE module = nullptr;
  DWORD needed = 0;
  if (p.enumModules(process, &module, sizeof module, &needed) && module) {
    std::vector<char> buffer(pathChars + 1, '\0');
    DWORD n = p.fileName(process, module, buffer.data(), pathChars);
    names.path.assign(buffer.data(), n < pathChars ? n : pathChars);
    n = p.baseName(process, module, buffer.data(), pathChars);
    names.base.assign(buffer.data(), n < pathChars ? n : pathChars);
  }
  CloseHandle(process);
  return names;
}

// Each process gives its pid and szExeFile. The vector is empty when the snapshot cannot be made.
std::vector<ListedProcess> ProcessSnapshot() {
  std::vector<ListedProcess> entries;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return entries;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32First(snap, &entry); ok; ok = Process32Next(snap, &entry))
    entries.push_back({entry.th32ProcessID, entry.szExeFile});
  CloseHandle(snap);
  return entries;
}

// The path the process reports for its own image (Vista on); before Vista,
// its first module's path. "" when it cannot be asked.
std::string ReportedImagePath(uint32_t pid) {
  using QueryImage = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
  static const QueryImage query = reinterpret_cast<QueryImage>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameA")));
  if (!query) return NamesOfProcess(pid, MAX_PATH).path;
  std::string path;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return path;
  char buffer[32768];
  DWORD n = sizeof buffer;
  if (query(process, 0, buffer, &n)) path.assign(buffer, n);
  CloseHandle(process);
  return path;
}

// By the path each process reports: the snapshot holds bare names on
// Vista and later, so a listed path alone finds nothing there.
uint32_t PidOfProgramAt(const std::string& path) {
  return PidRunningProgram(ProcessSnapshot(), path, ReportedImagePath);
}

// Before Vista there is no split token: an administrator's process is
// elevated, and the class of the question is unknown.
bool ProcessElevated(uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!process) return false;
  HANDLE token = nullptr;
  bool elevated = false;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
      elevated = elevation.TokenIsElevated != 0;
    else
      elevated = GetLastError() == ERROR_INVALID_PARAMETER;
    CloseHandle(token);
  }
  CloseHandle(process);
  return elevated;
}

struct WindowWalk {
  TAnalizer* analizer;
};

// param carries the TAnalizer. Windows of its pid are added, and returning TRUE lets EnumWindows
// visit every top-level window.
BOOL CALLBACK CollectWindowsOfPid(HWND window, LPARAM param) {
  TAnalizer* a = reinterpret_cast<TAnalizer*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == a->Pid()) a->Add(reinterpret_cast<uintptr_t>(window));
  return TRUE;
}

// Appends one '|'-ended field per window to each parallel list, so the i-th entries of pids,
// names, classes and the rest describe the same window. Unless everyWindow is set, a window whose
// process name is already listed is skipped. Returning FALSE stops the walk once the stop pid or
// stop name has been recorded.
BOOL CALLBACK CollectProcessData(HWND window, LPARAM param) {
  TProcessData& d = *reinterpret_cast<TProcessData*>(param);
  DWORD pid = 0;
  const DWORD thread = GetWindowThreadProcessId(window, &pid);
  // Takes a fresh process snapshot for each window.
  const std::string name = ProcessNameOfWindow(window);
  if (!d.everyWindow && DelimitedList::Contains(d.names, name)) return TRUE;
  d.pids += IntToStr(pid) + "|";
  d.names += name + "|";
  d.classes += GetWindowClassName(window) + "|";
  d.handles += IntToStr(int64_t(reinterpret_cast<uintptr_t>(window))) + "|";
  d.threads += IntToStr(thread) + "|";
  d.captions += GetWindowTextOf(window) + "|";
  d.visible += std::string(1, BoolDigit(IsWindowVisible(window) != FALSE)) + "|";
  if (d.stopPid != 0 && pid == d.stopPid) return FALSE;
  if (!d.stopName.empty() && SameTextTrimmed(name, d.stopName)) return FALSE;
  return TRUE;
}

}  // namespace

// Runs tasklist hidden (show state 0) and parses its CSV. The exit code is not checked, so a
// failed run leaves the parser with empty output.
uint32_t FindPidByTasklist(const std::string& path, PickMatch pick) {
  const std::string name = FileNamePart(Unquote(path, StripWhen::Enclosed));
  uint32_t exitCode = 0;
  std::string output, errors;
  RunPiped("tasklist.exe", "/FO csv", 0, exitCode, output, errors, 1);
  return PidFromTasklistCsv(output, name, pick);
}

// The ids are walked from the end of the list. PickMatch::First therefore stops at the match
// latest in the list, while Last keeps the one earliest in it. Processes that cannot be read are
// skipped.
uint32_t FindPidByModules(const std::string& path, PathMatch match, PickMatch pick) {
  const std::string shortPath = SearchShortPath(path);
  const std::vector<DWORD> ids = EnumProcessIds();
  if (ids.empty()) return 0;
  uint32_t found = 0;
  for (size_t k = ids.size(); k-- > 0;) {
    const ModuleNames names = NamesOfProcess(ids[k], 256);
    if (names.path.empty() && names.base.empty()) continue;
    if (ExecutableMatches(path, shortPath, names.path, names.base, ShortPath(names.path), match)) {
      found = ids[k];
      if (pick == PickMatch::First) break;
    }
  }
  return found;
}

// The snapshot is walked in order, so First keeps the earliest match and Last the latest. The
// listed name serves both as path and as file name.
uint32_t FindPidBySnapshot(const std::string& path, PathMatch match, PickMatch pick) {
  if (Trim(path).empty()) return 0;
  const std::string shortPath = SearchShortPath(path);
  uint32_t found = 0;
  for (const ListedProcess& e : ProcessSnapshot()) {
    if (ExecutableMatches(path, shortPath, e.name, FileNamePart(e.name), ShortPath(e.name), match)) {
      found = e.pid;
      if (pick == PickMatch::First) break;
    }
  }
  return found;
}

// With full paths the list may hold full paths (Windows XP): the path is then
// compared as a whole as well, so that exact-path lookups find it there.
uint32_t FindPidInList(const std::string& path, ListedNames names, PickMatch pick) {
  // The short form is taken of the file name alone. The lambda lets PidFromProcessList shorten
  // each candidate itself.
  if (Trim(path).empty()) return 0;
  const std::string name = FileNamePart(path);
  const std::string shortName = SearchShortPath(name);
  const std::string list = ListProcesses(names, Pids::With);
  return PidFromProcessList(list, name, names == ListedNames::FullPaths ? path : std::string(), shortName, pick,
                            [](const std::string& candidate) { return ShortPath(candidate); });
}

namespace {

// A full-path match always goes by the reported image path. Otherwise NT systems search the list
// of file names and the others the snapshot, each keeping the last match.
uint32_t RunningPid(const std::string& path, PathMatch match) {
  const std::string p = Unquote(path, StripWhen::Enclosed);
  if (match == PathMatch::FullPath) return PidOfProgramAt(p);
  return IsWinNT() ? FindPidInList(p, ListedNames::FileNames, PickMatch::Last)
                   : FindPidBySnapshot(p, PathMatch::FileName, PickMatch::Last);
}

// Only there to wake a waiting thread when some window goes: out-of-context
// events come in through its message queue.
void CALLBACK WindowDestroyed(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}

}  // namespace

bool IsProcessRunning(const std::string& path) { return RunningPid(path, PathMatch::FileName) != 0; }

bool IsProcessRunningExact(const std::string& path) { return RunningPid(path, PathMatch::FullPath) != 0; }

// Waits on the process itself; the list is asked again when it ends, for a
// second process of the same file.
void WaitProcessGone(const std::string& path, uint32_t limitMs) {
  // A limit of 0 means one second. ended holds the pid whose wait returned 0, so if the list still
  // shows that pid it is not waited on again but rechecked within 100 ms. The function returns
  // once no process of the name is found or the deadline has passed.
  const int64_t limit = limitMs == 0 ? 1000 : int64_t(limitMs);
  const int64_t deadline = TickMs() + limit;
  uint32_t ended = 0;
  for (;;) {
    const uint32_t pid = RunningPid(path, PathMatch::FileName);
    const int64_t left = deadline - TickMs();
    if (pid == 0 || left < 0) return;
    // A process that cannot be opened, or that is still listed once ended,
    // is looked for again a little later.
    HANDLE process = pid != ended ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
    if (process) {
      if (WaitForObjectsWithMessages(&process, 1, left) == 0) ended = pid;
      CloseHandle(process);
    } else {
      WaitForObjectsWithMessages(nullptr, 0, left < 100 ? left : 100);
    }
  }
}

// Wakes when a window is destroyed anywhere (through the event hook) or a
// process owning such a window ends. The checks every 100 ms remain for a
// window that goes while its process lives on where no event comes: Wine
// sends none to other processes.
void WaitWindowGone(const std::string& windowClass, const std::string& title) {
  const char* caption = title.empty() ? nullptr : title.c_str();
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_DESTROY, nullptr, WindowDestroyed, 0, 0,
                                       WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  const DWORD self = GetCurrentProcessId();
  for (;;) {
    bool any = false;
    std::vector<HANDLE> owners;
    for (HWND window = FindWindowExA(nullptr, nullptr, windowClass.c_str(), caption); window;
         window = FindWindowExA(nullptr, window, windowClass.c_str(), caption)) {
      any = true;
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      // This process is left out, since waiting on itself could never end early.
      HANDLE owner = pid != self && owners.size() < MAXIMUM_WAIT_OBJECTS - 1 ? OpenProcess(SYNCHRONIZE, FALSE, pid)
                                                                             : nullptr;
      if (owner) owners.push_back(owner);
    }
    if (!any) break;
    WaitForObjectsWithMessages(owners.data(), int(owners.size()), 100);
    for (HANDLE owner : owners) CloseHandle(owner);
  }
  if (hook) UnhookWinEvent(hook);
}

// The pid comes from the image path for a full-path match. Otherwise it comes from tasklist on
// Windows 8 and later, from PSAPI modules on other NT systems, and from the snapshot elsewhere.
// The analyser then scores that process's top-level windows and returns the best one, or null when
// no pid is found.
HWND FindMainWindow(const std::string& path, PathMatch match, PickMatch pick) {
  uint32_t pid = 0;
  if (match == PathMatch::FullPath) {
    pid = PidOfProgramAt(path);
  } else if (IsWin8OrLater()) {
    pid = FindPidByTasklist(path, pick);
  } else if (IsWinNT()) {
    pid = FindPidByModules(path, match, pick);
  } else {
    // The snapshot search gets the opposite pick: First becomes Last, and Last becomes First.
    pid = FindPidBySnapshot(path, match, pick == PickMatch::First ? PickMatch::Last : PickMatch::First);
  }
  if (pid == 0) return nullptr;
  TAnalizer analizer;
  analizer.Clear();
  analizer.SetPid(pid);
  EnumWindows(CollectWindowsOfPid, reinterpret_cast<LPARAM>(&analizer));
  std::vector<TAnalizer::Facts> facts;
  // Facts are pushed in the analyser's window order, so facts[i] describes Window(i) for
  // ScoreWindows.
  for (int i = 0; i < analizer.Count(); ++i) {
    HWND w = reinterpret_cast<HWND>(analizer.Window(i));
    TAnalizer::Facts f;
    f.topOwner = reinterpret_cast<uintptr_t>(GetTopOwner(w));
    f.hasText = GetWindowTextLengthA(w) > 0;
    f.visible = IsWindowVisible(w) != FALSE;
    facts.push_back(f);
  }
  analizer.ScoreWindows(facts);
  return reinterpret_cast<HWND>(analizer.Best());
}

// PostMessageA's result is not checked, so true means only that a window was found.
bool PostToMainWindow(const std::string& path, PathMatch match, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = FindMainWindow(path, match, PickMatch::First);
  if (!window) return false;
  PostMessageA(window, message, wParam, lParam);
  return true;
}

// A window counts only when its process reports the same image path and runs elevated. Windows of
// this class that belong to any other process are passed over.
bool ElevatedProgramHasWindow(const std::string& windowClass, const std::string& path) {
  for (HWND window = FindWindowExA(nullptr, nullptr, windowClass.c_str(), nullptr); window;
       window = FindWindowExA(nullptr, window, windowClass.c_str(), nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != 0 && SameName(ReportedImagePath(pid), path) && ProcessElevated(pid)) return true;
  }
  return false;
}

// The mutex is checked first, and windows are enumerated only when a trusted mutex exists.
bool ElevatedProgramIsRunning(const std::string& mutexName, const std::string& windowClass, const std::string& path) {
  return TrustedAdminMutexExists(mutexName) && ElevatedProgramHasWindow(windowClass, path);
}

// The wait, when asked for, always looks up processes by file name whatever match is given. The
// result says only whether the message was posted.
bool CloseProcessWindow(const std::string& path, PathMatch match, uint32_t waitMs) {
  const bool posted = PostToMainWindow(path, match, WM_CLOSE, 15, 255);
  if (waitMs > 0) WaitProcessGone(path, waitMs);
  return posted;
}

bool QuitProcessWindow(const std::string& path, PathMatch match) {
  return PostToMainWindow(path, match, WM_QUIT, 15, 255);
}

// Chooses the pid the same way as RunningPid, but on the path exactly as given, without unquoting.
bool TerminateByName(const std::string& path, PathMatch match) {
  const uint32_t pid = match == PathMatch::FullPath ? PidOfProgramAt(path)
                       : IsWinNT()                  ? FindPidInList(path, ListedNames::FileNames, PickMatch::Last)
                                                    : FindPidBySnapshot(path, PathMatch::FileName, PickMatch::Last);
  if (pid == 0) return false;
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (!process) return false;
  const bool ok = TerminateProcess(process, 0) != FALSE;
  CloseHandle(process);
  return ok;
}

// When IsWinXP holds, processes are listed by id through PSAPI. Otherwise the list holds the
// processes owning top-level windows.
std::string ListProcesses(ListedNames names, Pids pids) {
  return IsWinXP() ? ListProcessesByIds(names, pids) : ListWindowProcesses(pids);
}

// A single call with room for 1025 ids, and the list starts with '|'. Each name comes from
// SpecialProcessName when it knows the id, and otherwise from the first module's path, cut to the
// file name when FileNames is asked for.
std::string ListProcessesByIds(ListedNames names, Pids pids) {
  std::string list = "|";
  const Psapi& p = PsapiFunctions();
  if (!p.ok()) return list;
  std::vector<DWORD> ids(1025, 0);
  DWORD returned = 0;
  if (!p.enumProcesses(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &returned)) return list;
  ids.resize(returned / sizeof(DWORD));
  const uint32_t osFlag = GetOSFlag();
  for (DWORD id : ids) {
    std::string name = SpecialProcessName(id, osFlag);
    if (name.empty()) {
      name = NamesOfProcess(id, 260).path;
      if (names == ListedNames::FileNames) name = FileNamePart(name);
    }
    list += ProcessListItem(name, id, pids);
  }
  return list;
}

void FillProcessData(TProcessData& data) { EnumWindows(CollectProcessData, reinterpret_cast<LPARAM>(&data)); }

// Without pids the result is the names list alone. With pids, JoinPairs combines the two parallel
// lists.
std::string ListWindowProcesses(Pids pids) {
  TProcessData data;
  FillProcessData(data);
  return pids == Pids::With ? DelimitedList::JoinPairs(data.names, data.pids) : data.names;
}

// Takes a fresh snapshot and returns the name of the entry with the window's pid, or "" once that
// process is gone.
std::string ProcessNameOfWindow(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  for (const ListedProcess& e : ProcessSnapshot())
    if (e.pid == pid) return e.name;
  return "";
}
