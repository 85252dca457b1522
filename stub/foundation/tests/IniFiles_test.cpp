#include "foundation/IniFiles.h"

#include <gtest/gtest.h>

#include <string>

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
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniWriteAllowed(c.file, c.section, c.key, c.value), c.allowed) << c.section << "/" << c.key << "/"
                                                                              << c.value;
}

TEST(IniFiles, SizeErrorLine) {
  EXPECT_EQ(IniSizeErrorLine(10241), "ReadIniString SizeError=10241");
}
