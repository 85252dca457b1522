/*
 * Checks how system libraries are reached. GetDllProc resolves entry points by library and name,
 * and some libraries must already be loaded when the tests start. LoadSystemLibrary loads only
 * from the system directory and shows no error dialogs. A plain library name must not be found
 * next to the program.
 */
#include "foundation/win/SystemLibrary.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/DelimitedList.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/SystemEnvironment.h"

using namespace testsupport;

TEST(SystemLibraries, EntryPointsAndStartupLoading) {
  EXPECT_EQ(reinterpret_cast<void*>(GetDllProc("kernel32.dll", "GetTickCount")),
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount")));
  // An unknown entry or library gives nullptr instead of failing.
  EXPECT_EQ(GetDllProc("kernel32.dll", "NoSuchEntryBrelok"), nullptr);
  EXPECT_EQ(GetDllProc("no-such-library-brelok.dll", "Entry"), nullptr);
  // Loaded by name before the tests started, and still loaded.
  EXPECT_NE(GetModuleHandleA("shell32.dll"), nullptr);
  EXPECT_NE(GetModuleHandleA("RICHED32.DLL"), nullptr);
  // These two are checked only where the system directory has them.
  for (const char* name : {"USP10.dll", "MSLS31.dll"}) {
    if (Exists(GetSystemDir(Backslash::With) + name)) {
      EXPECT_NE(GetModuleHandleA(name), nullptr) << name;
    }
  }
}

TEST(SystemLibraries, SystemLoadIsQuietAndComesFromSystem32) {
  // The mode is set first so the check below can see it is still SEM_FAILCRITICALERRORS after
  // LoadSystemLibrary's failed load.
  const UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(LoadSystemLibrary("no-such-library-brelok.dll"), nullptr);
  EXPECT_EQ(SetErrorMode(before), UINT(SEM_FAILCRITICALERRORS));
  for (const char* name : {"version.dll", "WinINet.dll", "RICHED32.DLL"}) {
    HMODULE module = LoadSystemLibrary(name);
    ASSERT_NE(module, nullptr) << name;
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(module, path, MAX_PATH);
    // Both sides are upper-cased because the loader may report the directory in another letter
    // case.
    EXPECT_EQ(UpperCase(PathDirectory(path)), UpperCase(GetSystemDir(Backslash::With))) << name;
  }
}

TEST(SystemLibraries, PlainNamesAreNotSearchedForNextToTheProgram) {
  // The build's planted library (win32/tests/markerdll.dll), copied next to
  // this program under a name no system library has.
  const std::string own = PathDirectory(OwnPath());
  const std::string source = own + "..\\tests\\markerdll.dll";
  const std::string planted = own + "brelok-planted.dll";
  ASSERT_TRUE(CopyFileA(source.c_str(), planted.c_str(), FALSE)) << source;
  // With the program folder also the current directory, a plain name still must not resolve there.
  SetCurrentDirectoryA(own.c_str());
  EXPECT_EQ(LoadLibraryA("brelok-planted.dll"), nullptr);
  HMODULE byPath = LoadLibraryA(planted.c_str());
  EXPECT_NE(byPath, nullptr) << "loads by its full path";
  if (byPath) FreeLibrary(byPath);
  // The working directory is moved away before the planted copy is deleted.
  SetCurrentDirectoryA(GetTempDir(Backslash::Without).c_str());
  DeleteFileA(planted.c_str());
  // Also deletes the .loaded file beside the planted library, if there is one.
  DeleteFileA((planted + ".loaded").c_str());
}
