#include "foundation/Utils.h"

#include <gtest/gtest.h>

TEST(UtilsSearch, PositionsAreOneBasedAndBounded) {
  EXPECT_EQ(PosFrom("a", "abc", 0, false), 0);
  EXPECT_EQ(PosTextFrom("b", "ABAB", 3), 4);
  EXPECT_EQ(PosFrom("abcd", "abc", 1, false), 0);
  EXPECT_EQ(PosFrom("c", "abc", 4, false), 0);
  EXPECT_EQ(LastPos("ab", "abxab"), 4);
  EXPECT_EQ(LastPos("q", "abxab"), 0);
  EXPECT_EQ(PosFromEnd("AB", "xxab"), 1);
  EXPECT_TRUE(StartsWith("AB", "abc", true));
  EXPECT_FALSE(StartsWith("AB", "abc", false));
  EXPECT_TRUE(EndsWith("BC", "abc", true));
  EXPECT_FALSE(EndsWith("abcd", "bcd", true));
  EXPECT_TRUE(SameTextTrimmed(" aB ", "Ab"));
  EXPECT_EQ(LeftOf("key=value", "=", "?", false), "key");
  EXPECT_EQ(LeftOf("key", "=", "?", false), "?");
  EXPECT_EQ(RightOf("a::B:: c ", "::b::", "?", true, true), "c");
}

TEST(UtilsReplace, RangesCountOverlappingOccurrences) {
  EXPECT_EQ(ReplaceText("aaa", "a", "b", 2, 0), "aba");
  EXPECT_EQ(ReplaceText("aaa", "a", "b", 0, 0), "bbb");
  EXPECT_EQ(ReplaceText("x", "", "y", 0, 0), "x");
  EXPECT_EQ(ReplaceText("aaaa", "aa", "X", 2, 2), "aXa");  // second occurrence starts at position 2
  EXPECT_EQ(ReplaceTextCI("aAa", "A", "b", 0, 0), "bbb");
  EXPECT_EQ(ReplaceText(" a ", "a", "b", 0, 0, true), "b");
  EXPECT_EQ(ReplaceRepeated("a   =b", " =", "="), "a=b");
  EXPECT_EQ(ReplaceRepeated("aa", "a", "aa"), "aa");  // would never end: left alone
  EXPECT_EQ(ReplaceChar("a.b.c", '.', '/'), "a/b/c");
  EXPECT_EQ(KeepChars("a1b2c3", "", "123"), "abc");
  EXPECT_EQ(KeepChars("a1b2c3", "abc1", "1"), "abc");
}

TEST(UtilsReshape, QuotingPaddingAndNames) {
  EXPECT_EQ(StripChar("\"\"a\"\"", '"', false, false), "a");
  EXPECT_EQ(StripChar("\"\"a\"\"", '"', false, true), "\"a\"");
  EXPECT_EQ(StripChar("\"", '"', false, false), "");
  EXPECT_EQ(StripChar("\"a", '"', false, false), "\"a");
  EXPECT_EQ(Unquote("  \"C:\\x y\"  ", false), "C:\\x y");
  EXPECT_EQ(Quote("\"\"a b\""), "\"a b\"");
  EXPECT_EQ(Enclose("|x|", '|', true), "|x|");
  EXPECT_EQ(PadLeft("abcdef", -4, ' '), "abc.");
  EXPECT_EQ(PadLeft("ab", 5, ' '), "   ab");
  EXPECT_EQ(PadLeft("abcdef", -2, ' '), "abcdef");
  EXPECT_EQ(IntToZeroPadded(7, 3), "007");
  EXPECT_EQ(FileNameOnly("C:\\dir.x\\setup.tar.gz", false), "setup.tar");
  EXPECT_EQ(FileNameOnly("C:\\dir.x\\setup.tar.gz", true), "setup");
  EXPECT_EQ(ExpandMarkup("a<p>b<T>c\\\\nd"), "a\r\nb\tc\r\nd");
}

TEST(UtilsNumbers, IntegerTextsRoundTrip) {
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(StrToInt64Def("-9223372036854775808", 1), INT64_MIN);
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 1), 1);  // overflow
  EXPECT_EQ(StrToInt64Def(" 42 ", 1), 42);
  EXPECT_EQ(StrToInt64Def("$ff", 1), 255);
  EXPECT_EQ(StrToInt64Def("0x10", 1), 16);
  EXPECT_EQ(StrToInt64Def("12a", 1), 1);
  EXPECT_EQ(StrToInt64Def("", 1), 1);
  EXPECT_EQ(StrToInt64Def("-", 1), 1);
}
