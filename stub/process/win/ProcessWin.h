// Finding, closing and terminating the processes of an executable, picking
// their main windows, and listing processes (Process, ProcessViewer).
// Paths may be full paths or bare file names; exact-path compares full paths
// only. The method follows the system: tasklist from Windows 8 on, the
// process-status functions on other NT systems, the ToolHelp snapshot on
// Windows 9x.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "process/ProcessViewer.h"

// The four pid finders, also for direct use.
uint32_t FindPidByTasklist(const std::string& path, PickMatch pick);
uint32_t FindPidByModules(const std::string& path, PathMatch match, PickMatch pick);
uint32_t FindPidBySnapshot(const std::string& path, PathMatch match, PickMatch pick);
uint32_t FindPidInList(const std::string& path, ListedNames names, PickMatch pick);

bool IsProcessRunning(const std::string& path);
// The same by full path: a program of the same name elsewhere does not count.
bool IsProcessRunningExact(const std::string& path);
// limitMs 0 means 1000; at least one check.
void WaitProcessGone(const std::string& path, uint32_t limitMs);
// No time limit; an empty title matches any title.
void WaitWindowGone(const std::string& windowClass, const std::string& title);
// pick goes to the finder of this system; the Windows 9x snapshot takes the
// other match.
HWND FindMainWindow(const std::string& path, PathMatch match, PickMatch pick);
bool PostToMainWindow(const std::string& path, PathMatch match, UINT message, WPARAM wParam, LPARAM lParam);
bool CloseProcessWindow(const std::string& path, PathMatch match, uint32_t waitMs);
bool QuitProcessWindow(const std::string& path, PathMatch match);
bool TerminateByName(const std::string& path, PathMatch match);

// Whether some window of the class belongs to a process of the program at
// path that runs elevated: a window of that class made by anyone else
// proves nothing.
bool ElevatedProgramHasWindow(const std::string& windowClass, const std::string& path);
// Whether the elevated program at path runs: its window as above and the
// mutex only an administrator can have made (see AdminOnlyMutex.h).
bool ElevatedProgramIsRunning(const std::string& mutexName, const std::string& windowClass, const std::string& path);

// A delimited list of names (name=pid with pids).
std::string ListProcesses(ListedNames names, Pids pids);
std::string ListProcessesByIds(ListedNames names, Pids pids);
std::string ListWindowProcesses(Pids pids);

// The window walk behind ListWindowProcesses: one entry per executable (or
// per window with everyWindow), seven parallel lists.
struct TProcessData {
  bool everyWindow = false;
  std::string stopName;
  uint32_t stopPid = 0;
  std::string pids = "|", names = "|", classes = "|", handles = "|", threads = "|", captions = "|", visible = "|";
};
void FillProcessData(TProcessData& data);
// The executable text of the snapshot entry of the window's process.
std::string ProcessNameOfWindow(HWND window);
