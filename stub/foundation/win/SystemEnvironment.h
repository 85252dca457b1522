// The program's own file and folders, the system folders, the user, the
// computer, rights and the last error's text.
#pragma once
#include <windows.h>

#include <string>

// Our names, not the system's A/W macros.
#undef GetUserName
#undef GetComputerName

std::string GetExeName(bool nameOnly);
std::string GetExeDir(bool addBackslash);
std::string GetWindowsDir(bool addBackslash);
std::string GetSystemDir(bool addBackslash);
std::string GetTempDir(bool addBackslash);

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
