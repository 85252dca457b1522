// The user's and the all-users' special folders: the shell's answer first,
// then folder names built from the Windows directory when the shell cannot
// answer. The chains are decided here over a system interface; the Windows
// layer (paths/win/ShellDir.h) supplies the system.
#pragma once
#include <string>

#include "foundation/Files.h"

enum class ShellFolder {
  WindowsDir, WindowsProfileDir, DocumentsAndSettingsDir, UserDir, AllUsersDir,
  UserLocalAppDataDir, UserAppDataDir, AllUsersAppDataDir, MyDocumentsDir, AllUsersDocumentsDir,
  UserStartMenuDir, AllUsersStartMenuDir, UserStartProgramMenuDir, AllUsersStartProgramMenuDir,
  UserDesktopDir, AllUsersDesktopDir,
};

// Folder codes of the shell.
constexpr int kCsidlPrograms = 2, kCsidlPersonal = 5, kCsidlStartMenu = 11, kCsidlDesktopDirectory = 16,
              kCsidlCommonStartMenu = 22, kCsidlCommonPrograms = 23, kCsidlCommonDesktopDirectory = 25,
              kCsidlAppData = 0x1A, kCsidlLocalAppData = 0x1C, kCsidlCommonAppData = 0x23,
              kCsidlCommonDocuments = 0x2E;

class ShellFolderSystem {
 public:
  virtual std::string WindowsDir() = 0;  // without trailing backslash
  virtual std::string RegisteredOwner() = 0;
  // "" when the function is missing or fails.
  virtual std::string SpecialFolderPath(int csidl) = 0;
  virtual std::string FolderPath(int csidl) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;

 protected:
  ~ShellFolderSystem() = default;
};

std::string ShellFolderPath(ShellFolder which, Backslash backslash, ShellFolderSystem& system);
