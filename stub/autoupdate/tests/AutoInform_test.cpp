#include "autoupdate/AutoInform.h"

#include <gtest/gtest.h>

#include "foundation/Scramble.h"

TEST(SplitInformFile, Fields) {
  struct Case {
    const char* content;
    const char* token;
    const char* message;
  } cases[] = {
      {"|T|a|b|Hello|World", "T", "Hello|World"},
      {"|T|a|b|", "T", ""},
      {"head|T|a|b|msg", "T", "msg"},
      {"|T|a", "T", ""},           // field 2 not closed: it and the rest are empty
      {"|T|a|b", "T", ""},         // field 3 not closed
      {"|T", "", ""},              // token not closed
      {"", "", ""},
      {"no bars at all", "", ""},
      {"||||<B>bold</B>", "", "<B>bold</B>"},
      {"|T|||line1\r\nline2", "T", "line1\r\nline2"},
  };
  for (const Case& c : cases) {
    const InformFileParts parts = SplitInformFile(c.content);
    EXPECT_EQ(parts.token, c.token) << c.content;
    EXPECT_EQ(parts.message, c.message) << c.content;
  }
  const InformFileParts parts = SplitInformFile("h|tok|two|three|m");
  EXPECT_EQ(parts.field2, "two");
  EXPECT_EQ(parts.field3, "three");
}

TEST(SplitInformFile, ScrambledContent) {
  const std::string plain = "|abcdef|x|y|Version 2 is out|see the site";
  const InformFileParts parts = SplitInformFile(Scramble(plain, 'Q'));
  EXPECT_EQ(parts.token, "abcdef");
  EXPECT_EQ(parts.message, "Version 2 is out|see the site");
  // The marker alone (no key) gives nothing.
  EXPECT_EQ(SplitInformFile("Scrambled=01").message, "");
  // The marker only counts at the start.
  EXPECT_EQ(SplitInformFile("|T|a|b|Scrambled=01x").message, "Scrambled=01x");
}
