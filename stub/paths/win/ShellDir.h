// The shell folders of this system (see paths/ShellFolders.h). The shell's
// two folder functions are looked up by name at run time; when either is
// missing the fallbacks answer.
#pragma once
#include <string>

#include "paths/ShellFolders.h"

// "SHGetSpecialFolderPathA" of shell32.dll / "SHGetFolderPathA" of
// SHFolder.dll; "" when missing or failing.
std::string SpecialFolderQuery(int csidl);
std::string FolderPathQuery(int csidl);

// The system the chains run on. Tests may replace it (nullptr restores).
ShellFolderSystem& SystemShellFolders();
void SetShellFolderSystem(ShellFolderSystem* system);

std::string WindowsDir(Backslash backslash);
std::string WindowsProfileDir(Backslash backslash);
std::string DocumentsAndSettingsDir(Backslash backslash);
std::string UserDir(Backslash backslash);
std::string AllUsersDir(Backslash backslash);
std::string UserLocalAppDataDir(Backslash backslash);
std::string UserAppDataDir(Backslash backslash);
std::string AllUsersAppDataDir(Backslash backslash);
std::string MyDocumentsDir(Backslash backslash);
std::string AllUsersDocumentsDir(Backslash backslash);
std::string UserStartMenuDir(Backslash backslash);
std::string AllUsersStartMenuDir(Backslash backslash);
std::string UserStartProgramMenuDir(Backslash backslash);
std::string AllUsersStartProgramMenuDir(Backslash backslash);
std::string UserDesktopDir(Backslash backslash);
std::string AllUsersDesktopDir(Backslash backslash);
