// The program's own file and folders, the system folders, the user, the
// computer, rights and the last error's text.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/Files.h"

// Our names, not the system's A/W macros.
#undef GetUserName
#undef GetComputerName

// The program's own file: its full path, or its name without folder and
// extension ("Stub").
std::string GetExePath();
std::string GetExeBaseName();
std::string GetExeDir(Backslash backslash);
std::string GetWindowsDir(Backslash backslash);
std::string GetSystemDir(Backslash backslash);
std::string GetTempDir(Backslash backslash);

std::string GetUserName();
std::string GetComputerName();
std::string GetAccountDomain(const std::string& account);
std::string GetUserDomain();
std::string GetLastErrorText();

// True when the process acts with the administrators' rights (elevated, or
// an administrator where there is no elevation).
bool IsElevated();

// True when the environment variable "DVX" is "947".
bool IsDeveloperMode();
