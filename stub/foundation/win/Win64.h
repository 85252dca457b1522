// What the program asks of the system about itself and its surroundings.
// Facts that cannot change while the process runs are computed once.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/OSName.h"
#include "foundation/win/SystemLibrary.h"

// Our names, not the system's A/W macros.
#undef GetUserName
#undef GetComputerName

// The system's version record (148 bytes), corrected by the kernel
// library's version when the report may be capped.
const OSVERSIONINFOA& GetOSVersionInfo();
OSNameInfo GetOSName();
DWORD GetOSFlag();
bool IsWinNT();
bool IsWinXP();
bool IsWin8OrLater();
bool IsWindows64();
bool IsServer();

// Version texts (four numbers joined by dots); an empty path is the program
// itself. width > 1 or parts < 4 normalises with VersionText.
std::string GetExeVersion(const std::string& path, int width = 1, int parts = 4);
std::string GetProductVersion(const std::string& path, int width = 1, int parts = 4);
std::string GetKernelVersion();

std::string GetExeName(bool nameOnly);
std::string GetExeDir(bool addBackslash);
std::string GetWindowsDir(bool addBackslash);
std::string GetSystemDir(bool addBackslash);
std::string GetTempDir(bool addBackslash);

std::string GetUserName();
std::string GetComputerName();
std::string GetRegisteredOwner();
std::string GetRegisteredOrganization();
std::string GetAccountDomain(const std::string& account);
std::string GetUserDomain();
std::string GetLastErrorText();

// True when the process acts with the administrators' rights (elevated, or
// an administrator where there is no elevation).
bool IsElevated();

// True when the environment variable "DVX" is "947".
bool IsDeveloperMode();

int GetScreenDpiY();
int PointsToPixels(int points);
void CenterInWorkArea(int width, int height, int& x, int& y);
HWND GetTopOwner(HWND window);
std::string GetWindowClassName(HWND window);
std::string GetWindowTextOf(HWND window);

bool ShellOpen(const std::string& file, const std::string& parameters, int showState);
void SetAutoPlaySuppression(bool on);
UINT GetAutoPlayMessage();
