/*
 * Tests the calendar functions by their round trips. Encoded turns parts into a day count and
 * fails the test if EncodeDateTime refuses them. The cases then cover the day-count scale and its
 * rejected parts, millisecond rounding and the decodable range, and packed DOS dates at two-second
 * resolution and their 1980..2107 limits. They also cover the ValidDateTime clamp, the
 * locale-independent date texts, and whole-second UTC texts parsed back.
 */
#include "foundation/Calendar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

DateTimeParts Parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  DateTimeParts p;
  p.year = y, p.month = mo, p.day = d, p.hour = h, p.minute = mi, p.second = s, p.millisecond = ms;
  return p;
}

double Encoded(const DateTimeParts& p) {
  // The seed is a value no case expects, so an encode that leaves the output untouched cannot
  // match by chance.
  double x = -12345.0;
  EXPECT_TRUE(EncodeDateTime(p, x));
  return x;
}

}  // namespace

TEST(Calendar, DayCountsMatchTheCalendar) {
  const struct {
    DateTimeParts parts;
    double value;
  } cases[] = {
      {Parts(1899, 12, 30), 0.0},        {Parts(1900, 1, 1), 2.0},           {Parts(2000, 1, 1), 36526.0},
      {Parts(2000, 1, 1, 12), 36526.5},  {Parts(1899, 12, 29, 6), -1.25},    {Parts(1, 1, 1), -693593.0},
      {Parts(9999, 12, 31), 2958465.0},  {Parts(2000, 2, 29, 18), 36585.75}, {Parts(2026, 12, 9), 46365.0},
      {Parts(1970, 1, 1), 25569.0},
  };
  // Each case is checked both ways, but the decoded side compares only the date and the hour.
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
  // The rejected sets are Feb 29 of 1900 (not a leap year), month 13, April 31, day 0, hour 24,
  // minute 60, second 60, millisecond 1000, and years 0 and 30000, which lie outside 1..29999.
  for (const DateTimeParts& bad : {Parts(1900, 2, 29), Parts(2001, 13, 1), Parts(2001, 4, 31), Parts(2001, 1, 0),
                                   Parts(2001, 1, 1, 24), Parts(2001, 1, 1, 0, 60), Parts(2001, 1, 1, 0, 0, 60),
                                   Parts(2001, 1, 1, 0, 0, 0, 1000), Parts(0, 12, 31), Parts(30000, 1, 1)})
    EXPECT_FALSE(EncodeDateTime(bad, x)) << bad.year << "-" << bad.month << "-" << bad.day;
}

TEST(Calendar, TimesRoundToTheMillisecond) {
  // A time of 14:30:59.999 must decode to the same fields, so rounding to the millisecond must not
  // carry into the next second.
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
  // The upper bound of ValidDateTime still decodes, to year 29279.
  ASSERT_TRUE(DecodeDateTime(10000000.0, p));
  EXPECT_EQ(p.year, 29279);
  // -693594.5 falls in year 0, a day and a half before the first representable day (-693593). The
  // values ±1e9 lie beyond both ends of the range.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e9, -1e9, -693594.5})
    EXPECT_FALSE(DecodeDateTime(bad, p)) << bad;
}

TEST(Calendar, PackedFileDates) {
  const double x = Encoded(Parts(2026, 12, 9, 14, 30, 59));
  const uint32_t packed = DateTimeToFileDate(x);
  // In the date half, year 2026 is stored as 46 (offset from 1980). In the time half, 59 seconds
  // is stored halved as 29.
  EXPECT_EQ(packed, (46u << 9 | 12u << 5 | 9u) << 16 | (14u << 11 | 30u << 5 | 29u));
  double back = 0;
  ASSERT_TRUE(FileDateToDateTime(packed, back));
  EXPECT_EQ(back, Encoded(Parts(2026, 12, 9, 14, 30, 58)));  // two-second resolution
  // For 1 Jan 1980 the year field is 0, so only month 1 (0x20) and day 1 give 0x21 in the high
  // half.
  EXPECT_EQ(DateTimeToFileDate(Encoded(Parts(1980, 1, 1))), 0x00210000u);
  EXPECT_EQ(DateTimeToFileDate(Encoded(Parts(1979, 12, 31, 23, 59, 59))), 0u);
  EXPECT_EQ(DateTimeToFileDate(Encoded(Parts(2108, 1, 1))), 0u);
  EXPECT_EQ(DateTimeToFileDate(std::nan("")), 0u);
  EXPECT_FALSE(FileDateToDateTime(0, back));                                 // month 0
  EXPECT_FALSE(FileDateToDateTime((46u << 9 | 1u << 5 | 1u) << 16 | 30u, back));  // 60 seconds
  EXPECT_FALSE(FileDateToDateTime((46u << 9 | 1u << 5 | 1u) << 16 | 24u << 11, back));
}

TEST(Calendar, TextsDoNotDependOnTheLocale) {
  EXPECT_EQ(ValidDateTime(-1.0, 123.5), 123.5);
  // Only exactly -1.0 means now; -5.0 is clamped up to 0.
  EXPECT_EQ(ValidDateTime(-5.0, 123.5), 0.0);
  EXPECT_EQ(ValidDateTime(2e7, 123.5), 1e7);
  EXPECT_EQ(ValidDateTime(std::nan(""), 123.5), 0.0);
  EXPECT_EQ(ValidDateTime(42.25, 123.5), 42.25);

  EXPECT_EQ(DateText(Encoded(Parts(2000, 1, 1))), "01-JAN-2000");
  EXPECT_EQ(DateText(0.0), "30-DEC-1899");
  EXPECT_EQ(DateText(Encoded(Parts(2026, 12, 9, 23, 59, 59))), "09-DEC-2026");
  EXPECT_EQ(DateText(Encoded(Parts(812, 5, 3))), "03-MAY-0812");
  EXPECT_EQ(DateText(1e7), "24-JAN-29279");
  EXPECT_EQ(DateText(std::nan("")), "");

  const double x = Encoded(Parts(2026, 12, 9, 14, 30, 5));
  DateSeparators plain;
  DateSeparators dotted;
  dotted.date = '-';
  dotted.time = '.';
  EXPECT_EQ(DateTimeText(" ", x, plain), "09-DEC-2026 14:30:05");
  EXPECT_EQ(DateTimeText("_", x, dotted), "09-DEC-2026_14.30.05");
  EXPECT_EQ(StampText(x, plain), "09/12/26 14:30:05");
  EXPECT_EQ(StampText(x, dotted), "09-12-26 14.30.05");
  // The two-digit year of 2100 is "00".
  EXPECT_EQ(StampText(Encoded(Parts(2100, 3, 1, 0, 0, 0)), plain), "01/03/00 00:00:00");
  EXPECT_EQ(DateTimeText(" ", HUGE_VAL, plain), "");
  EXPECT_EQ(StampText(std::nan(""), plain), "");
}

TEST(UtcTime, TextAndBack) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},
               {951782400, "2000-02-29T00:00:00Z"},
               {1797000000, "2026-12-11T14:40:00Z"},
               {4102444799, "2099-12-31T23:59:59Z"}};
  for (const auto& c : cases) {
    EXPECT_EQ(UtcTimeText(c.seconds), c.text);
    int64_t back = -1;
    EXPECT_TRUE(ParseUtcTime(c.text, back)) << c.text;
    EXPECT_EQ(back, c.seconds) << c.text;
  }
  // The rejected texts lack the time or the "Z", have month 13, Feb 29 of 2027, hour 24, a space
  // for "T", a sign in the year, or day 32.
  for (const char* bad : {"", "2026-12-13", "2026-12-13T15:20:00", "2026-13-01T00:00:00Z", "2027-02-29T00:00:00Z",
                          "2026-12-13T24:00:00Z", "2026-12-13 15:20:00Z", "+026-12-13T15:20:00Z", "2026-12-32T00:00:00Z"}) {
    int64_t t = 0;
    EXPECT_FALSE(ParseUtcTime(bad, t)) << bad;
  }
}
