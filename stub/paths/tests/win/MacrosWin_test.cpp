/*
 * Runs the Windows layer against the real machine, so expectations are computed from the same
 * system queries instead of being written out. Some tests swap in a shell without the folder-path
 * query or set the global installation folders. Each such test restores the global state at its
 * end, so later tests see the real system. Results depend on the machine having the usual shell
 * folders.
 */
#include "paths/win/MacrosWin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/RegistryWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemVersion.h"
#include "paths/win/ShellDir.h"

namespace {

bool IsDir(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // Only a directory counts; a file with that name is treated as missing.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Pads to two digits, matching the day and month in date pattern 4.
std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

TEST(ShellDirWin, ShellAnswersAreTakenWithTheFlag) {
  const std::string documents = FolderPathQuery(kCsidlPersonal);
  // The test stops here if the shell has no documents folder, since the checks below compare
  // against it.
  ASSERT_FALSE(documents.empty());
  EXPECT_EQ(MyDocumentsDir(Backslash::Without), documents);
  EXPECT_EQ(MyDocumentsDir(Backslash::With), documents + "\\");
  EXPECT_TRUE(IsDir(documents));
  // The user folder is the documents folder's parent.
  EXPECT_EQ(UserDir(Backslash::Without) + "\\", documents.substr(0, documents.rfind('\\') + 1));
  EXPECT_EQ(UserAppDataDir(Backslash::Without), FolderPathQuery(kCsidlAppData));
  EXPECT_EQ(AllUsersDocumentsDir(Backslash::Without), FolderPathQuery(kCsidlCommonDocuments));
  EXPECT_EQ(WindowsDir(Backslash::With), GetWindowsDir(Backslash::With));
}

TEST(ShellDirWin, SpecialFoldersOfTheShell) {
  const struct {
    std::string (*op)(Backslash);
    int csidl;
  } cases[] = {
      {UserStartMenuDir, kCsidlStartMenu},
      {AllUsersStartMenuDir, kCsidlCommonStartMenu},
      {UserStartProgramMenuDir, kCsidlPrograms},
      {AllUsersStartProgramMenuDir, kCsidlCommonPrograms},
      {UserDesktopDir, kCsidlDesktopDirectory},
      {AllUsersDesktopDir, kCsidlCommonDesktopDirectory},
  };
  for (const auto& c : cases) {
    const std::string shell = SpecialFolderQuery(c.csidl);
    ASSERT_FALSE(shell.empty()) << c.csidl;
    // The shell's own path is expected only when it exists on disk; otherwise the chain must have
    // moved to a fallback.
    if (IsDir(shell)) {
      EXPECT_EQ(c.op(Backslash::Without), shell) << c.csidl;
    } else {
      EXPECT_NE(c.op(Backslash::Without), shell) << c.csidl;  // a fallback answers instead
    }
    // The flag changes only the final backslash.
    EXPECT_EQ(c.op(Backslash::With), c.op(Backslash::Without) + "\\") << c.csidl;
  }
}

// The real system, but without the shell's folder-path function (an old
// shell without SHFolder.dll).
class NoFolderPathShell : public ShellFolderSystem {
 public:
  std::string WindowsDir() override { return real.WindowsDir(); }
  std::string RegisteredOwner() override { return real.RegisteredOwner(); }
  std::string SpecialFolderPath(int csidl) override { return real.SpecialFolderPath(csidl); }
  std::string FolderPath(int) override { return ""; }
  bool DirectoryExists(const std::string& path) override { return real.DirectoryExists(path); }
  // Bound at construction to the system's shell folders, so every query except FolderPath behaves
  // as on the real machine.
  ShellFolderSystem& real = SystemShellFolders();
};

TEST(ShellDirWin, WithoutTheFolderPathQueryTheWindowsFolderAnswers) {
  NoFolderPathShell shell;
  // The folder functions use this shell until the reset below. That reset must run while shell is
  // still alive, and because EXPECT failures do not return early, it is always reached.
  SetShellFolderSystem(&shell);
  const std::string windows = GetWindowsDir(Backslash::Without);
  const std::string profile = windows + "\\Profiles\\" + GetRegisteredOwner();
  // Mirrors the profile chain: the owner's profile folder when present, otherwise the Windows
  // folder.
  const std::string base = IsDir(profile) ? profile : windows;
  EXPECT_EQ(WindowsProfileDir(Backslash::Without), base);
  EXPECT_EQ(MyDocumentsDir(Backslash::Without), base + "\\My Documents");
  EXPECT_EQ(UserAppDataDir(Backslash::With), base + "\\Application Data\\");
  // The all-users documents fallback is built from the Windows folder, not the profile.
  EXPECT_EQ(AllUsersDocumentsDir(Backslash::Without), windows + "\\Documents");
  EXPECT_EQ(ExpandMacros("<MyDocumentsDir>a.txt", "\\", DotSteps::Keep, FolderMacros::Expand),
            base + "\\My Documents\\a.txt");
  SetShellFolderSystem(nullptr);
  // After the reset, the real folder-path query answers again, so the built fallback is no longer
  // returned. This check assumes a machine whose documents folder is elsewhere.
  EXPECT_NE(MyDocumentsDir(Backslash::Without), base + "\\My Documents");
}

TEST(MacrosWin, SystemFoldersAndInstallFolders) {
  // Sets the global folders read by the install macros; the empty auxiliary folder is why
  // "<InstallAuxDir>x" yields the suffix alone.
  SetInstallFolders("C:\\App\\sub", "C:\\Common", "");
  const std::string windows = GetWindowsDir(Backslash::Without), temp = GetTempDir(Backslash::Without),
                    system = GetSystemDir(Backslash::Without);
  // "C:\\App\\sub" plus "\\" plus "..\\tool.exe" contains a step, so the full-path call resolves
  // it one level up to "C:\\App\\tool.exe".
  const struct {
    std::string text, expected;
  } cases[] = {
      {"<WinDir>notepad.exe", windows + "\\notepad.exe"},
      {"<tempdir>a.tmp", temp + "\\a.tmp"},
      {"<WinSysDir>\\kernel32.dll", system + "\\kernel32.dll"},
      {"<InstallDir>..\\tool.exe", "C:\\App\\tool.exe"},  // full path without the step
      {"|<InstallDir>|<TempDir>|", "|C:\\App\\sub|" + temp + "|"},
      {"<InstallCommonDir>", "C:\\Common"},
      {"<InstallAuxDir>x", "\\x"},
      {"<WinDrive>", windows.substr(0, 3)},
      {"<SrcDir>", GetExeDir(Backslash::Without)},
      {"<OriginDir>", GetExeDir(Backslash::Without)},  // no /OriginExe= here
      {"<MyDocumentsDir>a", MyDocumentsDir(Backslash::Without) + "\\a"},
      {"<ProgramFilesDir>", ReadRegString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                          "ProgramFilesDir", "", RegistryView::Own)},
      {"<ComputerName>", GetComputerName()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandMacros(c.text, "\\", DotSteps::Expand, FolderMacros::Expand), c.expected) << c.text;
  // Clears the global folders so later tests start without them.
  SetInstallFolders("", "", "");
}

TEST(MacrosWin, FontAndSixteenBitFolders) {
  const std::string fonts = ExpandMacros("<FontDir>", "\\", DotSteps::Expand, FolderMacros::Expand);
  EXPECT_FALSE(fonts.empty());
  // Either the registry's font folder exists, or the built Windows Fonts path was returned without
  // a test.
  EXPECT_TRUE(IsDir(fonts) || fonts == GetWindowsDir(Backslash::Without) + "\\Fonts") << fonts;
  const std::string system16 = System16Dir();
  EXPECT_TRUE(IsDir(system16)) << system16;
  EXPECT_EQ(ExpandMacros("<WinSys16Dir>", "\\", DotSteps::Expand, FolderMacros::Expand), system16);
}

TEST(MacrosWin, DateMacroIsToday) {
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  const std::string text = ExpandMacros("<date=4>.log", "\\", DotSteps::Expand, FolderMacros::Expand);
  GetLocalTime(&after);
  const std::string expected = TwoDigits(after.wDay) + "-" + TwoDigits(after.wMonth) + "-" + std::to_string(after.wYear);
  // The expected day is taken after the call, and the check is skipped if midnight passed during
  // it, since the expansion may then have used the earlier day.
  if (before.wDay == after.wDay) {
    EXPECT_EQ(text, expected + ".log");
  }
  // An unknown date code leaves the text unchanged.
  EXPECT_EQ(ExpandMacros("<Date=9>", "\\", DotSteps::Expand, FolderMacros::Expand), "<Date=9>");
}
