/*
 * Runs against the real Windows file system: cluster sizes of drives, and reading a package's
 * descriptor from a temp file that another handle still holds open for writing. The second test
 * installs the Win32 package support before it opens anything.
 */
#include "package/win/PackageWin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "package/LanguageTexts.h"
#include "package/PackageDescriptor.h"
#include "package/tests/PackageTestBytes.h"

using namespace pkgtest;

TEST(PackageWin, ClusterSizeOfDrives) {
  const uint32_t c = ClusterSize("C:\\Windows");
  EXPECT_GE(c, 512u);
  EXPECT_EQ(c & (c - 1), 0u) << c;  // a power of two
  EXPECT_EQ(ClusterSize("C:"), 0u);   // fewer than three characters
  EXPECT_EQ(ClusterSize(""), 0u);
  // A drive letter that is not mapped.
  DWORD drives = GetLogicalDrives();
  // Checks the first letter from Z down to D that has no mapped drive. If all of them are mapped,
  // nothing is checked.
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    if (drives & (1u << (letter - 'A'))) continue;
    EXPECT_EQ(ClusterSize(std::string(1, letter) + ":\\x"), 0u) << letter;
    break;
  }
}

TEST(PackageWin, DescriptorReadsAFileThatIsOpenForWriting) {
  InstallWin32PackageSupport();
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  const std::string path = std::string(dir) + "pkgwin_open.pkg";
  PackageTrailer t;
  // Space entries 1 to kSpaceEntries, so the entry picked by C:'s cluster size is above 1.
  for (int i = 0; i < kSpaceEntries; ++i) t.space[i] = uint32_t(i + 1);
  const std::string bytes = Package("", HeaderBlock("") + HeaderBlock("|site|info.info|agent.exe|tok|0|"), t);
  // A writer that keeps the file open and shares only reading and writing.
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(writer, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  // This only works if the descriptor's open allows the writer's write access.
  const PackageDescriptor info(path);
  EXPECT_EQ(info.AgentFileName(), "agent.exe");
  EXPECT_EQ(info.SpaceNeeded("C:\\"), double(SpaceEntryFor(info.Trailer(), ClusterSize("C:\\"))));
  EXPECT_GT(info.SpaceNeeded("C:\\"), 1.0);
  CloseHandle(writer);
  DeleteFileA(path.c_str());
  // Once the file is deleted, opening it gives null.
  EXPECT_EQ(OpenWin32Source(path), nullptr);
  SetPackageOpener(nullptr);
  SetUserPrimaryLanguage(9);
}
