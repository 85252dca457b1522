/*
 * Checks the guards that decide whether a profile write or read may reach the system calls. A
 * write is refused if any part could add lines, sections or keys, or if a part is empty or too
 * long. A read also accepts an empty file name but refuses NUL bytes and oversize text. The last
 * test pins the size-error log line.
 */
#include "foundation/IniFiles.h"

#include <gtest/gtest.h>

#include <string>

// CR, LF and NUL are refused in every part. A ']' in a section would end the header, and an '=' in
// a key would split it, so both are refused. A value may contain '=', ';' and brackets. Writes
// need a file name, and kIniMaxTextLength itself is still allowed.
TEST(IniFiles, WritesThatWouldReshapeTheFileAreRefused) {
  const std::string nul(1, '\0');
  const struct {
    std::string file, section, key, value;
    bool allowed;
  } cases[] = {
      {"a.ini", "S", "K", "V", true},
      {"a.ini", "S", "K", "", true},  // an empty value is written, not removed
      {"a.ini", "S", "K", "x = y ; z [w]", true},
      {"", "S", "K", "V", false},
      {"a.ini", "", "K", "V", false},
      {"a.ini", "S", "", "V", false},
      {"a.ini", "S", "K", "x\r\n[Other]\r\nk=evil", false},
      {"a.ini", "S", "K", "x\ny", false},
      {"a.ini", "S", "K", "x" + nul + "y", false},
      {"a.ini", "S\r\n", "K", "V", false},
      {"a.ini", "S]x", "K", "V", false},
      {"a.ini", "S", "K=1", "V", false},
      {"a.ini", "S", "K\n", "V", false},
      {"a" + nul + ".ini", "S", "K", "V", false},
      {"a.ini", "S", "K", std::string(kIniMaxTextLength, 'v'), true},
      {"a.ini", "S", "K", std::string(kIniMaxTextLength + 1, 'v'), false},
      {"a.ini", "S", std::string(kIniMaxTextLength + 1, 'k'), "V", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniWriteAllowed(c.file, c.section, c.key, c.value), c.allowed) << c.section << "/" << c.key << "/"
                                                                              << c.value;
}

// Unlike writes, an empty file name is accepted here, but empty section or key names are not. A
// NUL anywhere, or text one past kIniMaxTextLength, is refused.
TEST(IniFiles, ReadsThatCannotReachTheSystem) {
  const std::string nul(1, '\0');
  const std::string huge(kIniMaxTextLength + 1, 'x');
  const struct {
    std::string file, section, key;
    bool allowed;
  } cases[] = {
      {"a.ini", "S", "K", true},
      {"", "S", "K", true},  // the system's own default file
      {"a.ini", "", "K", false},
      {"a.ini", "S", "", false},
      {"a.ini", "S", "K" + nul + "x", false},
      {"a.ini", "S" + nul, "K", false},
      {"a" + nul, "S", "K", false},
      {"a.ini", huge, "K", false},
      {"a.ini", "S", std::string(kIniMaxTextLength, 'x'), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniReadAllowed(c.file, c.section, c.key), c.allowed) << c.section.size() << "/" << c.key.size();
  // IniTextPassable accepts empty text and exactly kIniMaxTextLength characters, and rejects
  // anything longer or containing NUL.
  EXPECT_TRUE(IniTextPassable(""));
  EXPECT_TRUE(IniTextPassable(std::string(kIniMaxTextLength, 'x')));
  EXPECT_FALSE(IniTextPassable(huge));
  EXPECT_FALSE(IniTextPassable("d" + nul));
}

TEST(IniFiles, SizeErrorLine) {
  // The size is written in plain decimal after "SizeError=".
  EXPECT_EQ(IniSizeErrorLine(10241), "ReadIniString SizeError=10241");
}
