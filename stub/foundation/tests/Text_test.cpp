/*
 * Tests the text helpers that take enum options: one-based searching where 0 means not found,
 * ranged and repeated replacement, quoting and padding, and integer parsing and hex formatting.
 * Each case pairs a fixed input with its expected output.
 */
#include "foundation/Text.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(TextSearch, PositionsAreOneBasedAndBounded) {
  // A start of 0 is out of range and gives 0 even though "a" stands at position 1; so does a start
  // past the end or a needle longer than the text.
  EXPECT_EQ(PosFrom("a", "abc", 0, Case::Sensitive), 0);
  EXPECT_EQ(PosTextFrom("b", "ABAB", 3), 4);
  EXPECT_EQ(PosFrom("abcd", "abc", 1, Case::Sensitive), 0);
  EXPECT_EQ(PosFrom("c", "abc", 4, Case::Sensitive), 0);
  EXPECT_EQ(LastPos("ab", "abxab"), 4);
  EXPECT_EQ(LastPos("q", "abxab"), 0);
  EXPECT_EQ(PosFromEnd("AB", "xxab"), 1);
  EXPECT_TRUE(StartsWith("AB", "abc", Case::Ignore));
  EXPECT_FALSE(StartsWith("AB", "abc", Case::Sensitive));
  EXPECT_TRUE(EndsWith("BC", "abc", Case::Ignore));
  EXPECT_FALSE(EndsWith("abcd", "bcd", Case::Ignore));
  EXPECT_TRUE(SameTextTrimmed(" aB ", "Ab"));
  EXPECT_EQ(LeftOf("key=value", "=", "?", Whitespace::Keep), "key");
  EXPECT_EQ(LeftOf("key", "=", "?", Whitespace::Keep), "?");
  // The separator "::b::" matches "::B::" when case is ignored, and Trim turns the remaining " c "
  // into "c".
  EXPECT_EQ(RightOf("a::B:: c ", "::b::", "?", Whitespace::Trim, Case::Ignore), "c");
}

TEST(TextReplace, RangesCountOverlappingOccurrences) {
  // The last two numbers select occurrences: 2,0 replaces from the second one to the last, 0,0
  // replaces all, and an empty search text changes nothing.
  EXPECT_EQ(ReplaceText("aaa", "a", "b", 2, 0), "aba");
  EXPECT_EQ(ReplaceText("aaa", "a", "b", 0, 0), "bbb");
  EXPECT_EQ(ReplaceText("x", "", "y", 0, 0), "x");
  // In "aaaa" the occurrences of "aa" start at 1, 2 and 3, so replacing only the second gives "a"
  // + "X" + "a".
  EXPECT_EQ(ReplaceText("aaaa", "aa", "X", 2, 2), "aXa");  // second occurrence starts at position 2
  EXPECT_EQ(ReplaceTextCI("aAa", "A", "b", 0, 0), "bbb");
  EXPECT_EQ(ReplaceText(" a ", "a", "b", 0, 0, Whitespace::Trim), "b");
  EXPECT_EQ(ReplaceRepeated("a   =b", " =", "="), "a=b");
  EXPECT_EQ(ReplaceRepeated("aa", "a", "aa"), "aa");  // would never end: left alone
  EXPECT_EQ(ReplaceRepeated("x==y", "==", "="), "x=y");
  EXPECT_EQ(ReplaceRepeated("aab", "ab", "b"), "b");        // replacements that form new occurrences
  // Traced: "aab" becomes "abba", then "bbaba", then "bbbbaa", which holds no "ab".
  EXPECT_EQ(ReplaceRepeated("aab", "ab", "bba"), "bbbbaa");
  EXPECT_EQ(ReplaceRepeated("abab", "ab", ""), "");
  // Hostile settings texts: a million spaces before "=" go in one pass.
  EXPECT_EQ(ReplaceRepeated(std::string(1000000, ' ') + "=v", " =", "="), "=v");
  EXPECT_EQ(ReplaceChar("a.b.c", '.', '/'), "a/b/c");
  EXPECT_EQ(KeepChars("a1b2c3", "", "123"), "abc");
  EXPECT_EQ(KeepChars("a1b2c3", "abc1", "1"), "abc");
}

TEST(TextReshape, QuotingPaddingAndNames) {
  // Runs removes whole runs of the character from both ends, and One removes a single one from
  // each end. A lone quote counts as enclosed, and an unmatched one is kept.
  EXPECT_EQ(StripChar("\"\"a\"\"", '"', StripWhen::Enclosed, StripCount::Runs), "a");
  EXPECT_EQ(StripChar("\"\"a\"\"", '"', StripWhen::Enclosed, StripCount::One), "\"a\"");
  EXPECT_EQ(StripChar("\"", '"', StripWhen::Enclosed, StripCount::Runs), "");
  EXPECT_EQ(StripChar("\"a", '"', StripWhen::Enclosed, StripCount::Runs), "\"a");
  EXPECT_EQ(Unquote("  \"C:\\x y\"  ", StripWhen::Enclosed), "C:\\x y");
  EXPECT_EQ(Quote("\"\"a b\""), "\"a b\"");
  EXPECT_EQ(EncloseOnce("|x|", '|'), "|x|");
  // A negative width cuts the text to that many characters, the last replaced by "."; a width of
  // -2 leaves "abcdef" as it is, and a positive width pads on the left.
  EXPECT_EQ(PadLeft("abcdef", -4, ' '), "abc.");
  EXPECT_EQ(PadLeft("ab", 5, ' '), "   ab");
  EXPECT_EQ(PadLeft("abcdef", -2, ' '), "abcdef");
  EXPECT_EQ(IntToZeroPadded(7, 3), "007");
  EXPECT_EQ(FileNameOnly("C:\\dir.x\\setup.tar.gz", Extensions::Last), "setup.tar");
  EXPECT_EQ(FileNameOnly("C:\\dir.x\\setup.tar.gz", Extensions::All), "setup");
  EXPECT_EQ(ExpandMarkup("a<p>b<T>c\\\\nd"), "a\r\nb\tc\r\nd");
}

TEST(TextNumbers, IntegerTextsRoundTrip) {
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

TEST(TextNumbers, RangesAndChoices) {
  EXPECT_EQ(Min64(-3, 2), -3);
  EXPECT_EQ(Max64(-3, 2), 2);
  EXPECT_EQ(EnsureRange64(5, 1, 3), 3);
  EXPECT_EQ(EnsureRange64(-5, 1, 3), 1);
  EXPECT_EQ(EnsureRange64(5, 10, 1), 1);  // minimum first, then maximum
  // ClampFloat takes the upper bound, then the lower, then the value; a NaN value comes back as
  // the lower bound.
  EXPECT_EQ(ClampFloat(2.0, 1.0, 0.5), 1.0);
  EXPECT_EQ(ClampFloat(2.0, 1.0, 7.0), 2.0);
  EXPECT_EQ(ClampFloat(2.0, 1.0, 1.5), 1.5);
  EXPECT_EQ(ClampFloat(2.0, 1.0, std::nan("")), 1.0);
  EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
  EXPECT_EQ(IfThenInt64(false, 1, 2), 2);
  EXPECT_EQ(IfThenChar(false, 'x', 'y'), 'y');
  EXPECT_EQ(BoolText(true), "TRUE");
  EXPECT_EQ(BoolText(false), "FALSE");
  EXPECT_EQ(BoolDigit(true), '1');
  EXPECT_EQ(BoolDigit(false), '0');
}

TEST(TextNumbers, BasesAndHex) {
  const struct {
    const char* in;
    int base;
    int64_t out;
  } cases[] = {
      {"1G", 16, -1},  {"ff", 16, 255}, {" fF ", 16, 255}, {"", 16, 0},  {"777", 8, 511}, {"101", 2, 5},
      {"19", 8, 17},   // a digit beyond the base still counts at its own value
      {"FFFFFFFFFFFFFFFF", 16, -1},       {"10000000000000000", 16, -1},  // beyond 64 bits
      {"0000000000000000000001", 16, 1},  {"1", 1, -1},  {"-1", 10, -1}, {"12", 10, 12},
  };
  // ParseBase gives the default for a letter with no digit value, for base 1 and for a sign. It
  // gives 0 for an empty text and accepts leading zeros past sixteen digits.
  for (const auto& c : cases) EXPECT_EQ(ParseBase(c.in, c.base, -1), c.out) << c.in << " base " << c.base;
  EXPECT_EQ(HexToInt64("0xff", 0), 255);
  EXPECT_EQ(HexToInt64("0X1a", 0), 26);
  EXPECT_EQ(HexToInt64(" 0x10 ", 0), 16);
  EXPECT_EQ(HexToInt64("x10", 7), 7);
  EXPECT_EQ(HexToInt64("0x0x1", 7), 7);
  EXPECT_EQ(HexToInt64("0x", 7), 0);
}

TEST(TextNumbers, HexDigitsKeepTheLowDigits) {
  const struct {
    uint64_t value;
    int digits;
    HexLetters letters;
    const char* text;
  } cases[] = {
      {0x409, 4, HexLetters::Lower, "0409"},  {0x4E4, 4, HexLetters::Upper, "04E4"},
      {0xABCDEF, 2, HexLetters::Lower, "ef"}, {~0ull, 16, HexLetters::Upper, "FFFFFFFFFFFFFFFF"},
      {5, 0, HexLetters::Upper, ""},
  };
  // A value wider than the digit count keeps only its low digits, so 0xABCDEF becomes "ef"; a
  // count of 0 gives "".
  for (const auto& c : cases) EXPECT_EQ(HexDigits(c.value, c.digits, c.letters), c.text) << c.text;
}
