#include "net/RetryAfter.h"

#include <cstdio>
#include <cstring>

#include "foundation/Calendar.h"
#include "foundation/Text.h"

namespace {

int MonthOf(const char* name) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(name, kMonths[i]) == 0) return i + 1;
  return 0;
}

// The three date forms HTTP recipients accept, as UTC seconds.
bool ParseHttpDate(const std::string& text, int64_t& unixSeconds) {
  char weekday[16] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  const char* s = text.c_str();
  const bool fixdate = std::sscanf(s, "%3[A-Za-z], %2d %3s %4d %2d:%2d:%2d %3s%n", weekday, &day, month, &year, &hour,
                                   &minute, &second, zone, &used) == 8;
  const bool rfc850 = !fixdate && std::sscanf(s, "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3s%n", weekday, &day,
                                              month, &year, &hour, &minute, &second, zone, &used) == 8;
  const bool asctime = !fixdate && !rfc850 &&
                       std::sscanf(s, "%3[A-Za-z] %3s %2d %2d:%2d:%2d %4d%n", weekday, month, &day, &hour, &minute,
                                   &second, &year, &used) == 7;
  if (!(fixdate || rfc850 || asctime) || size_t(used) != text.size()) return false;
  if (!asctime && std::strcmp(zone, "GMT") != 0) return false;
  // Two-digit years of the obsolete form: within 50 years from now, as the
  // HTTP rules say; this century is close enough for a wait of a day.
  if (rfc850) year += 2000;
  const int monthNumber = MonthOf(month);
  if (monthNumber == 0) return false;
  char iso[32];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, monthNumber, day, hour, minute, second);
  return ParseUtcTime(iso, unixSeconds);
}

}  // namespace

bool StatusAsksToWait(int status) { return status == 429 || status == 503; }

bool ParseRetryAfter(const std::string& value, int64_t nowUtc, int64_t& seconds) {
  const std::string text = Trim(value);
  if (text.empty()) return false;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    // Longer than the cap in any case: no need to parse all of it.
    seconds = text.size() > 6 ? kMaxRetryAfterSeconds : StrToInt64Def(text, 0);
  } else {
    int64_t until = 0;
    if (!ParseHttpDate(text, until)) return false;
    seconds = until > nowUtc ? until - nowUtc : 0;
  }
  if (seconds > kMaxRetryAfterSeconds) seconds = kMaxRetryAfterSeconds;
  return true;
}
