// Starting a program and waiting for its end while the thread's window
// messages go on being served.
#pragma once
#include <windows.h>

#include <string>

// Starts command with the show state; nullptr (and a trace line) when it
// could not start. application, when given, names the program file, so that
// an unquoted path with spaces in the command line cannot start another
// program ("C:\Program.exe" for "C:\Program Files\..."); workingFolder, when
// given, is the folder the program starts in (else the caller's).
HANDLE RunProgram(const std::string& command, int show, const std::string& application = "",
                  const std::string& workingFolder = "");
// Waits for the process to end, serving messages; nothing for nullptr.
void WaitForExit(HANDLE process);
