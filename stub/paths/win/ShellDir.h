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

std::string WindowsDir(bool addBackslash);
std::string WindowsProfileDir(bool addBackslash);
std::string DocumentsAndSettingsDir(bool addBackslash);
std::string UserDir(bool addBackslash);
std::string AllUsersDir(bool addBackslash);
std::string UserLocalAppDataDir(bool addBackslash);
std::string UserAppDataDir(bool addBackslash);
std::string AllUsersAppDataDir(bool addBackslash);
std::string MyDocumentsDir(bool addBackslash);
std::string AllUsersDocumentsDir(bool addBackslash);
std::string UserStartMenuDir(bool addBackslash);
std::string AllUsersStartMenuDir(bool addBackslash);
std::string UserStartProgramMenuDir(bool addBackslash);
std::string AllUsersStartProgramMenuDir(bool addBackslash);
std::string UserDesktopDir(bool addBackslash);
std::string AllUsersDesktopDir(bool addBackslash);
