/*
 * Converts between calendar dates and a floating date-time scale whose whole part counts days from
 * 30 Dec 1899 and whose fraction is the time of day. It also packs and unpacks FAT/DOS file dates
 * and reads and writes UTC "YYYY-MM-DDThh:mm:ssZ" text for Unix seconds. DaysFromCivil and
 * CivilFromDays map proleptic Gregorian dates to and from days since 1 Jan 1970, and kEpochShift
 * moves between the two day counts. Dates are accepted only from year 1 to kMaxYear.
 */
#include "foundation/Calendar.h"

#include <cmath>

#include "foundation/DelimitedList.h"
#include "foundation/Text.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Upper year bound for encoding and decoding; kFirstDay and kLastDay below are derived from it.
constexpr int kMaxYear = 29999;
// Day 0 of the date-time scale (30 Dec 1899) counted from 1 Jan 1970.
constexpr int64_t kEpochShift = 25569;

// Proleptic Gregorian calendar, days counted from 1 Jan 1970.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counting years from March puts the leap day at the end of the year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Eras of 400 years have exactly 146097 days; the subtraction floors the division for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days before the month in a March-based year: March gives 0, April gives (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Tracing 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // The inverse of DaysFromCivil: the day is shifted to count from 0000-03-01, then split into
  // era, year of era and day of year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

const int64_t kFirstDay = DaysFromCivil(1, 1, 1) + kEpochShift;
const int64_t kLastDay = DaysFromCivil(kMaxYear, 12, 31) + kEpochShift;

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

std::string TwoDigits(int value) { return IntToZeroPadded(value, 2); }

std::string TimeText(const DateTimeParts& p, char separator) {
  return TwoDigits(p.hour) + separator + TwoDigits(p.minute) + separator + TwoDigits(p.second);
}

}  // namespace

bool EncodeDateTime(const DateTimeParts& p, double& dateTime) {
  // Each field is checked, including the length of the month, so 29 Feb 2023 or 24:00 fails
  // instead of rolling over.
  if (p.year < 1 || p.year > kMaxYear || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
      p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
    return false;
  const int64_t day = DaysFromCivil(p.year, p.month, p.day) + kEpochShift;
  const int64_t ms = ((int64_t(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
  const double time = double(ms) / double(kMsPerDay);
  // On negative days the time is subtracted, so the fraction's sign follows the day's: day -1 at
  // 06:00 gives -1.25.
  dateTime = day < 0 ? double(day) - time : double(day) + time;
  return true;
}

bool DecodeDateTime(double dateTime, DateTimeParts& p) {
  // The first check allows one extra day on either side because rounding can still move the day;
  // the exact range check follows.
  if (!std::isfinite(dateTime) || dateTime < double(kFirstDay) - 1 || dateTime > double(kLastDay) + 1) return false;
  const double whole = std::trunc(dateTime);
  int64_t day = int64_t(whole);
  // The fraction's absolute value gives the time for negative days too, rounded to the nearest
  // millisecond.
  int64_t ms = std::llround(std::fabs(dateTime - whole) * double(kMsPerDay));
  if (ms >= kMsPerDay) {  // rounded up to midnight: the next day
    ms -= kMsPerDay;
    ++day;
  }
  if (day < kFirstDay || day > kLastDay) return false;
  int64_t year;
  CivilFromDays(day - kEpochShift, year, p.month, p.day);
  p.year = int(year);
  p.millisecond = int(ms % 1000);
  p.second = int(ms / 1000 % 60);
  p.minute = int(ms / 60000 % 60);
  p.hour = int(ms / 3600000);
  return true;
}

uint32_t DateTimeToFileDate(double dateTime) {
  DateTimeParts p;
  if (!DecodeDateTime(dateTime, p) || p.year < 1980 || p.year > 2107) return 0;
  // DOS date: year minus 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4;
  // 2024-03-15 gives 44<<9 | 3<<5 | 15 = 22639.
  const uint32_t date = uint32_t(p.year - 1980) << 9 | uint32_t(p.month) << 5 | uint32_t(p.day);
  // DOS time keeps seconds halved, so 10:30:45 packs as 10<<11 | 30<<5 | 22 and decodes back as
  // 10:30:44.
  const uint32_t time = uint32_t(p.hour) << 11 | uint32_t(p.minute) << 5 | uint32_t(p.second) >> 1;
  return date << 16 | time;
}

bool FileDateToDateTime(uint32_t fileDate, double& dateTime) {
  const uint32_t date = fileDate >> 16, time = fileDate & 0xFFFF;
  DateTimeParts p;
  // No field is checked here; EncodeDateTime refuses impossible values such as a month of 0 or 13
  // and returns false.
  p.year = int(date >> 9) + 1980;
  p.month = int(date >> 5 & 15);
  p.day = int(date & 31);
  p.hour = int(time >> 11);
  p.minute = int(time >> 5 & 63);
  p.second = int(time & 31) * 2;
  return EncodeDateTime(p, dateTime);
}

double ValidDateTime(double dateTime, double now) {
  // The value -1.0 stands for now; the result then passes through ClampFloat with the bounds 0 and
  // 10000000.
  if (dateTime == -1.0) dateTime = now;
  return ClampFloat(10000000.0, 0.0, dateTime);
}

std::string DateText(double dateTime) {
  static const std::string kMonths = "||JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC|";
  DateTimeParts p;
  if (!DecodeDateTime(dateTime, p)) return std::string();
  // Day, month from the month list and four-digit year, joined by dashes; an undecodable value
  // gives empty text.
  return TwoDigits(p.day) + "-" + DelimitedList::Item(kMonths, p.month, "") + "-" + IntToZeroPadded(p.year, 4);
}

std::string DateTimeText(const std::string& separator, double dateTime, const DateSeparators& separators) {
  DateTimeParts p;
  if (!DecodeDateTime(dateTime, p)) return std::string();
  return DateText(dateTime) + separator + TimeText(p, separators.time);
}

std::string StampText(double dateTime, const DateSeparators& separators) {
  DateTimeParts p;
  if (!DecodeDateTime(dateTime, p)) return std::string();
  // Only the last two digits of the year are kept, so 1999 and 2099 both show as 99.
  return TwoDigits(p.day) + separators.date + TwoDigits(p.month) + separators.date + TwoDigits(p.year % 100) + " " +
         TimeText(p, separators.time);
}

std::string UtcTimeText(int64_t t) {
  // Floor division for negative times: t = -1 gives days = -1 and secs = 86399, which prints as
  // 1969-12-31T23:59:59Z.
  const int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const int64_t secs = t - days * 86400;
  int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  // A year before 0 keeps its sign in front of the padded digits.
  const std::string year = y < 0 ? "-" + IntToZeroPadded(-y, 3) : IntToZeroPadded(y, 4);
  return year + "-" + TwoDigits(m) + "-" + TwoDigits(d) + "T" + TwoDigits(int(secs / 3600)) + ":" +
         TwoDigits(int(secs / 60 % 60)) + ":" + TwoDigits(int(secs % 60)) + "Z";
}

bool ParseUtcTime(const std::string& text, int64_t& unixSeconds) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  // Exactly 20 characters in the fixed shape; no fraction, no offset other than Z and no sign are
  // accepted.
  if (text.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  // Only digits passed the shape check, so no field can be negative; month, month length and time
  // are checked, while hour 24 and second 60 are refused.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return false;
  // 1970-01-02T00:00:01Z gives 1 * 86400 + 1 = 86401.
  unixSeconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}
