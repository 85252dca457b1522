/*
 * Checks the environment queries against what Windows itself reports: program paths, system
 * folders, user, computer and domain names, error texts and the developer-mode switch. Developer
 * mode is tested in child runs of a copy of this program, because IsDeveloperMode caches its
 * answer. The parent starts EnvironmentChild.DeveloperMode once per DVX value and passes the
 * expected result in another variable.
 */
#include "foundation/win/SystemEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/DelimitedList.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/tests/win/TestSupport.h"

using namespace testsupport;

TEST(Folders, ProgramAndSystemFolders) {
  const std::string exe = GetExePath();
  EXPECT_EQ(exe, OwnPath());
  EXPECT_EQ(GetExeBaseName(), FileNameOnly(exe, Extensions::Last));
  EXPECT_FALSE(GetExeBaseName().empty());
  // The directory with backslash plus the base name and .exe must rebuild the program path minus
  // its last four characters.
  EXPECT_EQ(GetExeDir(Backslash::With) + GetExeBaseName() + ".exe", exe.substr(0, exe.size() - 4) + ".exe");
  EXPECT_EQ(GetExeDir(Backslash::Without) + "\\", GetExeDir(Backslash::With));

  // Each folder query must differ only by the trailing backslash and must name an existing
  // directory.
  for (auto query : {GetWindowsDir, GetSystemDir, GetTempDir}) {
    const std::string with = query(Backslash::With), without = query(Backslash::Without);
    EXPECT_EQ(without + "\\", with);
    EXPECT_NE(without.back(), '\\');
    DWORD attributes = GetFileAttributesA(without.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << without;
  }
  EXPECT_TRUE(Exists(GetSystemDir(Backslash::With) + "kernel32.dll"));
  char temp[MAX_PATH + 1];
  GetTempPathA(sizeof temp, temp);
  // GetTempPathA already ends in a backslash, so it is compared with the With form.
  EXPECT_EQ(GetTempDir(Backslash::With), temp);
}

TEST(Names, UserComputerAndDomain) {
  const std::string user = GetUserName();
  EXPECT_FALSE(user.empty());
  EXPECT_EQ(user, Trim(user));
  EXPECT_TRUE(SameText(user, EnvValue("USERNAME"))) << user;
  EXPECT_TRUE(SameText(GetComputerName(), EnvValue("COMPUTERNAME"))) << GetComputerName();
  EXPECT_FALSE(GetUserDomain().empty());
  EXPECT_EQ(GetUserDomain(), GetAccountDomain(user));
  // An unknown or empty account name has no domain.
  EXPECT_EQ(GetAccountDomain("no-such-account-brelok-4711"), "");
  EXPECT_EQ(GetAccountDomain(""), "");
}

TEST(ErrorText, LastErrorText) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  const std::string text = GetLastErrorText();
  EXPECT_FALSE(text.empty());
  // The text ends in a visible character, so no line end is left at its end.
  EXPECT_GT(static_cast<unsigned char>(text.back()), 32) << "no line end";
  // A code with no system message gives empty text.
  SetLastError(0x2345678);
  EXPECT_EQ(GetLastErrorText(), "");
}

TEST(DeveloperMode, OnlyTheExactValueCounts) {
  const std::string dir = ScratchDir("dvx");
  const std::string copy = dir + "\\dvx.exe";
  ASSERT_TRUE(CopyFileA(OwnPath().c_str(), copy.c_str(), FALSE));
  const struct {
    const char* dvx;
    const char* expected;
  } cases[] = {{"947", "1"}, {"", "0"}, {"9470", "0"}, {" 947", "0"}, {"94", "0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(RunChild(copy, "EnvironmentChild.DeveloperMode", {{"DVX", c.dvx}, {"BRELOK_EXPECT_DVX", c.expected}}), 0u)
        << "DVX=" << c.dvx;
  }
  DeleteFileA(copy.c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(EnvironmentChild, DeveloperMode) {
  // Skipped in the normal run; only a child started by RunChild executes it.
  if (!IsChildRun()) GTEST_SKIP() << "runs in a child with DVX set";
  const bool expected = EnvValue("BRELOK_EXPECT_DVX") == "1";
  EXPECT_EQ(IsDeveloperMode(), expected);
  // DVX is then set to the opposite kind of value, and the answer must not change because the
  // first result is cached.
  SetEnvironmentVariableA("DVX", expected ? "0" : "947");
  EXPECT_EQ(IsDeveloperMode(), expected) << "cached";
}
