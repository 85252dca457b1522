// The system's version and name, the owner and organisation it was
// registered to (kept beside the version), and the version texts of files.
// Facts that cannot change while the process runs are computed once.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/OSName.h"

// The system's version record (148 bytes), corrected by the kernel
// library's version when the report may be capped.
const OSVERSIONINFOA& GetOSVersionInfo();
OSNameInfo GetOSName();
DWORD GetOSFlag();
bool IsWinNT();
bool IsWinXP();
bool IsWin8OrLater();
bool IsServer();

// Version texts (four numbers joined by dots); an empty path is the program
// itself. width > 1 or parts < 4 normalises with VersionText.
std::string GetExeVersion(const std::string& path, int width = 1, int parts = 4);
std::string GetProductVersion(const std::string& path, int width = 1, int parts = 4);
std::string GetKernelVersion();

// From the system's version key; the owner defaults to the user.
std::string GetRegisteredOwner();
std::string GetRegisteredOrganization();
