/*
 * Drives the fallback chains through a fake shell whose Windows folder is "C:\\WINDOWS" and whose
 * owner is "Ann". Each test fills tables for the shell answers and the existing folders. With
 * empty tables, every shell query returns "" and nothing exists, so each chain ends at its last
 * builder. Existence is an exact string match, so a path listed with a trailing backslash matches
 * only that spelling.
 */
#include "paths/ShellFolders.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// A system whose shell answers from tables and whose folders exist when
// listed.
class FakeShell : public ShellFolderSystem {
 public:
  std::map<int, std::string> special, folder;
  std::set<std::string> existing;
  std::string WindowsDir() override { return "C:\\WINDOWS"; }
  std::string RegisteredOwner() override { return "Ann"; }
  // operator[] runs only after count has found the key, so the lookup never adds an entry.
  std::string SpecialFolderPath(int csidl) override { return special.count(csidl) ? special[csidl] : ""; }
  std::string FolderPath(int csidl) override { return folder.count(csidl) ? folder[csidl] : ""; }
  bool DirectoryExists(const std::string& path) override { return existing.count(path) != 0; }
};

std::string Path(ShellFolder which, FakeShell& shell, Backslash backslash = Backslash::Without) {
  return ShellFolderPath(which, backslash, shell);
}

}  // namespace

TEST(ShellFolders, NoShellFunctionsUseTheWindowsFolder) {
  FakeShell shell;
  // "C:\\WINDOWS\\Profiles\\Ann" is not listed, so the Windows folder answers and every
  // profile-based fallback below is built under it.
  EXPECT_EQ(Path(ShellFolder::WindowsProfileDir, shell), "C:\\WINDOWS");
  EXPECT_EQ(Path(ShellFolder::MyDocumentsDir, shell), "C:\\WINDOWS\\My Documents");
  EXPECT_EQ(Path(ShellFolder::UserAppDataDir, shell), "C:\\WINDOWS\\Application Data");
  EXPECT_EQ(Path(ShellFolder::AllUsersAppDataDir, shell), "C:\\WINDOWS\\Application Data");
  EXPECT_EQ(Path(ShellFolder::AllUsersDocumentsDir, shell), "C:\\WINDOWS\\Documents");
  EXPECT_EQ(Path(ShellFolder::UserDir, shell), "C:\\WINDOWS");
  EXPECT_EQ(Path(ShellFolder::AllUsersDir, shell), "C:\\WINDOWS");
  // Neither start-menu fallback exists: the last is taken untested.
  EXPECT_EQ(Path(ShellFolder::UserStartMenuDir, shell), "C:\\WINDOWS\\Start Menu");
  EXPECT_EQ(Path(ShellFolder::UserStartProgramMenuDir, shell), "C:\\WINDOWS\\Start Menu\\Programs");
  EXPECT_EQ(Path(ShellFolder::AllUsersDesktopDir, shell), "C:\\WINDOWS\\Desktop");
}

TEST(ShellFolders, ProfileFolderOfTheOwnerWhenItExists) {
  FakeShell shell;
  shell.existing = {"C:\\WINDOWS\\Profiles\\Ann"};
  // Once the owner's profile exists, the folders built below it follow. They need not exist
  // themselves, since each is the last builder of its chain.
  EXPECT_EQ(Path(ShellFolder::WindowsProfileDir, shell), "C:\\WINDOWS\\Profiles\\Ann");
  EXPECT_EQ(Path(ShellFolder::MyDocumentsDir, shell), "C:\\WINDOWS\\Profiles\\Ann\\My Documents");
  EXPECT_EQ(Path(ShellFolder::UserLocalAppDataDir, shell), "C:\\WINDOWS\\Profiles\\Ann\\Application Data");
}

TEST(ShellFolders, ShellAnswersAndParents) {
  FakeShell shell;
  shell.folder = {{kCsidlPersonal, "C:\\Users\\Ann\\Documents"}, {kCsidlCommonAppData, "C:\\ProgramData\\Data"}};
  // Each parent step needs its path to exist, so the documents folder, its parents and the common
  // data folder's parent are all listed.
  shell.existing = {"C:\\Users\\Ann\\Documents", "C:\\Users\\Ann", "C:\\Users", "C:\\ProgramData\\Data",
                    "C:\\ProgramData"};
  EXPECT_EQ(Path(ShellFolder::MyDocumentsDir, shell), "C:\\Users\\Ann\\Documents");
  EXPECT_EQ(Path(ShellFolder::UserDir, shell), "C:\\Users\\Ann");
  // Two levels below the profiles root gives that root.
  EXPECT_EQ(Path(ShellFolder::DocumentsAndSettingsDir, shell), "C:\\Users");
  // The shell's common data folder exists, so its parent is taken.
  EXPECT_EQ(Path(ShellFolder::AllUsersDir, shell), "C:\\ProgramData");
  // The start menu below the user folder when the shell has none.
  shell.existing.insert("C:\\Users\\Ann\\Start Menu");
  EXPECT_EQ(Path(ShellFolder::UserStartMenuDir, shell), "C:\\Users\\Ann\\Start Menu");
  // ...and below all users when the user's does not exist.
  shell.existing.erase("C:\\Users\\Ann\\Start Menu");
  shell.existing.insert("C:\\ProgramData\\Desktop");
  // The desktop built below "C:\\Users\\Ann" is not listed, so the all-users builder answers.
  EXPECT_EQ(Path(ShellFolder::UserDesktopDir, shell), "C:\\ProgramData\\Desktop");
}

TEST(ShellFolders, AShellAnswerThatDoesNotExistFallsBack) {
  FakeShell shell;
  shell.special = {{kCsidlStartMenu, "C:\\Gone\\Start Menu"}, {kCsidlCommonPrograms, "C:\\All\\Programs"}};
  shell.existing = {"C:\\All\\Programs"};
  // The shell's start menu is in the table but not on disk, so the chain falls through. UserDir
  // and AllUsersDir both resolve to "C:\\WINDOWS" here, so either builder gives the same path.
  EXPECT_EQ(Path(ShellFolder::UserStartMenuDir, shell), "C:\\WINDOWS\\Start Menu");
  EXPECT_EQ(Path(ShellFolder::AllUsersStartProgramMenuDir, shell), "C:\\All\\Programs");
}

TEST(ShellFolders, TrailingBackslashFlag) {
  FakeShell shell;
  shell.folder = {{kCsidlAppData, "C:\\Users\\Ann\\AppData\\"}, {kCsidlLocalAppData, "C:\\Local"}};
  // The shell answer carries a trailing backslash, so the existence entry is spelled the same way.
  shell.existing = {"C:\\Users\\Ann\\AppData\\", "C:\\Local"};
  EXPECT_EQ(Path(ShellFolder::UserAppDataDir, shell, Backslash::Without), "C:\\Users\\Ann\\AppData");
  EXPECT_EQ(Path(ShellFolder::UserAppDataDir, shell, Backslash::With), "C:\\Users\\Ann\\AppData\\");
  EXPECT_EQ(Path(ShellFolder::UserLocalAppDataDir, shell, Backslash::With), "C:\\Local\\");
  EXPECT_EQ(Path(ShellFolder::UserLocalAppDataDir, shell, Backslash::Without), "C:\\Local");
}
