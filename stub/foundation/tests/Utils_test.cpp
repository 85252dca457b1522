/*
 * Tests the text, number and date helpers that take bool options: the same searching, replacing
 * and reshaping cases as the enum-based versions, plus thousands grouping, size and float texts,
 * float and version parsing, random ranges and dates. Date-times are doubles counting days from 30
 * December 1899, with the fraction of a day as the time. They convert to and from parts, packed
 * file dates and texts.
 */
#include "foundation/Utils.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(UtilsSearch, PositionsAreOneBasedAndBounded) {
  // The final bool means ignore case, since StartsWith with true matches "AB" against "abc"; a
  // start of 0 gives 0.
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
  // The two bools are trim and ignore case, turning " c " after "::B::" into "c".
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
  EXPECT_EQ(ReplaceRepeated("x==y", "==", "="), "x=y");
  // Each replacement forms a new "ab": "aab" becomes "ab", then "b".
  EXPECT_EQ(ReplaceRepeated("aab", "ab", "b"), "b");        // replacements that form new occurrences
  EXPECT_EQ(ReplaceRepeated("aab", "ab", "bba"), "bbbbaa");
  EXPECT_EQ(ReplaceRepeated("abab", "ab", ""), "");
  // Hostile settings texts: a million spaces before "=" go in one pass.
  EXPECT_EQ(ReplaceRepeated(std::string(1000000, ' ') + "=v", " =", "="), "=v");
  EXPECT_EQ(ReplaceChar("a.b.c", '.', '/'), "a/b/c");
  EXPECT_EQ(KeepChars("a1b2c3", "", "123"), "abc");
  EXPECT_EQ(KeepChars("a1b2c3", "abc1", "1"), "abc");
}

TEST(UtilsReshape, QuotingPaddingAndNames) {
  // The third bool false strips only when the text is enclosed. The fourth bool true strips a
  // single character from each end instead of whole runs.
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

TEST(UtilsNumbers, RangesAndChoices) {
  EXPECT_EQ(Min64(-3, 2), -3);
  EXPECT_EQ(Max64(-3, 2), 2);
  EXPECT_EQ(EnsureRange64(5, 1, 3), 3);
  EXPECT_EQ(EnsureRange64(-5, 1, 3), 1);
  EXPECT_EQ(EnsureRange64(5, 10, 1), 1);  // minimum first, then maximum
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

TEST(UtilsNumbers, ThousandsAndSizes) {
  const struct {
    const char* in;
    const char* out;
  } thousands[] = {
      {"7654321.5", "7,654,321.5"}, {"123", "123"},         {"1234", "1,234"}, {"1000000", "1,000,000"},
      {"-123456", "-123,456"},       {"-12345.678", "-12,345.678"}, {"", ""},   {".5", ".5"},
      {"-", "-"},
  };
  // Commas go every three digits left of the decimal point; the sign and fraction are kept, and
  // texts without digits come back unchanged.
  for (const auto& c : thousands) EXPECT_EQ(InsertThousands(c.in), c.out) << c.in;

  // The arguments are grouping, decimals and a byte count. With 0 decimals a part KiB rounds up,
  // so 1025 bytes give "2" and -1025 bytes give "-1".
  EXPECT_EQ(SizeTextKB(true, 0, 1025), "2");
  EXPECT_EQ(SizeTextKB(true, 0, 1024), "1");
  EXPECT_EQ(SizeTextKB(true, 0, 0), "0");
  EXPECT_EQ(SizeTextKB(true, 0, -1025), "-1");
  EXPECT_EQ(SizeTextKB(true, 0, 1025 * 1024 * 1024), "1,049,600");
  EXPECT_EQ(SizeTextMB(true, 2, 1572864), "1.50");
  EXPECT_EQ(SizeTextMB(true, 1, 12582912), "12.0");
  // 1264128 bytes are exactly 1234.5 KiB, so adding or taking 512 bytes gives the whole values
  // 1235 and 1234.
  EXPECT_EQ(SizeTextKB(true, 1, 1264128 + 512), "1,235.0");
  EXPECT_EQ(SizeTextKB(true, 1, 1264128 - 512), "1,234.0");
  EXPECT_EQ(SizeTextKB(false, 1, 1234 * 1024 + 512), "1234.5");
  // The arguments are grouping, decimals, value and unit, and the value is divided by the unit; 3
  // and 4 decimals are kept as asked.
  EXPECT_EQ(SizeText(false, 3, 1, 8), "0.125");
  EXPECT_EQ(SizeText(false, 4, 1, 3), "0.3333");
  EXPECT_EQ(SizeText(false, 7, 1, 4), "0.3");  // other counts: one decimal (0.25 rounds away from zero)
  EXPECT_EQ(SizeText(false, 0, 5, 0), "5");    // a unit below 1 counts as 1
  // INT64_MAX becomes the double 2^63, hence the final 808.
  EXPECT_EQ(SizeText(true, 1, INT64_MAX, 1), "9,223,372,036,854,775,808.0");
}

TEST(UtilsNumbers, FloatTextRoundsExactly) {
  // Strip drops trailing fraction zeros and a lone leading zero (0.5 gives ".5"), yet -0.5 keeps
  // its zero and 100 keeps its digits. Counts above 18 act as 18 and -1 acts as 0, and -0.001
  // prints without a minus.
  const struct {
    double value;
    int decimals;
    bool strip;
    char separator;
    const char* out;
  } cases[] = {
      {2.5, 2, true, '.', "2.5"},       {3.0, 2, true, '.', "3"},         {0.5, 2, true, '.', ".5"},
      {0.0, 2, true, '.', "0"},         {100.0, 2, true, '.', "100"},     {10.0, 1, true, '.', "10"},
      {-0.5, 2, true, '.', "-0.5"},     {2.5, 2, false, '.', "2.50"},     {100.0, 0, true, '.', "100"},
      {1.005, 2, false, '.', "1.00"},   // the double is just below 1.005
      {0.125, 2, false, '.', "0.13"},   // an exact tie rounds away from zero
      {-0.125, 2, false, '.', "-0.13"}, {-0.001, 2, false, '.', "0.00"}, {-1.5, 0, false, '.', "-2"},
      {1234.5678, 2, false, '.', "1234.57"}, {2.5, 2, true, ',', "2,5"}, {2.5, 2, false, ',', "2,50"},
      {1e20, 0, false, '.', "100000000000000000000"}, {5e-324, 2, false, '.', "0.00"},
      {0.1, 18, false, '.', "0.100000000000000006"}, {0.1, 40, false, '.', "0.100000000000000006"},
      {7.6, -1, false, '.', "8"},
      {std::nan(""), 2, false, '.', "NAN"}, {HUGE_VAL, 2, false, '.', "INF"}, {-HUGE_VAL, 2, false, '.', "-INF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatText(c.value, c.decimals, c.strip, c.separator), c.out) << c.value << " " << c.decimals;
  // The largest double printed with no decimals shows all 309 integer digits.
  EXPECT_EQ(FloatText(1.7976931348623157e308, 0, false, '.').size(), 309u);
}

TEST(UtilsNumbers, ParseFloatTakesEitherDecimalPoint) {
  const double d = -99.0;
  const struct {
    const char* in;
    double out;
  } cases[] = {
      {"1,5", 1.5},      {"1.5", 1.5}, {"4,321.5", 4321.5}, {" 2.25 ", 2.25}, {"-3", -3.0},   {"+1e3", 1000.0},
      {".5", 0.5},       {"1.", 1.0},  {"2E-2", 0.02},      {"", d},          {"abc", d},     {"1.2.3", d},
      {"1,234,567", d},  {"0x10", d},  {"inf", d},          {"nan", d},       {"1e999", d},   {"1e", d},
      {"+", d},          {".", d},     {"1 2", d},          {"12a", d},
  };
  // Either comma or dot can be the decimal point. When both appear, as in "4,321.5", the comma
  // groups thousands. Two commas, hex, inf, nan, overflow, inner spaces and trailing letters all
  // give the default.
  for (const auto& c : cases) EXPECT_EQ(ParseFloat(c.in, d), c.out) << c.in;
  EXPECT_EQ(ParseFloat("6.2", 0), 6.2);  // exact: callers compare it with a literal
  // The NUL makes a three-byte text that is rejected rather than read as "1".
  EXPECT_EQ(ParseFloat(std::string("1\0" "5", 3), d), d);
}

TEST(UtilsNumbers, BasesAndHex) {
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
  for (const auto& c : cases) EXPECT_EQ(ParseBase(c.in, c.base, -1), c.out) << c.in << " base " << c.base;
  EXPECT_EQ(HexToInt64("0xff", 0), 255);
  EXPECT_EQ(HexToInt64("0X1a", 0), 26);
  EXPECT_EQ(HexToInt64(" 0x10 ", 0), 16);
  EXPECT_EQ(HexToInt64("x10", 7), 7);
  EXPECT_EQ(HexToInt64("0x0x1", 7), 7);
  EXPECT_EQ(HexToInt64("0x", 7), 0);
}

TEST(UtilsNumbers, VersionTextsCompareAsTexts) {
  // Each number is zero-padded to the width, and the given count of parts is kept, with missing
  // parts filled by zeros. Letters are skipped, an empty or overflowing part counts as 0, and a
  // part count of 0 gives "".
  EXPECT_EQ(VersionText("1,2,3", 3, 4), "001.002.003.000");
  EXPECT_EQ(VersionText("1.2.3.4", 1, 4), "1.2.3.4");
  EXPECT_EQ(VersionText("v1.20 beta", 3, 2), "001.020");
  EXPECT_EQ(VersionText("1..3", 2, 3), "01.00.03");
  EXPECT_EQ(VersionText("99999999999999999999.1", 2, 2), "00.01");
  EXPECT_EQ(VersionText("", 2, 2), "00.00");
  EXPECT_EQ(VersionText("1.2", 3, 0), "");
  // Padding makes text order follow number order: "0001.0009" sorts before "0001.0010".
  EXPECT_LT(VersionText("1.9", 4, 4), VersionText("1.10", 4, 4));
}

TEST(UtilsNumbers, RandomStaysInRange) {
  // Bounds are inclusive, and reversed bounds give the first one.
  EXPECT_EQ(RandomRange(5, 5), 5);
  EXPECT_EQ(RandomRange(3, 1), 3);
  EXPECT_EQ(RandomText(7, 7), "7");
  bool seen[5] = {};
  for (int i = 0; i < 2000; ++i) {
    int64_t r = RandomRange(-2, 2);
    ASSERT_GE(r, -2);
    ASSERT_LE(r, 2);
    // r + 2 maps -2..2 onto indexes 0..4, and 2000 draws are expected to hit every value.
    seen[r + 2] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  // The full 64-bit range must be drawn without overflow, and at least one of eight further draws
  // must differ.
  int64_t distinct = RandomRange(INT64_MIN, INT64_MAX);
  int differ = 0;
  for (int i = 0; i < 8; ++i) differ += RandomRange(INT64_MIN, INT64_MAX) != distinct;
  EXPECT_GT(differ, 0);
}

namespace {

DateTimeParts Parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  DateTimeParts p;
  p.year = y, p.month = mo, p.day = d, p.hour = h, p.minute = mi, p.second = s, p.millisecond = ms;
  return p;
}

// Starts from a value no case expects, so a call that reports success without writing is caught.
double Encoded(const DateTimeParts& p) {
  double x = -12345.0;
  EXPECT_TRUE(EncodeDateTime(p, x));
  return x;
}

}  // namespace

TEST(UtilsDates, DayCountsMatchTheCalendar) {
  const struct {
    DateTimeParts parts;
    double value;
  } cases[] = {
      {Parts(1899, 12, 30), 0.0},        {Parts(1900, 1, 1), 2.0},           {Parts(2000, 1, 1), 36526.0},
      {Parts(2000, 1, 1, 12), 36526.5},  {Parts(1899, 12, 29, 6), -1.25},    {Parts(1, 1, 1), -693593.0},
      {Parts(9999, 12, 31), 2958465.0},  {Parts(2000, 2, 29, 18), 36585.75}, {Parts(2026, 12, 9), 46365.0},
      {Parts(1970, 1, 1), 25569.0},
  };
  // Day 0 is 30 December 1899 and 1900-01-01 is day 2. The time adds away from zero, so 06:00 on
  // the day before day 0 is -1 - 0.25 = -1.25.
  for (const auto& c : cases) {
    EXPECT_EQ(Encoded(c.parts), c.value) << c.value;
    DateTimeParts back;
    ASSERT_TRUE(DecodeDateTime(c.value, back)) << c.value;
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
  }
  double x = 0;
  // Rejected parts include 29 February 1900, since 1900 is no leap year, each time field one past
  // its range, and the years 0 and 30000.
  for (const DateTimeParts& bad : {Parts(1900, 2, 29), Parts(2001, 13, 1), Parts(2001, 4, 31), Parts(2001, 1, 0),
                                   Parts(2001, 1, 1, 24), Parts(2001, 1, 1, 0, 60), Parts(2001, 1, 1, 0, 0, 60),
                                   Parts(2001, 1, 1, 0, 0, 0, 1000), Parts(0, 12, 31), Parts(30000, 1, 1)})
    EXPECT_FALSE(EncodeDateTime(bad, x)) << bad.year << "-" << bad.month << "-" << bad.day;
}

TEST(UtilsDates, TimesRoundToTheMillisecond) {
  double x = Encoded(Parts(2026, 12, 9, 14, 30, 59, 999));
  DateTimeParts p;
  ASSERT_TRUE(DecodeDateTime(x, p));
  EXPECT_EQ(p.minute, 30);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(p.millisecond, 999);
  ASSERT_TRUE(DecodeDateTime(36526.0 - 1e-10, p));  // a hair before midnight rounds to it
  EXPECT_EQ(p.year, 2000);
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.hour, 0);
  // Decoding goes past year 9999: day 10,000,000 falls in 29279.
  ASSERT_TRUE(DecodeDateTime(10000000.0, p));
  EXPECT_EQ(p.year, 29279);
  // NaN, infinities, ±1e9 and -693594.5 all fail; the last lies before day -693593, which is 1
  // January of year 1.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e9, -1e9, -693594.5})
    EXPECT_FALSE(DecodeDateTime(bad, p)) << bad;
}

TEST(UtilsDates, PackedFileDates) {
  const double x = Encoded(Parts(2026, 12, 9, 14, 30, 59));
  const uint32_t packed = DateTimeToFileDate(x);
  // The high half packs years since 1980 (here 46) from bit 9, the month from bit 5, and the day.
  // The low half packs the hour from bit 11, the minute from bit 5, and the seconds halved, so 59
  // becomes 29.
  EXPECT_EQ(packed, (46u << 9 | 12u << 5 | 9u) << 16 | (14u << 11 | 30u << 5 | 29u));
  double back = 0;
  ASSERT_TRUE(FileDateToDateTime(packed, back));
  EXPECT_EQ(back, Encoded(Parts(2026, 12, 9, 14, 30, 58)));  // two-second resolution
  // 1 January 1980 gives month 1 and day 1 in the high half, 0x21; dates before 1980 or from 2108
  // on, and NaN, give 0.
  EXPECT_EQ(DateTimeToFileDate(Encoded(Parts(1980, 1, 1))), 0x00210000u);
  EXPECT_EQ(DateTimeToFileDate(Encoded(Parts(1979, 12, 31, 23, 59, 59))), 0u);
  EXPECT_EQ(DateTimeToFileDate(Encoded(Parts(2108, 1, 1))), 0u);
  EXPECT_EQ(DateTimeToFileDate(std::nan("")), 0u);
  // Decoding rejects fields out of range: month 0, a seconds field of 30 meaning 60 seconds, and
  // hour 24.
  EXPECT_FALSE(FileDateToDateTime(0, back));                                 // month 0
  EXPECT_FALSE(FileDateToDateTime((46u << 9 | 1u << 5 | 1u) << 16 | 30u, back));  // 60 seconds
  EXPECT_FALSE(FileDateToDateTime((46u << 9 | 1u << 5 | 1u) << 16 | 24u << 11, back));
}

TEST(UtilsDates, TextsDoNotDependOnTheLocale) {
  // -1 is replaced by the second argument, other negatives and NaN become 0, and values above 1e7
  // are cut to 1e7.
  EXPECT_EQ(ValidDateTime(-1.0, 123.5), 123.5);
  EXPECT_EQ(ValidDateTime(-5.0, 123.5), 0.0);
  EXPECT_EQ(ValidDateTime(2e7, 123.5), 1e7);
  EXPECT_EQ(ValidDateTime(std::nan(""), 123.5), 0.0);
  EXPECT_EQ(ValidDateTime(42.25, 123.5), 42.25);

  // Dates read day, upper-case month abbreviation and year padded to four digits, with five-digit
  // years in full; NaN gives "".
  EXPECT_EQ(DateText(Encoded(Parts(2000, 1, 1))), "01-JAN-2000");
  EXPECT_EQ(DateText(0.0), "30-DEC-1899");
  EXPECT_EQ(DateText(Encoded(Parts(2026, 12, 9, 23, 59, 59))), "09-DEC-2026");
  EXPECT_EQ(DateText(Encoded(Parts(812, 5, 3))), "03-MAY-0812");
  EXPECT_EQ(DateText(1e7), "24-JAN-29279");
  EXPECT_EQ(DateText(std::nan("")), "");

  const double x = Encoded(Parts(2026, 12, 9, 14, 30, 5));
  // The default separators are '/' for the date and ':' for the time. DateTimeText keeps its fixed
  // date form and uses only the time separator. StampText uses both with a two-digit year, so 2100
  // shows as "00".
  DateSeparators plain;
  DateSeparators dotted;
  dotted.date = '-';
  dotted.time = '.';
  EXPECT_EQ(DateTimeText(" ", x, plain), "09-DEC-2026 14:30:05");
  EXPECT_EQ(DateTimeText("_", x, dotted), "09-DEC-2026_14.30.05");
  EXPECT_EQ(StampText(x, plain), "09/12/26 14:30:05");
  EXPECT_EQ(StampText(x, dotted), "09-12-26 14.30.05");
  EXPECT_EQ(StampText(Encoded(Parts(2100, 3, 1, 0, 0, 0)), plain), "01/03/00 00:00:00");
  EXPECT_EQ(DateTimeText(" ", HUGE_VAL, plain), "");
  EXPECT_EQ(StampText(std::nan(""), plain), "");
}
