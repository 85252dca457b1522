/*
 * Implements the Text helpers: trimming, ASCII case folding, 1-based searching, replacing,
 * quoting, padding and integer parsing and printing on 8-bit strings. PosFrom is the one search
 * routine. Pos, PosText, StartsWith, RightOf and ReplaceRange all reach it, and the other replace
 * and quote helpers build on ReplaceRange and StripChar. No function keeps state between calls.
 */
#include "foundation/Text.h"

#include <climits>

namespace {

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Every control character counts as whitespace, along with the space.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::string Trim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::string UpperCase(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = UpperChar(c);
  return result;
}

bool SameText(const std::string& a, const std::string& b) { return UpperCase(a) == UpperCase(b); }

std::string IntToStr(int64_t value) {
  char digits[24];
  int n = 0;
  // The subtraction is done in unsigned arithmetic, so INT64_MIN gets its magnitude without
  // overflow. The buffer of 24 holds the 20 digits of the largest magnitude.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::string result = value < 0 ? "-" : "";
  while (n > 0) result += digits[--n];
  return result;
}

int64_t StrToInt64Def(const std::string& text, int64_t fallback) {
  std::string t = Trim(text);
  size_t i = 0;
  bool negative = false;
  // The sign comes before any "$" or "0x", so "-$FF" gives -255. A text that is only a sign or
  // only a prefix falls through to the fallback at the next check.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  unsigned base = 10;
  if (i < t.size() && t[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return fallback;
  uint64_t value = 0;
  // A negative text may reach 2^63, which is INT64_MIN's magnitude. A positive text is limited to
  // INT64_MAX.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < t.size(); ++i) {
    char c = UpperChar(t[i]);
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    else return fallback;
    if (base == 10) {
      // This guarantees value * 10 + digit <= limit. For "9223372036854775808", the last step has
      // value 922337203685477580 > (limit - 8) / 10 = 922337203685477579, so the fallback is
      // returned. With a leading "-" the bound is 922337203685477580 and the text gives INT64_MIN.
      if (value > (limit - digit) / 10) return fallback;
    } else if (value > (UINT64_MAX >> 4)) {
      return fallback;
    }
    value = value * base + digit;
  }
  // Hexadecimal texts may spell any 64-bit pattern; decimal ones must fit.
  return negative ? int64_t(0 - value) : int64_t(value);
}

// start and the result are 1-based. A start below 1 or past the end, an empty sub or a sub longer
// than the text gives 0. When case is ignored, the pattern is upper-cased once and each text
// character is folded as it is compared.
int PosFrom(const std::string& sub, const std::string& text, int start, Case letterCase) {
  const bool ignoreCase = letterCase == Case::Ignore;
  if (start < 1 || sub.empty() || text.empty()) return 0;
  const size_t n = sub.size();
  if (static_cast<size_t>(start) > text.size() || n > text.size()) return 0;
  const std::string pattern = ignoreCase ? UpperCase(sub) : sub;
  for (size_t p = size_t(start) - 1; p + n <= text.size(); ++p) {
    size_t k = 0;
    while (k < n && (ignoreCase ? UpperChar(text[p + k]) : text[p + k]) == pattern[k]) ++k;
    if (k == n) return int(p + 1);
  }
  return 0;
}

int PosText(const std::string& sub, const std::string& text) { return PosFrom(sub, text, 1, Case::Ignore); }

int PosTextFrom(const std::string& sub, const std::string& text, int start) {
  return PosFrom(sub, text, start, Case::Ignore);
}

int Pos(const std::string& sub, const std::string& text) { return PosFrom(sub, text, 1, Case::Sensitive); }

int LastPos(const std::string& sub, const std::string& text) {
  int p = Pos(ReverseText(sub), ReverseText(text));
  // p is the match position in the reversed text. Mapping it back gives the original start: for
  // "ab" in "abcab", p is 1 and 5 - 2 - 1 + 2 = 4.
  return p == 0 ? 0 : int(text.size()) - int(sub.size()) - p + 2;
}

// The result stays a position in the reversed text and is not mapped back. For "ab" in "abcab" it
// is 1.
int PosFromEnd(const std::string& sub, const std::string& text) { return PosText(ReverseText(sub), ReverseText(text)); }

bool StartsWith(const std::string& prefix, const std::string& text, Case letterCase) {
  // An empty prefix makes PosFrom return 0, so the result is false. EndsWith with an empty suffix
  // returns true.
  return PosFrom(prefix, text, 1, letterCase) == 1;
}

bool EndsWith(const std::string& suffix, const std::string& text, Case letterCase) {
  if (suffix.size() > text.size()) return false;
  std::string tail = text.substr(text.size() - suffix.size());
  return letterCase == Case::Ignore ? SameText(tail, suffix) : tail == suffix;
}

bool SameTextTrimmed(const std::string& a, const std::string& b) { return SameText(Trim(a), Trim(b)); }

std::string LeftOf(const std::string& text, const std::string& separator, const std::string& fallback,
                   Whitespace whitespace) {
  // The separator is always matched with case, and only its first occurrence counts.
  int p = Pos(separator, text);
  if (p == 0) return fallback;
  std::string left = text.substr(0, size_t(p) - 1);
  return whitespace == Whitespace::Trim ? Trim(left) : left;
}

std::string RightOf(const std::string& text, const std::string& separator, const std::string& fallback,
                    Whitespace whitespace, Case letterCase) {
  int p = PosFrom(separator, text, 1, letterCase);
  if (p == 0) return fallback;
  std::string right = text.substr(size_t(p) - 1 + separator.size());
  return whitespace == Whitespace::Trim ? Trim(right) : right;
}

std::string ReverseText(const std::string& text) { return std::string(text.rbegin(), text.rend()); }

std::string ReplaceChar(const std::string& text, char oldChar, char newChar) {
  std::string result = text;
  if (oldChar == newChar) return result;
  for (char& c : result)
    if (c == oldChar) c = newChar;
  return result;
}

// first and last are 1-based occurrence numbers. A last of 0 or below means only occurrence first,
// and both 0 or below means every occurrence.
std::string ReplaceRange(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                         int last, Case letterCase) {
  if (text.empty() || oldText.empty()) return text;
  // The early return only saves work for case-sensitive searches. The loop below gives the same
  // result without a match.
  if (letterCase == Case::Sensitive && Pos(oldText, text) == 0) return text;
  if (last <= 0) last = first;
  if (last <= 0) last = INT_MAX;
  std::string result;
  result.reserve(text.size());
  int scan = 1, count = 0;
  for (int p; (p = PosFrom(oldText, text, scan, letterCase)) != 0;) {
    ++count;
    if (count >= first && count <= last) {
      result.append(text, size_t(scan) - 1, size_t(p - scan));
      result += newText;
      scan = p + int(oldText.size());
    } else {
      // An occurrence that is not replaced is copied only up to its first character, and the scan
      // resumes one character later. Overlapping occurrences are therefore counted too. For
      // example, ("a-b-c", "-", "+", 2, 0) gives "a-b+c".
      result.append(text, size_t(scan) - 1, size_t(p - scan) + 1);
      scan = p + 1;
    }
  }
  if (size_t(scan) <= text.size()) result.append(text, size_t(scan) - 1, std::string::npos);
  return result;
}

std::string ReplaceText(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                        int last, Whitespace whitespace) {
  std::string result = ReplaceRange(text, oldText, newText, first, last, Case::Sensitive);
  return whitespace == Whitespace::Trim ? Trim(result) : result;
}

std::string ReplaceTextCI(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                          int last, Whitespace whitespace) {
  std::string result = ReplaceRange(text, oldText, newText, first, last, Case::Ignore);
  return whitespace == Whitespace::Trim ? Trim(result) : result;
}

std::string ReplaceRepeated(const std::string& text, const std::string& oldText, const std::string& newText,
                            Whitespace whitespace) {
  const bool trim = whitespace == Whitespace::Trim;
  // A new text holding the old one would never converge.
  if (oldText.empty() || Pos(oldText, text) == 0 || Pos(oldText, newText) != 0) return trim ? Trim(text) : text;
  // One pass instead of a search from the start after every replacement
  // (quadratic on texts from packages): the text written so far never holds
  // the old text, so only its tail can complete one; a replacement is fed
  // back in front of the rest, which is what replacing the first occurrence
  // again and again amounts to.
  std::string result;
  result.reserve(text.size());
  // For example, text "aab" with old "ab" and new "b" works like this. "aab" completes a match,
  // which leaves "a" and pending "b". Then "ab" matches again, which leaves "" and pending "b".
  // The result is "b", the same as replacing the first occurrence twice.
  std::string pending;  // replacement characters still to feed, last first
  // Once result plus pending reaches this size, further matches are left in the output as written.
  // This bounds memory for replacements that keep producing new matches.
  const size_t growthLimit = 16 * text.size() + 4096;
  size_t next = 0;
  while (next < text.size() || !pending.empty()) {
    if (pending.empty()) {
      result += text[next++];
    } else {
      result += pending.back();
      pending.pop_back();
    }
    if (result.size() >= oldText.size() &&
        result.compare(result.size() - oldText.size(), oldText.size(), oldText) == 0 &&
        result.size() + pending.size() < growthLimit) {
      result.resize(result.size() - oldText.size());
      pending.append(newText.rbegin(), newText.rend());
    }
  }
  return trim ? Trim(result) : result;
}

std::string KeepChars(const std::string& text, const std::string& allowed, const std::string& removed) {
  bool keep[256];
  // An empty allowed set means every character is allowed. The removed set is applied last, so it
  // overrides allowed. ("a\"b", "", "\"") gives "ab".
  for (int i = 0; i < 256; ++i) keep[i] = allowed.empty();
  for (unsigned char c : allowed) keep[c] = true;
  for (unsigned char c : removed) keep[c] = false;
  std::string result;
  for (unsigned char c : text)
    if (keep[c]) result += char(c);
  return result;
}

std::string StripChar(const std::string& text, char c, StripWhen when, StripCount count) {
  const bool onlyOne = count == StripCount::One;
  // A text that is just c becomes empty even in Enclosed mode.
  if (text.size() == 1 && text[0] == c) return std::string();
  // In Enclosed mode both ends must be c, or the text is returned as is. With Runs, "\"\"a\""
  // loses every quote and gives "a". With One it gives "\"a".
  if (text.size() < 2 || !(when == StripWhen::Always || (text.front() == c && text.back() == c))) return text;
  size_t first = 0, last = text.size();
  while (first < last && text[first] == c) {
    ++first;
    if (onlyOne) break;
  }
  while (last > first && text[last - 1] == c) {
    --last;
    if (onlyOne) break;
  }
  return text.substr(first, last - first);
}

std::string Unquote(const std::string& text, StripWhen when) {
  return StripChar(Trim(text), '"', when, StripCount::Runs);
}

// Any quotes already at the ends are stripped before one pair is added, so quoting twice does not
// double them.
std::string Quote(const std::string& text) { return "\"" + Unquote(text, StripWhen::Always) + "\""; }

std::string Enclose(const std::string& text, char c) { return c + text + c; }

std::string EncloseOnce(const std::string& text, char c) {
  return Enclose(StripChar(text, c, StripWhen::Always, StripCount::Runs), c);
}

std::string PadLeft(const std::string& text, int width, char fill) {
  std::string result = text;
  // A width of -3 or below also cuts the text to that width, with a "." as the last kept
  // character. PadLeft("abcdef", -4, ' ') gives "abc.". Widths from -2 to 0 change nothing.
  if (width <= -3) {
    width = -width;
    if (int(result.size()) > width) result = result.substr(0, size_t(width) - 1) + ".";
  }
  if (int(result.size()) < width) result.insert(0, size_t(width) - result.size(), fill);
  return result;
}

std::string HexDigits(uint64_t value, int digits, HexLetters letters) {
  const char* table = letters == HexLetters::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text(digits > 0 ? size_t(digits) : 0, '0');
  // Digits are written from the right, and bits above digits * 4 are dropped. HexDigits(0x1AB, 2,
  // Upper) gives "AB", and a digits value of 0 or below gives "".
  for (size_t i = text.size(); i-- > 0; value >>= 4) text[i] = table[value & 15];
  return text;
}

std::string ZeroPad(const std::string& text, int width) { return PadLeft(text, width, '0'); }

std::string IntToZeroPadded(int64_t value, int width) { return ZeroPad(IntToStr(value), width); }

std::string FileNameOnly(const std::string& path, Extensions extensions) {
  // The name starts after the last backslash, slash or colon. The loop removes one extension per
  // pass and repeats only for All, so ".profile" becomes "".
  size_t slash = path.find_last_of("\\/:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  do {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) break;
    name.erase(dot);
  } while (extensions == Extensions::All);
  return name;
}

std::string ExpandMarkup(const std::string& text) {
  // Sequences of two backslashes plus n or t are matched with case. <P> and <T> are matched
  // without case.
  std::string result = ReplaceText(text, "\\\\n", "\r\n", 0, 0);
  result = ReplaceText(result, "\\\\t", "\t", 0, 0);
  result = ReplaceTextCI(result, "<P>", "\r\n", 0, 0);
  return ReplaceTextCI(result, "<T>", "\t", 0, 0);
}

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }

int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

int64_t EnsureRange64(int64_t value, int64_t min, int64_t max) {
  if (value < min) value = min;
  if (value > max) value = max;
  return value;
}

double ClampFloat(double max, double min, double value) {
  if (!(value >= min)) value = min;
  if (value > max) value = max;
  return value;
}

std::string IfThenStr(bool condition, const std::string& a, const std::string& b) { return condition ? a : b; }

int64_t IfThenInt64(bool condition, int64_t a, int64_t b) { return condition ? a : b; }

char IfThenChar(bool condition, char a, char b) { return condition ? a : b; }

std::string InsertThousands(const std::string& number) {
  size_t end = number.find('.');
  if (end == std::string::npos) end = number.size();
  size_t start = (!number.empty() && (number[0] == '-' || number[0] == '+')) ? 1 : 0;
  if (end <= start) return number;
  // The grouping counts every character before the first '.' after a sign, whatever those
  // characters are. "-1234567.89" gives "-1,234,567.89".
  std::string result = number.substr(0, start);
  const size_t digits = end - start;
  for (size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0) result += ',';
    result += number[start + i];
  }
  return result + number.substr(end);
}

int64_t ParseBase(const std::string& text, int base, int64_t fallback) {
  static const std::string kDigits = "0123456789ABCDEF";
  if (base < 2) return fallback;
  const std::string t = UpperCase(Trim(text));
  uint64_t value = 0, weight = 1;
  bool weightOverflow = false;
  // Digits are read from the right while weight grows by base. "FF" in base 16 is 15 * 1 + 15 * 16
  // = 255. Once weight has overflowed, only zero digits may follow to the left. A value with the
  // top bit set comes back negative after the cast.
  for (size_t i = t.size(); i-- > 0;) {
    const size_t digit = kDigits.find(t[i]);
    if (digit == std::string::npos) return fallback;
    if (digit != 0) {
      uint64_t term;
      if (weightOverflow || __builtin_mul_overflow(uint64_t(digit), weight, &term) ||
          __builtin_add_overflow(value, term, &value))
        return fallback;
    }
    if (!weightOverflow) weightOverflow = __builtin_mul_overflow(weight, uint64_t(base), &weight);
  }
  return int64_t(value);
}

int64_t HexToInt64(const std::string& text, int64_t fallback) {
  std::string t = Trim(text);
  // The "0x" prefix is matched in either case. A sign or "$" is not stripped, so ParseBase rejects
  // it and returns the fallback.
  if (StartsWith("0x", t, Case::Ignore)) t.erase(0, 2);
  return ParseBase(t, 16, fallback);
}

std::string BoolText(bool flag) { return flag ? "TRUE" : "FALSE"; }

char BoolDigit(bool flag) { return flag ? '1' : '0'; }
