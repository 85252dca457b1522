/*
 * Parses profile-style text into sections and reads values the way the profile calls would. A
 * leading byte-order mark is skipped, lines before the first section and lines without '=' are
 * dropped, and CR, LF and CRLF all end lines. Section and key lookups ignore case and take the
 * first match. Values are trimmed and lose one pair of matching quotes. IniTextOf writes sections
 * back so that ParseIniText restores the same values.
 */
#include "foundation/IniText.h"

#include <gtest/gtest.h>

TEST(IniText, ValuesAsTheProfileCallsReadThem) {
  const auto sections = ParseIniText(
      "\xEF\xBB\xBF"
      "ignored=before any section\r\n"
      "[ First ]\r\n"
      "  Name = spaced value  \r\n"
      "Quoted=\"kept inside\"\r\n"
      "Single='one'\r\n"
      "Half=\"open\r\n"
      "; comment=no\r\n"
      "no equals sign\r\n"
      "Empty=\r\n"
      "Twice=first\n"
      "twice=second\n"
      "[first]\r\n"
      "Other=later section of the same name\r\n"
      "[Second]\rKey=a=b\r");
  // The second "[first]" header still makes its own section, giving three in all. Lookups never
  // reach it, which is why "Other" falls back.
  ASSERT_EQ(sections.size(), 3u);
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"first", "name", "spaced value"}, {"FIRST", "Quoted", "kept inside"}, {"First", "Single", "one"},
      {"First", "Half", "\"open"},       {"First", "Empty", "fallback"},     {"First", "TWICE", "first"},
      {"First", "Other", "fallback"},    {"First", "; comment", "fallback"}, {"Second", "Key", "a=b"},
      {"Missing", "Key", "fallback"},    {"First", "ignored", "fallback"},
  };
  for (const Case& c : cases) EXPECT_EQ(IniValue(sections, c.section, c.key, "fallback"), c.value) << c.key;
  EXPECT_EQ(IniInt(sections, "First", "Missing", 360), 360);
  // IniInt trims blanks around the number, but trailing text such as "4x" makes the whole value
  // fall back to the default.
  EXPECT_EQ(IniInt(ParseIniText("[S]\nN= 42 \nX=4x\nH=$10\n"), "S", "N", 0), 42);
  EXPECT_EQ(IniInt(ParseIniText("[S]\nX=4x\n"), "S", "X", -1), -1);
}

TEST(IniText, WrittenTextReadsBackAsGiven) {
  const std::vector<IniSection> sections = {
      {"A", {{"Plain", "value"}, {"Blanks", " padded "}, {"Quotes", "\"q\""}, {"Mixed", "'x\""}}},
      {"B", {{"Url", "http://h/p?a=b"}}}};
  const std::string text = IniTextOf(sections);
  const auto back = ParseIniText(text);
  for (const IniSection& s : sections)
    for (const auto& kv : s.keys) EXPECT_EQ(IniValue(back, s.name.c_str(), kv.first.c_str()), kv.second) << kv.first;
  // Plain values are written without quotes, one "key=value" per CRLF line under a bracketed
  // header. Values with edge blanks or quotes must be wrapped so that trimming and unquoting give
  // them back.
  EXPECT_EQ(text.substr(0, 18), "[A]\r\nPlain=value\r\n");
}
