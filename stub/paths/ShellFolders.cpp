/*
 * Resolves each special folder by taking a first candidate, usually the shell's answer, and then
 * trying a list of fallback builders until a candidate exists on disk. Most fallbacks resolve
 * another folder first, such as the profile, user or all-users folder, so a miss near the root
 * changes many results. Nothing is cached, and each call asks the system again. ShellFolderPath is
 * the only entry point and the only place the trailing backslash is set; the internal recursion
 * always works on paths without one.
 */
#include "paths/ShellFolders.h"

#include <vector>

#include "foundation/Files.h"
#include "paths/Macros.h"

namespace {

using Source = std::string (*)(ShellFolderSystem&);

// Recursive resolution of a base folder, without the backslash, so that callers append "\\" and a
// tail exactly once.
std::string Plain(ShellFolder which, ShellFolderSystem& system) {
  return ShellFolderPath(which, Backslash::Without, system);
}

bool Exists(ShellFolderSystem& system, const std::string& path) {
  // An empty candidate counts as missing without asking the system, so an empty shell answer goes
  // straight to the fallbacks.
  return !path.empty() && system.DirectoryExists(path);
}

// First source, then fallbacks; the last one is taken without a test.
std::string Chain(ShellFolderSystem& system, std::string first, const std::vector<Source>& fallbacks) {
  std::string result = std::move(first);
  // The first candidate is tested before any fallback runs, and each fallback runs only when every
  // earlier result is missing. The loop ends when the fallbacks run out, so the last one is
  // returned even if it does not exist; with no fallbacks, the first candidate is returned
  // untested. Example for UserStartMenuDir with nothing on disk: the shell gives "", which misses,
  // then "C:\\WINDOWS\\Start Menu" built from UserDir misses, and the all-users builder's result
  // is returned.
  for (size_t i = 0; i < fallbacks.size() && !Exists(system, result); ++i) result = fallbacks[i](system);
  return result;
}

std::string ParentIfExists(ShellFolderSystem& system, const std::string& path) {
  // Steps up one level only when the path itself exists; a missing or empty path comes back
  // unchanged and is left for Chain to test. DocumentsAndSettingsDir applies it twice:
  // "C:\\Users\\Ann\\Documents" gives "C:\\Users\\Ann" and then "C:\\Users".
  return Exists(system, path) ? ParentFolder(path) : path;
}

std::string Below(ShellFolder base, const char* tail, ShellFolderSystem& system) {
  // There is no existence test here; Chain decides whether the built path is kept.
  return Plain(base, system) + "\\" + tail;
}

std::string Compute(ShellFolder which, ShellFolderSystem& s) {
  switch (which) {
    case ShellFolder::WindowsDir:
      // The Windows directory is the root of every fallback and is returned as given, without an
      // existence test.
      return s.WindowsDir();
    case ShellFolder::WindowsProfileDir:
      // The owner's profile folder when it exists on disk, otherwise the Windows directory itself.
      return Chain(s, s.WindowsDir() + "\\" + "Profiles\\" + s.RegisteredOwner(),
                   {[](ShellFolderSystem& s) { return s.WindowsDir(); }});
    case ShellFolder::DocumentsAndSettingsDir:
      return Chain(s, ParentIfExists(s, ParentIfExists(s, s.FolderPath(kCsidlPersonal))),
                   {[](ShellFolderSystem& s) { return Plain(ShellFolder::WindowsProfileDir, s); }});
    case ShellFolder::UserDir:
      return Chain(s, ParentIfExists(s, s.FolderPath(kCsidlPersonal)),
                   {[](ShellFolderSystem& s) { return Plain(ShellFolder::WindowsProfileDir, s); }});
    case ShellFolder::AllUsersDir:
      return Chain(s, ParentIfExists(s, s.FolderPath(kCsidlCommonAppData)),
                   {[](ShellFolderSystem& s) { return s.WindowsDir(); }});
    case ShellFolder::UserLocalAppDataDir:
      // The local and roaming data folders share the same "Application Data" fallback below the
      // profile folder.
      return Chain(s, s.FolderPath(kCsidlLocalAppData),
                   {[](ShellFolderSystem& s) { return Below(ShellFolder::WindowsProfileDir, "Application Data", s); }});
    case ShellFolder::UserAppDataDir:
      return Chain(s, s.FolderPath(kCsidlAppData),
                   {[](ShellFolderSystem& s) { return Below(ShellFolder::WindowsProfileDir, "Application Data", s); }});
    case ShellFolder::AllUsersAppDataDir:
      return Chain(s, s.FolderPath(kCsidlCommonAppData),
                   {[](ShellFolderSystem& s) { return s.WindowsDir() + "\\" + "Application Data"; }});
    case ShellFolder::MyDocumentsDir:
      return Chain(s, s.FolderPath(kCsidlPersonal),
                   {[](ShellFolderSystem& s) { return Below(ShellFolder::WindowsProfileDir, "My Documents", s); }});
    case ShellFolder::AllUsersDocumentsDir:
      return Chain(s, s.FolderPath(kCsidlCommonDocuments),
                   {[](ShellFolderSystem& s) { return s.WindowsDir() + "\\" + "Documents"; }});
    case ShellFolder::UserStartMenuDir:
      return Chain(s, s.SpecialFolderPath(kCsidlStartMenu),
                   {[](ShellFolderSystem& s) { return Below(ShellFolder::UserDir, "Start Menu", s); },
                    [](ShellFolderSystem& s) { return Below(ShellFolder::AllUsersDir, "Start Menu", s); }});
    case ShellFolder::AllUsersStartMenuDir:
      return Chain(s, s.SpecialFolderPath(kCsidlCommonStartMenu),
                   {[](ShellFolderSystem& s) { return Below(ShellFolder::AllUsersDir, "Start Menu", s); }});
    case ShellFolder::UserStartProgramMenuDir:
      return Chain(s, s.SpecialFolderPath(kCsidlPrograms),
                   {[](ShellFolderSystem& s) { return Below(ShellFolder::UserDir, "Start Menu\\Programs", s); },
                    [](ShellFolderSystem& s) { return Below(ShellFolder::AllUsersDir, "Start Menu\\Programs", s); }});
    case ShellFolder::AllUsersStartProgramMenuDir:
      return Chain(s, s.SpecialFolderPath(kCsidlCommonPrograms),
                   {[](ShellFolderSystem& s) { return Below(ShellFolder::AllUsersDir, "Start Menu\\Programs", s); }});
    case ShellFolder::UserDesktopDir:
      return Chain(s, s.SpecialFolderPath(kCsidlDesktopDirectory),
                   {[](ShellFolderSystem& s) { return Below(ShellFolder::UserDir, "Desktop", s); },
                    [](ShellFolderSystem& s) { return Below(ShellFolder::AllUsersDir, "Desktop", s); }});
    case ShellFolder::AllUsersDesktopDir:
      return Chain(s, s.SpecialFolderPath(kCsidlCommonDesktopDirectory),
                   {[](ShellFolderSystem& s) { return Below(ShellFolder::AllUsersDir, "Desktop", s); }});
  }
  // Reached only for a value outside the enumeration.
  return "";
}

}  // namespace

std::string ShellFolderPath(ShellFolder which, Backslash backslash, ShellFolderSystem& system) {
  // The flag is applied once to the final result, so a shell answer stored with a trailing
  // backslash still comes back in the requested form, as the trailing-backslash test shows.
  return SetTrailingBackslash(Compute(which, system), backslash);
}
