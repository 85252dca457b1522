/*
 * Turns registry path text into a root key and a subkey, and raw value bytes into text. Root names
 * match in full or abbreviated form, ignoring case and surrounding blanks, and anything else gives
 * CurrentUser. SplitKeyPath splits at the first backslash. RegValueText converts by value type.
 */
#include "foundation/Registry.h"

#include <gtest/gtest.h>

#include <string>

// A near match such as "HKLMX", "HK" or empty text is not an error but selects CurrentUser.
TEST(RegistryPath, RootNamesAndAbbreviations) {
  const struct {
    const char* name;
    RegRoot root;
  } cases[] = {
      {"HKEY_CLASSES_ROOT", RegRoot::ClassesRoot},  {"hkcr", RegRoot::ClassesRoot},
      {"HKEY_CURRENT_USER", RegRoot::CurrentUser},  {"HKCU", RegRoot::CurrentUser},
      {"hkey_local_machine", RegRoot::LocalMachine}, {"HkLm", RegRoot::LocalMachine},
      {"HKEY_USERS", RegRoot::Users},               {"HKU", RegRoot::Users},
      {"HKEY_CURRENT_CONFIG", RegRoot::CurrentConfig}, {"HKCC", RegRoot::CurrentConfig},
      {"HKEY_DYN_DATA", RegRoot::DynData},          {"HKDD", RegRoot::DynData},
      {" HKLM ", RegRoot::LocalMachine},            {"HKLMX", RegRoot::CurrentUser},
      {"HK", RegRoot::CurrentUser},                 {"", RegRoot::CurrentUser},
  };
  for (const auto& c : cases) EXPECT_EQ(RootKeyId(c.name), c.root) << c.name;
}

TEST(RegistryPath, SplitAtTheFirstBackslash) {
  const struct {
    const char* path;
    RegRoot root;
    const char* subKey;
  } cases[] = {
      {"Software\\X", RegRoot::CurrentUser, "Software\\X"},
      {"hklm", RegRoot::LocalMachine, ""},
      {"HKLM\\", RegRoot::LocalMachine, ""},
      {"  HKEY_LOCAL_MACHINE\\Software\\A B\\C  ", RegRoot::LocalMachine, "Software\\A B\\C"},
      {"HKCR\\.txt", RegRoot::ClassesRoot, ".txt"},
      {"HKXX\\Software\\A", RegRoot::CurrentUser, "Software\\A"},  // unknown "HK" root: current user
      {"", RegRoot::CurrentUser, ""},
      {"\\", RegRoot::CurrentUser, "\\"},
      {"hKu\\.DEFAULT", RegRoot::Users, ".DEFAULT"},
  };
  for (const auto& c : cases) {
    // Both outputs start with values no row expects, so each row proves that both are overwritten.
    RegRoot root = RegRoot::DynData;
    std::string subKey = "?";
    SplitKeyPath(c.path, root, subKey);
    EXPECT_EQ(root, c.root) << c.path;
    EXPECT_EQ(subKey, c.subKey) << c.path;
  }
}

// DWORD and QWORD bytes read as unsigned little-endian numbers. A DWORD that is not 4 bytes falls
// back to text. MULTI_SZ strings are joined with "<0>", an empty inner string keeps its marker and
// the closing NULs are dropped. SZ, EXPAND_SZ and binary data stop at the first NUL.
TEST(RegistryValue, ConvertedByType) {
  const struct {
    uint32_t type;
    std::string bytes;
    const char* text;
  } cases[] = {
      {kRegDword, std::string("\xff\xff\xff\xff", 4), "4294967295"},
      {kRegDword, std::string("\x2a\x00\x00\x00", 4), "42"},
      {kRegDword, std::string("\x41\x42", 2), "AB"},  // not 4 bytes: read as bytes
      {kRegQword, std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8), "4294967296"},
      {kRegQword, std::string(8, '\xff'), "18446744073709551615"},
      {kRegMultiSz, std::string("a\0b\0\0", 5), "a<0>b"},
      {kRegMultiSz, std::string("a\0\0b\0\0\0", 7), "a<0><0>b"},
      {kRegMultiSz, std::string("a\0", 2), "a"},  // two bytes or less: as a string
      {kRegMultiSz, std::string("\0\0", 2), ""},
      {kRegSz, std::string("text\0junk", 9), "text"},
      {kRegSz, std::string("unterminated"), "unterminated"},
      {kRegExpandSz, std::string("%TEMP%\\x\0", 9), "%TEMP%\\x"},
      {kRegBinary, std::string("\x01\x02\x00\x03", 4), "\x01\x02"},
      {kRegSz, std::string(), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RegValueText(c.type, c.bytes.data(), c.bytes.size()), c.text) << "type " << c.type;
  // Null data gives empty text whatever length is passed.
  EXPECT_EQ(RegValueText(kRegSz, nullptr, 5), "");
}
