/*
 * Supplies the Windows values behind the shared macro expansion: names and folders from system
 * calls, registry values, the shell-folder chains, and installation folders stored by
 * SetInstallFolders. ExpandMacros builds a fresh source for each call and passes it to
 * ExpandMacroText, which asks only for the values the text uses. Nothing is cached here except the
 * origin folder. The installation folders are module-wide state and stay empty until
 * SetInstallFolders is called, so until then the install macros expand to the suffix alone.
 */
#include "paths/win/MacrosWin.h"

#include <windows.h>

#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/RegistryWin.h"
#include "foundation/win/SwitchesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemVersion.h"
#include "foundation/win/ClockAndLocale.h"
#include "paths/win/ShellDir.h"

namespace {

// Written only by SetInstallFolders and read by Value; empty until that first call.
std::string g_install, g_common, g_auxiliary;

const char kShellFoldersKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kCurrentVersionKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

std::string FontDir() {
  std::string fonts = ReadRegString(kShellFoldersKey, "Fonts", "", RegistryView::Own);
  // The registry's font folder is used only when it exists; otherwise the built Windows\\Fonts
  // path is returned without a test.
  return DirectoryExists(fonts) ? fonts : GetWindowsDir(Backslash::Without) + "\\" + "Fonts";
}

class SystemMacroSource : public MacroSource {
 public:
  std::string Value(MacroValue which) override {
    switch (which) {
      // The user and computer names are trimmed; the other names are returned as the system gives
      // them.
      case MacroValue::LoggedUserName: return Trim(GetUserName());
      case MacroValue::RegisteredOwner: return GetRegisteredOwner();
      case MacroValue::RegisteredOrganization: return GetRegisteredOrganization();
      case MacroValue::ComputerName: return Trim(GetComputerName());
      case MacroValue::DomainName: return GetUserDomain();
      case MacroValue::InstallFolder: return g_install;
      case MacroValue::CommonFolder: return g_common;
      case MacroValue::AuxiliaryFolder: return g_auxiliary;
      case MacroValue::WindowsDir:
        return GetWindowsDir(Backslash::Without);
      case MacroValue::SystemDir:
        return GetSystemDir(Backslash::Without);
      case MacroValue::System16Dir: return System16Dir();
      case MacroValue::OriginDir: return OriginDir();
      case MacroValue::ProgramDir:
        return GetExeDir(Backslash::Without);
      case MacroValue::TempDir:
        return GetTempDir(Backslash::Without);
      case MacroValue::StartMenuDir:
        // Registry values default to "" when missing, which leaves only the suffix in the
        // expansion.
        return ReadRegString(kShellFoldersKey, "Start Menu", "", RegistryView::Own);
      case MacroValue::ProgramFilesDir:
        return ReadRegString(kCurrentVersionKey, "ProgramFilesDir", "", RegistryView::Own);
      case MacroValue::CommonFilesDir:
        return ReadRegString(kCurrentVersionKey, "CommonFilesDir", "", RegistryView::Own);
      case MacroValue::FontDir: return FontDir();
      // The shell-folder values are requested without a backslash, matching the MacroSource rule
      // that folders have none.
      case MacroValue::UserDir:
        return UserDir(Backslash::Without);
      case MacroValue::UserAppDataDir:
        return UserAppDataDir(Backslash::Without);
      case MacroValue::UserLocalAppDataDir:
        return UserLocalAppDataDir(Backslash::Without);
      case MacroValue::MyDocumentsDir:
        return MyDocumentsDir(Backslash::Without);
      case MacroValue::UserStartMenuDir:
        return UserStartMenuDir(Backslash::Without);
      case MacroValue::UserStartProgramMenuDir:
        return UserStartProgramMenuDir(Backslash::Without);
      case MacroValue::UserDesktopDir:
        return UserDesktopDir(Backslash::Without);
      case MacroValue::DocumentsAndSettingsDir:
        return DocumentsAndSettingsDir(Backslash::Without);
      case MacroValue::AllUsersDir:
        return AllUsersDir(Backslash::Without);
      case MacroValue::AllUsersAppDataDir:
        return AllUsersAppDataDir(Backslash::Without);
      case MacroValue::AllUsersDocumentsDir:
        return AllUsersDocumentsDir(Backslash::Without);
      case MacroValue::AllUsersStartMenuDir:
        return AllUsersStartMenuDir(Backslash::Without);
      case MacroValue::AllUsersStartProgramMenuDir:
        return AllUsersStartProgramMenuDir(Backslash::Without);
      case MacroValue::AllUsersDesktopDir:
        return AllUsersDesktopDir(Backslash::Without);
    }
    // Reached only for a value outside the enumeration.
    return "";
  }

  DateMacroClock Clock() override {
    DateMacroClock clock;
    clock.now = NowDateTime();
    clock.separators = UserDateSeparators();
    for (int m = 0; m < 12; ++m) {
      char name[80] = {0};
      // A month name is kept only when more than the terminator came back; otherwise it stays
      // empty. The month constants are consecutive, so adding m walks from January to December.
      if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SMONTHNAME1 + m, name, sizeof name) > 1) clock.monthNames[m] = name;
    }
    return clock;
  }

  std::string FullPath(const std::string& path) override {
    char buffer[MAX_PATH * 4] = {0};
    char* filePart = nullptr;
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, &filePart);
    // Zero means failure, and a count at least the buffer size means the full path did not fit;
    // both cases return the text unchanged. Otherwise n is the length without the terminator.
    return (n == 0 || n >= sizeof buffer) ? path : std::string(buffer, n);
  }
};

}  // namespace

void SetInstallFolders(const std::string& install, const std::string& common, const std::string& auxiliary) {
  g_install = install;
  g_common = common;
  g_auxiliary = auxiliary;
}

std::string OriginDir() {
  // Computed on the first call and kept for the life of the process, so a later change of the
  // OriginExe switch is not seen. The result is the folder of the given executable without a
  // backslash, or the program's own folder when the switch is absent.
  static const std::string origin = [] {
    std::string exe = GetParam("OriginExe", "");
    return exe.empty() ? GetExeDir(Backslash::Without) : ExcludeBackslash(PathDirectory(exe));
  }();
  return origin;
}

std::string System16Dir() {
  const std::string system = GetSystemDir(Backslash::Without);
  // p is used as a one-based position, with 0 meaning not found. Example: "C:\\Windows\\system32"
  // loses its last "32" and becomes "C:\\Windows\\system", which is taken only if it exists.
  const int p = LastPos("32", system);
  if (p != 0) {
    std::string without = system;
    without.erase(size_t(p) - 1, 2);
    if (DirectoryExists(without)) return without;
  }
  // Next comes the Windows folder's "System" subfolder, and the system folder itself when neither
  // exists.
  const std::string windowsSystem = GetWindowsDir(Backslash::Without) + "\\" + "System";
  return DirectoryExists(windowsSystem) ? windowsSystem : system;
}

std::string ExpandMacros(const std::string& text, const std::string& suffix, DotSteps dots, FolderMacros folders) {
  // A new source per call, so values reflect the system at the moment of expansion.
  SystemMacroSource source;
  return ExpandMacroText(text, suffix, dots, folders, source);
}
