/*
 * Resolves this system's shell folders. Each public folder function passes one ShellFolder value
 * to ShellFolderPath, which runs against whatever ShellFolderSystem g_system points at. By default
 * that is RealShellFolders, whose methods forward to the Windows directory, the registered owner,
 * the two shell query functions and a directory check. SetShellFolderSystem swaps that system in
 * tests, and nullptr puts the real one back. The two query functions look up their shell entries
 * once, keep the result in a function-local static, and answer "" when the entry is missing or the
 * call fails.
 */
#include "paths/win/ShellDir.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemVersion.h"
#include "foundation/win/SystemLibrary.h"

#include <windows.h>


namespace {

using SpecialFolderPathFn = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
using FolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);

// Or-ed into the folder id in FolderPathQuery, so the call creates the folder when it does not
// exist yet.
constexpr int kCsidlFlagCreate = 0x8000;
// Asks for the folder's current path rather than its default one.
constexpr DWORD kShgfpTypeCurrent = 0;
// Size of both output buffers. The last byte is forced to 0 after each call, so the returned
// string always ends inside the buffer.
constexpr size_t kShellBufferSize = 1025;

class RealShellFolders : public ShellFolderSystem {
 public:
  std::string WindowsDir() override { return GetWindowsDir(Backslash::Without); }
  std::string RegisteredOwner() override { return GetRegisteredOwner(); }
  std::string SpecialFolderPath(int csidl) override { return SpecialFolderQuery(csidl); }
  std::string FolderPath(int csidl) override { return FolderPathQuery(csidl); }
  bool DirectoryExists(const std::string& path) override { return ::DirectoryExists(path); }
};

// g_system starts at g_real, so the folder functions work with no setup.
RealShellFolders g_real;
ShellFolderSystem* g_system = &g_real;

std::string Folder(ShellFolder which, Backslash backslash) { return ShellFolderPath(which, backslash, *g_system); }

}  // namespace

std::string SpecialFolderQuery(int csidl) {
  // The lookup runs once per process. A missing library or entry stays missing for the rest of the
  // run, and every later call then returns "".
  static const auto fn = SystemProc<SpecialFolderPathFn>("shell32.dll", "SHGetSpecialFolderPathA");
  if (!fn) return "";
  char buffer[kShellBufferSize] = {0};
  // FALSE: this query never creates the folder, unlike FolderPathQuery.
  if (!fn(nullptr, buffer, csidl, FALSE)) return "";
  buffer[kShellBufferSize - 1] = 0;
  return buffer;
}

std::string FolderPathQuery(int csidl) {
  static const auto fn = SystemProc<FolderPathFn>("SHFolder.dll", "SHGetFolderPathA");
  if (!fn) return "";
  char buffer[kShellBufferSize] = {0};
  // Only a result of 0 (S_OK) counts as success. Any other HRESULT, even a non-failing one, gives
  // "".
  if (fn(nullptr, csidl | kCsidlFlagCreate, nullptr, kShgfpTypeCurrent, buffer) != 0) return "";
  buffer[kShellBufferSize - 1] = 0;
  return buffer;
}

ShellFolderSystem& SystemShellFolders() { return *g_system; }
// nullptr falls back to g_real, so g_system is never left null.
void SetShellFolderSystem(ShellFolderSystem* system) { g_system = system ? system : &g_real; }

std::string WindowsDir(Backslash backslash) { return Folder(ShellFolder::WindowsDir, backslash); }
std::string WindowsProfileDir(Backslash backslash) { return Folder(ShellFolder::WindowsProfileDir, backslash); }
std::string DocumentsAndSettingsDir(Backslash backslash) {
  return Folder(ShellFolder::DocumentsAndSettingsDir, backslash);
}
std::string UserDir(Backslash backslash) { return Folder(ShellFolder::UserDir, backslash); }
std::string AllUsersDir(Backslash backslash) { return Folder(ShellFolder::AllUsersDir, backslash); }
std::string UserLocalAppDataDir(Backslash backslash) { return Folder(ShellFolder::UserLocalAppDataDir, backslash); }
std::string UserAppDataDir(Backslash backslash) { return Folder(ShellFolder::UserAppDataDir, backslash); }
std::string AllUsersAppDataDir(Backslash backslash) { return Folder(ShellFolder::AllUsersAppDataDir, backslash); }
std::string MyDocumentsDir(Backslash backslash) { return Folder(ShellFolder::MyDocumentsDir, backslash); }
std::string AllUsersDocumentsDir(Backslash backslash) { return Folder(ShellFolder::AllUsersDocumentsDir, backslash); }
std::string UserStartMenuDir(Backslash backslash) { return Folder(ShellFolder::UserStartMenuDir, backslash); }
std::string AllUsersStartMenuDir(Backslash backslash) { return Folder(ShellFolder::AllUsersStartMenuDir, backslash); }
std::string UserStartProgramMenuDir(Backslash backslash) {
  return Folder(ShellFolder::UserStartProgramMenuDir, backslash);
}
std::string AllUsersStartProgramMenuDir(Backslash backslash) {
  return Folder(ShellFolder::AllUsersStartProgramMenuDir, backslash);
}
std::string UserDesktopDir(Backslash backslash) { return Folder(ShellFolder::UserDesktopDir, backslash); }
std::string AllUsersDesktopDir(Backslash backslash) { return Folder(ShellFolder::AllUsersDesktopDir, backslash); }
