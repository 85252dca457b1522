/*
 * Checks how numbers are turned into decimal text. The tests cover thousands grouping of number
 * text, byte counts divided by a unit and rounded to a fixed number of decimals, and doubles
 * rounded from their exact binary value. Each row pairs an input with the expected text, and the
 * input is streamed on failure so that a broken row can be found.
 */
#include "foundation/ExactDecimal.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Text.h"

TEST(ExactDecimal, ThousandsAndSizes) {
  const struct {
    const char* in;
    const char* out;
  } thousands[] = {
      {"7654321.5", "7,654,321.5"}, {"123", "123"},         {"1234", "1,234"}, {"1000000", "1,000,000"},
      {"-123456", "-123,456"},       {"-12345.678", "-12,345.678"}, {"", ""},   {".5", ".5"},
      {"-", "-"},
  };
  // Only the integer digits are grouped, and a sign or fraction passes through untouched, so
  // "-12345.678" becomes "-12,345.678". Texts with no digits before the point, such as "", "-" and
  // ".5", come back unchanged.
  for (const auto& c : thousands) EXPECT_EQ(InsertThousands(c.in), c.out) << c.in;

  // With zero decimals a partial unit rounds toward positive: 1025 bytes is just over 1 KB and
  // gives "2", while -1025 gives "-1".
  EXPECT_EQ(SizeTextKB(Thousands::Grouped, 0, 1025), "2");
  EXPECT_EQ(SizeTextKB(Thousands::Grouped, 0, 1024), "1");
  EXPECT_EQ(SizeTextKB(Thousands::Grouped, 0, 0), "0");
  EXPECT_EQ(SizeTextKB(Thousands::Grouped, 0, -1025), "-1");
  EXPECT_EQ(SizeTextKB(Thousands::Grouped, 0, 1025 * 1024 * 1024), "1,049,600");
  EXPECT_EQ(SizeTextMB(Thousands::Grouped, 2, 1572864), "1.50");
  EXPECT_EQ(SizeTextMB(Thousands::Grouped, 1, 12582912), "12.0");
  // 1264128 bytes is exactly 1234.5 KB (1234 * 1024 + 512), so adding or taking away 512 lands on
  // whole values and shows the one decimal as ".0".
  EXPECT_EQ(SizeTextKB(Thousands::Grouped, 1, 1264128 + 512), "1,235.0");
  EXPECT_EQ(SizeTextKB(Thousands::Grouped, 1, 1264128 - 512), "1,234.0");
  EXPECT_EQ(SizeTextKB(Thousands::Plain, 1, 1234 * 1024 + 512), "1234.5");
  // The second argument is the decimal count and the last is the unit divisor: 1 / 8 with three
  // decimals is exactly 0.125.
  EXPECT_EQ(SizeText(Thousands::Plain, 3, 1, 8), "0.125");
  EXPECT_EQ(SizeText(Thousands::Plain, 4, 1, 3), "0.3333");
  EXPECT_EQ(SizeText(Thousands::Plain, 7, 1, 4), "0.3");  // other counts: one decimal (0.25 rounds away from zero)
  EXPECT_EQ(SizeText(Thousands::Plain, 0, 5, 0), "5");    // a unit below 1 counts as 1
  EXPECT_EQ(SizeText(Thousands::Grouped, 1, INT64_MAX, 1), "9,223,372,036,854,775,808.0");
}

// The expected texts follow the exact binary value, not the shortest decimal. Zeros::Strip drops
// trailing zeros and the leading zero of a positive fraction (".5"), but keeps it after a minus
// sign ("-0.5"). A negative value that rounds to zero loses its sign ("0.00"). Asking for 40
// decimals gives the same text as 18, and -1 decimals acts like 0. NaN and infinities become
// upper-case words.
TEST(ExactDecimal, FloatTextRoundsExactly) {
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
    EXPECT_EQ(FloatText(c.value, c.decimals, c.strip ? Zeros::Strip : Zeros::Keep, c.separator), c.out)
        << c.value << " " << c.decimals;
  // The largest finite double with no decimals prints all 309 integer digits, with no exponent
  // form.
  EXPECT_EQ(FloatText(1.7976931348623157e308, 0, Zeros::Keep, '.').size(), 309u);
}

