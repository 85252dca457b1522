#include "net/RetryAfter.h"

#include <cstring>

#include "foundation/Calendar.h"
#include "foundation/Text.h"

namespace {

// A reader of the date forms, one field at a time; any mismatch stays.
class DateReader {
 public:
  explicit DateReader(const std::string& text) : at_(text.c_str()) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && *at_ == 0; }
  // 1 to maxLetters letters.
  void Letters(int maxLetters) {
    int n = 0;
    while (((*at_ | 0x20) >= 'a' && (*at_ | 0x20) <= 'z') && n < maxLetters) ++at_, ++n;
    ok_ = ok_ && n > 0;
  }
  void Literal(char c) { ok_ = ok_ && *at_ == c && (++at_, true); }
  // Runs of spaces count as one (asctime pads the day with one).
  void Spaces() {
    Literal(' ');
    while (*at_ == ' ') ++at_;
  }
  // minDigits to maxDigits digits.
  int Number(int minDigits, int maxDigits) {
    int value = 0, n = 0;
    while (*at_ >= '0' && *at_ <= '9' && n < maxDigits) value = value * 10 + (*at_++ - '0'), ++n;
    ok_ = ok_ && n >= minDigits && !(*at_ >= '0' && *at_ <= '9');
    return value;
  }
  int Month() {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int i = 0; i < 12; ++i) {
      if (std::strncmp(at_, kMonths + 3 * i, 3) == 0) {
        at_ += 3;
        return i + 1;
      }
    }
    ok_ = false;
    return 0;
  }
  // "HH:MM:SS", one or two digits each.
  void Time(int& hour, int& minute, int& second) {
    hour = Number(1, 2);
    Literal(':');
    minute = Number(1, 2);
    Literal(':');
    second = Number(1, 2);
  }

 private:
  const char* at_;
  bool ok_ = true;
};

// The three date forms HTTP recipients accept, as UTC seconds:
// IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday,
// 06-Nov-94 08:49:37 GMT" and asctime "Sun Nov  6 08:49:37 1994".
bool ParseHttpDate(const std::string& text, int64_t& unixSeconds) {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  const size_t comma = text.find(',');
  DateReader r(text);
  if (comma == 3 || comma == std::string::npos) {
    r.Letters(3);
    if (comma == 3) {  // IMF-fixdate
      r.Literal(',');
      r.Spaces();
      day = r.Number(1, 2);
      r.Spaces();
      month = r.Month();
      r.Spaces();
      year = r.Number(4, 4);
    } else {  // asctime
      r.Spaces();
      month = r.Month();
      r.Spaces();
      day = r.Number(1, 2);
    }
    r.Spaces();
    r.Time(hour, minute, second);
    if (comma == std::string::npos) {
      r.Spaces();
      year = r.Number(4, 4);
    }
  } else {  // RFC 850
    r.Letters(15);
    r.Literal(',');
    r.Spaces();
    day = r.Number(1, 2);
    r.Literal('-');
    month = r.Month();
    r.Literal('-');
    // Two-digit years of the obsolete form: within 50 years from now, as the
    // HTTP rules say; this century is close enough for a wait of a day.
    year = 2000 + r.Number(2, 2);
    r.Spaces();
    r.Time(hour, minute, second);
  }
  if (comma != std::string::npos) {
    r.Spaces();
    for (char c : {'G', 'M', 'T'}) r.Literal(c);
  }
  if (!r.AtEnd()) return false;
  char iso[] = "YYYY-MM-DDTHH:MM:SSZ";
  const int fields[] = {year / 100, year % 100, month, day, hour, minute, second};
  static const uint8_t kPlaces[] = {0, 2, 5, 8, 11, 14, 17};
  for (int i = 0; i < 7; ++i) {
    iso[kPlaces[i]] = char('0' + fields[i] / 10 % 10);
    iso[kPlaces[i] + 1] = char('0' + fields[i] % 10);
  }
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
