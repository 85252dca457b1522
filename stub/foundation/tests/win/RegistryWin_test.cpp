/*
 * Tests the registry string reader against keys the fixture writes itself. RegistryRead creates
 * one key per process under both HKCU and HKLM, fills it with a value of each registry type, and
 * deletes it again in TearDown. ReadRegString must turn each value into text or return the given
 * default. Further tests cover how GetRootKey and SplitKeyPath parse root names, and that
 * RegistryView::Native64 reaches the 64-bit view a 32-bit process would otherwise not see.
 */
#include "foundation/win/RegistryWin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The process id in the key name keeps concurrent test runs from sharing a key.
std::string TestKeyName() { return "Software\\BrelokTests\\Registry" + std::to_string(GetCurrentProcessId()); }

// Writes raw bytes, so string values must carry their own terminating zero inside bytes.
bool SetValue(HKEY key, const char* name, DWORD type, const std::string& bytes) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())) ==
         ERROR_SUCCESS;
}

// One key under HKCU (and one under HKLM) holding a value of every kind.
class RegistryRead : public ::testing::Test {
 protected:
  void SetUp() override {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      HKEY key;
      ASSERT_EQ(RegCreateKeyExA(root, TestKeyName().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      // All bits set gives the largest DWORD, read back as 4294967295. big is one more than that,
      // 4294967296, so it needs the QWORD.
      const DWORD all = 0xFFFFFFFF;
      const unsigned long long big = 0x100000000ull;
      ASSERT_TRUE(SetValue(key, "str", REG_SZ, std::string("hello\0", 6)));
      ASSERT_TRUE(SetValue(key, "expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)));
      ASSERT_TRUE(SetValue(key, "dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&all), 4)));
      ASSERT_TRUE(SetValue(key, "qword", REG_QWORD, std::string(reinterpret_cast<const char*>(&big), 8)));
      // Two strings, each ended by a zero, then the list's closing zero.
      ASSERT_TRUE(SetValue(key, "multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)));
      ASSERT_TRUE(SetValue(key, "empty", REG_SZ, std::string("\0", 1)));
      // A binary value of zero bytes, read back as empty text.
      ASSERT_TRUE(SetValue(key, "nothing", REG_BINARY, std::string()));
      ASSERT_TRUE(SetValue(key, "binary", REG_BINARY, std::string("ab\0c", 4)));
      // The empty name sets the key's default value.
      ASSERT_TRUE(SetValue(key, "", REG_SZ, std::string("dflt\0", 5)));
      // 10240 characters plus the zero are read in full, while one more character is not, so the
      // reader's buffer limit lies between the two.
      ASSERT_TRUE(SetValue(key, "fits", REG_SZ, std::string(10240, 'x') + '\0'));
      ASSERT_TRUE(SetValue(key, "toolarge", REG_SZ, std::string(10241, 'x') + '\0'));
      RegCloseKey(key);
    }
  }
  void TearDown() override {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      RegDeleteTreeA(root, TestKeyName().c_str());
      // RegDeleteKeyA fails while the parent still has subkeys, so the shared parent goes only
      // once every test key is gone.
      RegDeleteKeyA(root, "Software\\BrelokTests");  // only if no other test still uses it
    }
  }
};

}  // namespace

TEST_F(RegistryRead, EveryValueKind) {
  const std::string path = "HKCU\\" + TestKeyName();
  // Expected text per value: a multi-string shows each inner zero as <0>, binary data stops at its
  // first zero byte, and numbers appear in decimal.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"str", "hello"},
      {"expand", "%TEMP%\\x"},  // not expanded
      {"dword", "4294967295"},
      {"qword", "4294967296"},
      {"multi", "a<0>b"},
      {"empty", ""},            // exists but empty: not the default
      {"nothing", ""},
      {"binary", "ab"},
      {"", "dflt"},             // the key's default value
      {"fits", std::string(10240, 'x')},
      {"toolarge", "d"},        // beyond the read buffer
      {"missing", "d"},
  };
  // Every case reads through HKCU with the default "d", which comes back wherever the value is
  // missing or too large.
  for (const auto& c : cases) EXPECT_EQ(ReadRegString(path, c.name, "d", RegistryView::Own), c.text) << c.name;
}

TEST_F(RegistryRead, RootsByNameAbbreviationOrNone) {
  // Full names, abbreviations and any letter case select the root. A path with no root name, even
  // with surrounding spaces, reads from HKCU.
  for (const std::string& path : {"HKCU\\" + TestKeyName(), "HKEY_CURRENT_USER\\" + TestKeyName(),
                                  "hkey_current_user\\" + TestKeyName(), TestKeyName(), "  " + TestKeyName() + " ",
                                  "HKLM\\" + TestKeyName(), "HKEY_LOCAL_MACHINE\\" + TestKeyName()})
    EXPECT_EQ(ReadRegString(path, "str", "d", RegistryView::Own), "hello") << path;
  EXPECT_EQ(ReadRegString("HKLM\\Software\\X-no-such-key", "Y", "d", RegistryView::Own), "d");
  // HKCR has no test key, so the default comes back.
  EXPECT_EQ(ReadRegString("HKCR\\" + TestKeyName(), "str", "d", RegistryView::Own), "d");
  EXPECT_EQ(GetRootKey("hklm"), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(GetRootKey("HKDD"), HKEY_DYN_DATA);
  // An unknown root name falls back to HKEY_CURRENT_USER.
  EXPECT_EQ(GetRootKey("nonsense"), HKEY_CURRENT_USER);
  HKEY root = nullptr;
  std::string subKey;
  // The root is split off at the first backslash, and the rest, dots included, becomes the sub
  // key.
  SplitKeyPath("HKU\\.DEFAULT\\x", root, subKey);
  EXPECT_EQ(root, HKEY_USERS);
  EXPECT_EQ(subKey, ".DEFAULT\\x");
}

TEST(RegistryView, SixtyFourBitViewOnRequest) {
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  const std::string name = "Software\\BrelokTests\\View" + std::to_string(GetCurrentProcessId());
  HKEY key;
  // KEY_WOW64_64KEY writes the key straight into the 64-bit view.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_TRUE(SetValue(key, "v", REG_SZ, std::string("64\0", 3)));
  RegCloseKey(key);
  EXPECT_EQ(ReadRegString("HKLM\\" + name, "v", "d", RegistryView::Native64), "64");
  // A 32-bit program on a 64-bit system sees its own view without the flag.
  EXPECT_EQ(ReadRegString("HKLM\\" + name, "v", "d", RegistryView::Own), wow64 ? "d" : "64");
  HKEY parent;
  // Cleanup also opens the parent in the 64-bit view, where the key was written.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\BrelokTests", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &parent) ==
      ERROR_SUCCESS) {
    RegDeleteTreeA(parent, ("View" + std::to_string(GetCurrentProcessId())).c_str());
    RegCloseKey(parent);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Software\\BrelokTests", KEY_WOW64_64KEY, 0);
  }
}
