/*
 * Starts a program and returns only its process handle, closing the thread handle at once;
 * WaitForExit then waits on that handle while messages are served.
 */
#include "process/win/ProgramRun.h"

#include "foundation/Trace.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/ClockAndLocale.h"

HANDLE RunProgram(const std::string& command, int show, const std::string& application,
                  const std::string& workingFolder) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = WORD(show);
  PROCESS_INFORMATION info = {};
  // CreateProcessA takes a writable command-line buffer, so a copy is passed instead of the
  // caller's const string.
  std::string line = command;
  if (!CreateProcessA(application.empty() ? nullptr : application.c_str(), &line[0], nullptr, nullptr, FALSE, 0,
                      nullptr, workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info)) {
    WriteTraceWithPid(" RunProgram failed: " + GetLastErrorText());
    return nullptr;
  }
  // Only the process handle leaves this function, so the caller owns it and must close it.
  CloseHandle(info.hThread);
  return info.hProcess;
}

void WaitForExit(HANDLE process) {
  if (process) WaitForObjectsWithMessages(&process, 1, -1);
}
