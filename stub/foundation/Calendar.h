// Calendar: date-times as day counts since 30 Dec 1899, their parts,
// packed DOS dates and locale-independent texts (names kept from the former
// Utils).
#pragma once
#include <cstdint>
#include <string>

// Dates. A date-time is the day count since 30 Dec 1899 with the time of day
// as fraction; before that day the fraction still counts forward from
// midnight (-1.25 is 29 Dec 1899 06:00). Years 1 to 29999 are representable,
// so ValidDateTime's upper limit of 10,000,000 days (year 29279) is too.
struct DateTimeParts {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
bool EncodeDateTime(const DateTimeParts& parts, double& dateTime);
// Rounded to the millisecond; false for NaN, infinities and values outside
// the representable years.
bool DecodeDateTime(double dateTime, DateTimeParts& parts);
// Packed DOS date-time: date in the high 16 bits, time in the low 16 bits,
// seconds halved. Years outside 1980..2107 give 0.
uint32_t DateTimeToFileDate(double dateTime);
bool FileDateToDateTime(uint32_t fileDate, double& dateTime);

// -1.0 stands for now; the result is limited to [0, 10,000,000] (NaN gives 0).
double ValidDateTime(double dateTime, double now);
// "01-JAN-2000", independent of the locale; "" for a value that is no date.
std::string DateText(double dateTime);
// The separators that "/" and ":" stand for in a date-time pattern.
struct DateSeparators {
  char date = '/';
  char time = ':';
};
// DateText + separator + "HH:NN:SS".
std::string DateTimeText(const std::string& separator, double dateTime, const DateSeparators& separators);
// "dd/mm/yy HH:NN:SS".
std::string StampText(double dateTime, const DateSeparators& separators);

// "YYYY-MM-DDTHH:MM:SSZ" <-> seconds since 1970-01-01 00:00 UTC: the form of
// expiry dates in signed release files, exact and free of the local zone.
std::string UtcTimeText(int64_t unixSeconds);
bool ParseUtcTime(const std::string& text, int64_t& unixSeconds);
