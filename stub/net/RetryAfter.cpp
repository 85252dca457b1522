#include "net/RetryAfter.h"

#include <vector>

#include "foundation/Calendar.h"
#include "foundation/Text.h"

namespace {

int MonthOf(const std::string& name) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (name == kMonths[i]) return i + 1;
  return 0;
}

// The words of text between runs of spaces.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    const size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// A number of minDigits to maxDigits digits and nothing else.
bool Number(const std::string& text, size_t minDigits, size_t maxDigits, int& value) {
  if (text.size() < minDigits || text.size() > maxDigits) return false;
  if (text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = int(StrToInt64Def(text, 0));
  return true;
}

bool Letters(const std::string& text, size_t maxLetters) {
  if (text.empty() || text.size() > maxLetters) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// "HH:MM:SS" (one or two digits each).
bool TimeOfDay(const std::string& text, int& hour, int& minute, int& second) {
  const size_t first = text.find(':'), last = text.rfind(':');
  if (first == std::string::npos || first == last) return false;
  return Number(text.substr(0, first), 1, 2, hour) && Number(text.substr(first + 1, last - first - 1), 1, 2, minute) &&
         Number(text.substr(last + 1), 1, 2, second);
}

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The three date forms HTTP recipients accept, as UTC seconds:
// IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday,
// 06-Nov-94 08:49:37 GMT" and asctime "Sun Nov  6 08:49:37 1994".
bool ParseHttpDate(const std::string& text, int64_t& unixSeconds) {
  const std::vector<std::string> w = Words(text);
  std::string month;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  bool ok = false;
  if (w.size() == 6 && w[0].back() == ',') {
    ok = Letters(w[0].substr(0, w[0].size() - 1), 3) && Number(w[1], 1, 2, day) && Number(w[3], 4, 4, year) &&
         TimeOfDay(w[4], hour, minute, second) && w[5] == "GMT";
    month = w[2];
  } else if (w.size() == 4 && w[0].back() == ',') {
    const std::string& date = w[1];
    const size_t first = date.find('-'), last = date.rfind('-');
    ok = Letters(w[0].substr(0, w[0].size() - 1), 15) && first != std::string::npos && first != last &&
         Number(date.substr(0, first), 1, 2, day) && Number(date.substr(last + 1), 2, 2, year) &&
         TimeOfDay(w[2], hour, minute, second) && w[3] == "GMT";
    // Two-digit years of the obsolete form: within 50 years from now, as the
    // HTTP rules say; this century is close enough for a wait of a day.
    year += 2000;
    if (ok) month = date.substr(first + 1, last - first - 1);
  } else if (w.size() == 5) {
    ok = Letters(w[0], 3) && Number(w[2], 1, 2, day) && TimeOfDay(w[3], hour, minute, second) &&
         Number(w[4], 4, 4, year);
    month = w[1];
  }
  const int monthNumber = ok ? MonthOf(month) : 0;
  if (monthNumber == 0) return false;
  const std::string iso = std::to_string(year) + "-" + TwoDigits(monthNumber) + "-" + TwoDigits(day) + "T" +
                          TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second) + "Z";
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
