#include "paths/win/ShellDir.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemVersion.h"
#include "foundation/win/SystemLibrary.h"

#include <windows.h>


namespace {

using SpecialFolderPathFn = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
using FolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);

constexpr int kCsidlFlagCreate = 0x8000;
constexpr DWORD kShgfpTypeCurrent = 0;
constexpr size_t kShellBufferSize = 1025;

class RealShellFolders : public ShellFolderSystem {
 public:
  std::string WindowsDir() override { return GetWindowsDir(false); }
  std::string RegisteredOwner() override { return GetRegisteredOwner(); }
  std::string SpecialFolderPath(int csidl) override { return SpecialFolderQuery(csidl); }
  std::string FolderPath(int csidl) override { return FolderPathQuery(csidl); }
  bool DirectoryExists(const std::string& path) override { return ::DirectoryExists(path); }
};

RealShellFolders g_real;
ShellFolderSystem* g_system = &g_real;

std::string Folder(ShellFolder which, bool addBackslash) { return ShellFolderPath(which, addBackslash, *g_system); }

}  // namespace

std::string SpecialFolderQuery(int csidl) {
  static const auto fn = SystemProc<SpecialFolderPathFn>("shell32.dll", "SHGetSpecialFolderPathA");
  if (!fn) return "";
  char buffer[kShellBufferSize] = {0};
  if (!fn(nullptr, buffer, csidl, FALSE)) return "";
  buffer[kShellBufferSize - 1] = 0;
  return buffer;
}

std::string FolderPathQuery(int csidl) {
  static const auto fn = SystemProc<FolderPathFn>("SHFolder.dll", "SHGetFolderPathA");
  if (!fn) return "";
  char buffer[kShellBufferSize] = {0};
  if (fn(nullptr, csidl | kCsidlFlagCreate, nullptr, kShgfpTypeCurrent, buffer) != 0) return "";
  buffer[kShellBufferSize - 1] = 0;
  return buffer;
}

ShellFolderSystem& SystemShellFolders() { return *g_system; }
void SetShellFolderSystem(ShellFolderSystem* system) { g_system = system ? system : &g_real; }

std::string WindowsDir(bool add) { return Folder(ShellFolder::WindowsDir, add); }
std::string WindowsProfileDir(bool add) { return Folder(ShellFolder::WindowsProfileDir, add); }
std::string DocumentsAndSettingsDir(bool add) { return Folder(ShellFolder::DocumentsAndSettingsDir, add); }
std::string UserDir(bool add) { return Folder(ShellFolder::UserDir, add); }
std::string AllUsersDir(bool add) { return Folder(ShellFolder::AllUsersDir, add); }
std::string UserLocalAppDataDir(bool add) { return Folder(ShellFolder::UserLocalAppDataDir, add); }
std::string UserAppDataDir(bool add) { return Folder(ShellFolder::UserAppDataDir, add); }
std::string AllUsersAppDataDir(bool add) { return Folder(ShellFolder::AllUsersAppDataDir, add); }
std::string MyDocumentsDir(bool add) { return Folder(ShellFolder::MyDocumentsDir, add); }
std::string AllUsersDocumentsDir(bool add) { return Folder(ShellFolder::AllUsersDocumentsDir, add); }
std::string UserStartMenuDir(bool add) { return Folder(ShellFolder::UserStartMenuDir, add); }
std::string AllUsersStartMenuDir(bool add) { return Folder(ShellFolder::AllUsersStartMenuDir, add); }
std::string UserStartProgramMenuDir(bool add) { return Folder(ShellFolder::UserStartProgramMenuDir, add); }
std::string AllUsersStartProgramMenuDir(bool add) { return Folder(ShellFolder::AllUsersStartProgramMenuDir, add); }
std::string UserDesktopDir(bool add) { return Folder(ShellFolder::UserDesktopDir, add); }
std::string AllUsersDesktopDir(bool add) { return Folder(ShellFolder::AllUsersDesktopDir, add); }
