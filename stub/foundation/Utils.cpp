/*
 * Implements the general helpers: text search, replacing and formatting, number parsing, exact
 * fixed-point printing of doubles, random numbers, and date-time conversion. The text functions
 * match those in Text but take plain bool flags for case, trimming and stripping. FixedText feeds
 * SizeText and FloatText, and works on the little-endian base-2^32 integers built by the Limbs
 * helpers. Date-times are doubles counting days from 30 Dec 1899 with the time as the fraction.
 * EncodeDateTime and DecodeDateTime convert them to and from DateTimeParts for the formatting
 * functions and the packed file-date forms. No function keeps state between calls except
 * RandomRange, which keeps a call counter.
 */
#include "foundation/Utils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/BSUB.h"

namespace {

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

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
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::string result = value < 0 ? "-" : "";
  while (n > 0) result += digits[--n];
  return result;
}

// This parses the same forms as Text's StrToInt64Def. A sign may come before "$" or "0x", and a
// decimal value must fit in int64_t.
int64_t StrToInt64Def(const std::string& text, int64_t fallback) {
  std::string t = Trim(text);
  size_t i = 0;
  bool negative = false;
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
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < t.size(); ++i) {
    char c = UpperChar(t[i]);
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    else return fallback;
    if (base == 10) {
      if (value > (limit - digit) / 10) return fallback;
    } else if (value > (UINT64_MAX >> 4)) {
      return fallback;
    }
    value = value * base + digit;
  }
  // Hexadecimal texts may spell any 64-bit pattern; decimal ones must fit.
  return negative ? int64_t(0 - value) : int64_t(value);
}

// start and the result are 1-based, and 0 means not found. ignoreCase folds only ASCII letters.
int PosFrom(const std::string& sub, const std::string& text, int start, bool ignoreCase) {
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

int PosText(const std::string& sub, const std::string& text) { return PosFrom(sub, text, 1, true); }

int PosTextFrom(const std::string& sub, const std::string& text, int start) {
  return PosFrom(sub, text, start, true);
}

int Pos(const std::string& sub, const std::string& text) { return PosFrom(sub, text, 1, false); }

int LastPos(const std::string& sub, const std::string& text) {
  int p = Pos(ReverseText(sub), ReverseText(text));
  return p == 0 ? 0 : int(text.size()) - int(sub.size()) - p + 2;
}

int PosFromEnd(const std::string& sub, const std::string& text) { return PosText(ReverseText(sub), ReverseText(text)); }

bool StartsWith(const std::string& prefix, const std::string& text, bool ignoreCase) {
  return PosFrom(prefix, text, 1, ignoreCase) == 1;
}

bool EndsWith(const std::string& suffix, const std::string& text, bool ignoreCase) {
  if (suffix.size() > text.size()) return false;
  std::string tail = text.substr(text.size() - suffix.size());
  return ignoreCase ? SameText(tail, suffix) : tail == suffix;
}

bool SameTextTrimmed(const std::string& a, const std::string& b) { return SameText(Trim(a), Trim(b)); }

std::string LeftOf(const std::string& text, const std::string& separator, const std::string& fallback, bool trim) {
  int p = Pos(separator, text);
  if (p == 0) return fallback;
  std::string left = text.substr(0, size_t(p) - 1);
  return trim ? Trim(left) : left;
}

std::string RightOf(const std::string& text, const std::string& separator, const std::string& fallback, bool trim,
                    bool ignoreCase) {
  int p = PosFrom(separator, text, 1, ignoreCase);
  if (p == 0) return fallback;
  std::string right = text.substr(size_t(p) - 1 + separator.size());
  return trim ? Trim(right) : right;
}

std::string ReverseText(const std::string& text) { return std::string(text.rbegin(), text.rend()); }

std::string ReplaceChar(const std::string& text, char oldChar, char newChar) {
  std::string result = text;
  if (oldChar == newChar) return result;
  for (char& c : result)
    if (c == oldChar) c = newChar;
  return result;
}

// With last <= 0 only occurrence first is replaced, and with both <= 0 every occurrence is. An
// occurrence that is not replaced advances the scan by just one character.
std::string ReplaceRange(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                         int last, bool ignoreCase) {
  if (text.empty() || oldText.empty()) return text;
  if (!ignoreCase && Pos(oldText, text) == 0) return text;
  if (last <= 0) last = first;
  if (last <= 0) last = INT_MAX;
  std::string result;
  result.reserve(text.size());
  int scan = 1, count = 0;
  for (int p; (p = PosFrom(oldText, text, scan, ignoreCase)) != 0;) {
    ++count;
    if (count >= first && count <= last) {
      result.append(text, size_t(scan) - 1, size_t(p - scan));
      result += newText;
      scan = p + int(oldText.size());
    } else {
      result.append(text, size_t(scan) - 1, size_t(p - scan) + 1);
      scan = p + 1;
    }
  }
  if (size_t(scan) <= text.size()) result.append(text, size_t(scan) - 1, std::string::npos);
  return result;
}

std::string ReplaceText(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                        int last, bool trim) {
  std::string result = ReplaceRange(text, oldText, newText, first, last, false);
  return trim ? Trim(result) : result;
}

std::string ReplaceTextCI(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                          int last, bool trim) {
  std::string result = ReplaceRange(text, oldText, newText, first, last, true);
  return trim ? Trim(result) : result;
}

std::string ReplaceRepeated(const std::string& text, const std::string& oldText, const std::string& newText,
                            bool trim) {
  // A new text holding the old one would never converge.
  if (oldText.empty() || Pos(oldText, text) == 0 || Pos(oldText, newText) != 0) return trim ? Trim(text) : text;
  // One pass instead of a search from the start after every replacement
  // (quadratic on texts from packages): the text written so far never holds
  // the old text, so only its tail can complete one; a replacement is fed
  // back in front of the rest, which is what replacing the first occurrence
  // again and again amounts to.
  std::string result;
  result.reserve(text.size());
  std::string pending;  // replacement characters still to feed, last first
  const size_t growthLimit = 16 * text.size() + 4096;
  size_t next = 0;
  while (next < text.size() || !pending.empty()) {
    if (pending.empty()) {
      result += text[next++];
    } else {
      result += pending.back();
      pending.pop_back();
    }
    // A match only completes at the end of result, because every earlier part was already checked.
    // The replacement is pushed reversed so that pending.back() feeds its first character next.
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
  for (int i = 0; i < 256; ++i) keep[i] = allowed.empty();
  for (unsigned char c : allowed) keep[c] = true;
  for (unsigned char c : removed) keep[c] = false;
  std::string result;
  for (unsigned char c : text)
    if (keep[c]) result += char(c);
  return result;
}

std::string StripChar(const std::string& text, char c, bool always, bool onlyOne) {
  if (text.size() == 1 && text[0] == c) return std::string();
  if (text.size() < 2 || !(always || (text.front() == c && text.back() == c))) return text;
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

std::string Unquote(const std::string& text, bool always) { return StripChar(Trim(text), '"', always, false); }

std::string Quote(const std::string& text) { return "\"" + Unquote(text, true) + "\""; }

// With stripFirst, every c at either end is removed first, so exactly one remains at each end.
std::string Enclose(const std::string& text, char c, bool stripFirst) {
  std::string inner = stripFirst ? StripChar(text, c, true, false) : text;
  return c + inner + c;
}

std::string PadLeft(const std::string& text, int width, char fill) {
  std::string result = text;
  if (width <= -3) {
    width = -width;
    if (int(result.size()) > width) result = result.substr(0, size_t(width) - 1) + ".";
  }
  if (int(result.size()) < width) result.insert(0, size_t(width) - result.size(), fill);
  return result;
}

std::string ZeroPad(const std::string& text, int width) { return PadLeft(text, width, '0'); }

std::string IntToZeroPadded(int64_t value, int width) { return ZeroPad(IntToStr(value), width); }

// With allExtensions false the loop body runs once, so "a.tar.gz" becomes "a.tar". With true it
// becomes "a".
std::string FileNameOnly(const std::string& path, bool allExtensions) {
  size_t slash = path.find_last_of("\\/:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  do {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) break;
    name.erase(dot);
  } while (allExtensions);
  return name;
}

std::string ExpandMarkup(const std::string& text) {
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
  std::string result = number.substr(0, start);
  const size_t digits = end - start;
  for (size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0) result += ',';
    result += number[start + i];
  }
  return result + number.substr(end);
}

namespace {

// Exact fixed-point writing of a double: the binary value m * 2^e is scaled
// by 10^decimals in a big integer, so no rounding error creeps in before the
// one rounding (half away from zero) at the last decimal.
using Limbs = std::vector<uint32_t>;  // little-endian, base 2^32

// The product of a limb and the factor plus the carry fits in 64 bits. Any carry left at the end
// becomes a new top limb.
void MulSmall(Limbs& n, uint32_t factor) {
  uint64_t carry = 0;
  for (uint32_t& limb : n) {
    uint64_t v = uint64_t(limb) * factor + carry;
    limb = uint32_t(v);
    carry = v >> 32;
  }
  if (carry != 0) n.push_back(uint32_t(carry));
}

void ShiftLeft(Limbs& n, unsigned bits) {
  // Whole limbs are shifted by inserting zeros at the low end. The rest of the shift moves bits
  // between neighbouring limbs.
  n.insert(n.begin(), bits / 32, 0u);
  const unsigned rem = bits % 32;
  if (rem == 0) return;
  uint32_t carry = 0;
  for (uint32_t& limb : n) {
    uint32_t next = limb >> (32 - rem);
    limb = (limb << rem) | carry;
    carry = next;
  }
  if (carry != 0) n.push_back(carry);
}

bool BitSet(const Limbs& n, size_t bit) { return bit / 32 < n.size() && ((n[bit / 32] >> (bit % 32)) & 1u) != 0; }

void ShiftRightRounded(Limbs& n, unsigned bits) {
  // The rounding bit is the highest bit being dropped, so exactly half rounds up. The value is a
  // magnitude, so this rounds half away from zero.
  const bool roundUp = bits > 0 && BitSet(n, bits - 1);
  const size_t words = bits / 32;
  const unsigned rem = bits % 32;
  // When every limb is shifted out, the value becomes a single zero limb. LimbsToDecimal reads
  // n[0], so n must not be left empty.
  if (words >= n.size()) {
    n.assign(1, 0u);
  } else {
    n.erase(n.begin(), n.begin() + long(words));
    if (rem != 0) {
      for (size_t i = 0; i < n.size(); ++i) {
        uint32_t high = i + 1 < n.size() ? n[i + 1] << (32 - rem) : 0u;
        n[i] = (n[i] >> rem) | high;
      }
    }
  }
  // The carry runs up the limbs until one does not wrap to 0. If all wrap, a new limb of 1 is
  // added.
  if (roundUp) {
    for (uint32_t& limb : n)
      if (++limb != 0) return;
    n.push_back(1u);
  }
}

std::string LimbsToDecimal(Limbs n) {
  std::string digits;
  while (n.size() > 1 || n[0] != 0) {
    uint64_t rem = 0;
    // Each pass divides by 10^9 from the top limb down and keeps the remainder. The remainder
    // gives nine digits, lowest first, so the string builds up reversed with padding zeros at its
    // end. Those zeros are removed before reversing, leaving at least one digit. A zero value
    // skips the loop and gives "0".
    for (size_t i = n.size(); i-- > 0;) {
      uint64_t v = (rem << 32) | n[i];
      n[i] = uint32_t(v / 1000000000u);
      rem = v % 1000000000u;
    }
    while (n.size() > 1 && n.back() == 0) n.pop_back();
    for (int k = 0; k < 9; ++k) {
      digits += char('0' + rem % 10);
      rem /= 10;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits.empty()) digits = "0";
  return ReverseText(digits);
}

std::string FixedText(double value, int decimals, char separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Decimals are clamped to 0..18.
  const unsigned d = unsigned(EnsureRange64(decimals, 0, 18));
  int exponent = 0;
  // frexp gives a fraction in [0.5, 1) with |value| = fraction * 2^exponent, so mantissa is an
  // exact 53-bit integer. For 0, both are 0 and the result is "0".
  const double fraction = std::frexp(std::fabs(value), &exponent);
  const uint64_t mantissa = uint64_t(std::ldexp(fraction, 53));
  const int shift = exponent - 53 + int(d);  // |value| * 10^d = mantissa * 5^d * 2^shift
  Limbs n{uint32_t(mantissa), uint32_t(mantissa >> 32)};
  for (unsigned i = 0; i < d; ++i) MulSmall(n, 5);
  // Example for 0.125 with d 2: the fraction is 0.5 and the exponent -2, so mantissa is 2^52 and
  // the shift is -53. Next, 25 * 2^52 shifted right by 53 gives 12 with exactly half dropped,
  // which rounds up to 13. The padding below then turns this into "0.13".
  if (shift >= 0) ShiftLeft(n, unsigned(shift));
  else ShiftRightRounded(n, unsigned(-shift));
  std::string digits = LimbsToDecimal(n);
  // A value that rounds to zero prints without a minus sign.
  const bool negative = value < 0 && digits != "0";
  // Leading zeros are added so at least one digit stays before the separator.
  if (digits.size() <= d) digits.insert(0, d + 1 - digits.size(), '0');
  if (d > 0) digits.insert(digits.size() - d, 1, separator);
  return negative ? "-" + digits : digits;
}

}  // namespace

std::string SizeText(bool thousands, int decimals, int64_t value, int64_t unit) {
  if (unit < 1) unit = 1;
  std::string text;
  if (decimals < 1) {
    int64_t quotient = value / unit;  // truncation is already the ceiling below zero
    // Positive values round up to whole units: 1025 bytes with unit 1024 gives 2.
    if (value > 0 && value % unit != 0) ++quotient;
    text = IntToStr(quotient);
  } else {
    // Any decimals outside 2..4 print with one decimal.
    text = FixedText(double(value) / double(unit), (decimals >= 2 && decimals <= 4) ? decimals : 1, '.');
  }
  return thousands ? InsertThousands(text) : text;
}

std::string SizeTextKB(bool thousands, int decimals, int64_t value) { return SizeText(thousands, decimals, value, 1024); }

std::string SizeTextMB(bool thousands, int decimals, int64_t value) {
  return SizeText(thousands, decimals, value, 1048576);
}

double ParseFloat(const std::string& text, double fallback) {
  // Without a '.', commas are taken as decimal commas. Any remaining commas are then dropped as
  // thousands separators. So "1,5" gives 1.5, "1,234.5" gives 1234.5 and "1,234" gives 1.234.
  std::string t = text.find('.') == std::string::npos ? ReplaceChar(text, ',', '.') : text;
  t = Trim(KeepChars(t, "", ","));
  // Only the plain decimal form reaches strtod: no hex floats, INF or NAN.
  size_t i = 0, mantissaDigits = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++mantissaDigits;
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++mantissaDigits;
  // There must be at least one digit before or after the point. The exponent, if present, needs
  // digits, and nothing may follow it.
  if (mantissaDigits == 0) return fallback;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponentDigits = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++exponentDigits;
    if (exponentDigits == 0) return fallback;
  }
  if (i != t.size()) return fallback;
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(t.c_str(), &end);
  // Overflow to infinity gives the fallback. An underflow with ERANGE still returns strtod's
  // value.
  if (end != t.c_str() + t.size() || (errno == ERANGE && std::isinf(value))) return fallback;
  return value;
}

std::string FloatText(double value, int decimals, bool stripZeros, char decimalSeparator) {
  std::string text = FixedText(value, decimals, decimalSeparator);
  // A text without the separator, such as a result with 0 decimals or "NAN", is returned
  // unchanged.
  if (!stripZeros || text.find(decimalSeparator) == std::string::npos) return text;
  // Zeros are stripped from both ends, and then a trailing separator. "12.50" gives "12.5" and
  // "3.00" gives "3". "0.50" gives ".5" because its leading zero goes too. A leading '-' stops the
  // leading strip, so "-0.50" gives "-0.5".
  size_t first = 0, last = text.size();
  while (first < last && text[first] == '0') ++first;
  while (last > first && text[last - 1] == '0') --last;
  text = text.substr(first, last - first);
  if (text.find(decimalSeparator) != std::string::npos && text.find(decimalSeparator) > 0) {
    first = 0;
    last = text.size();
    while (first < last && text[first] == decimalSeparator) ++first;
    while (last > first && text[last - 1] == decimalSeparator) --last;
    text = text.substr(first, last - first);
  }
  // An all-zero result such as "0.00" is reduced to the bare separator, which is shown as "0".
  if (text == std::string(1, decimalSeparator)) text = "0";
  return text;
}

namespace {

// Each call advances state and returns a mixed form of it.
uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

int64_t RandomRange(int64_t low, int64_t high) {
  // An empty or reversed range returns low without drawing.
  if (high <= low) return low;
  // Re-seeded from the clock on every call; the call counter keeps two calls
  // within one clock tick apart.
  static std::atomic<uint64_t> calls{0};
  uint64_t state = uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                   (++calls * 0xD1B54A32D192ED03ull);
  const uint64_t span = uint64_t(high) - uint64_t(low) + 1;  // 0: the whole 64-bit range
  uint64_t r = SplitMix64(state);
  if (span != 0) {
    const uint64_t threshold = (0 - span) % span;  // rejecting below it removes the modulo bias
    while (r < threshold) r = SplitMix64(state);
    r %= span;
  }
  return int64_t(uint64_t(low) + r);
}

std::string RandomText(int64_t low, int64_t high) { return IntToStr(RandomRange(low, high)); }

int64_t ParseBase(const std::string& text, int base, int64_t fallback) {
  static const std::string kDigits = "0123456789ABCDEF";
  if (base < 2) return fallback;
  const std::string t = UpperCase(Trim(text));
  uint64_t value = 0, weight = 1;
  bool weightOverflow = false;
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
  if (StartsWith("0x", t, true)) t.erase(0, 2);
  return ParseBase(t, 16, fallback);
}

std::string BoolText(bool flag) { return flag ? "TRUE" : "FALSE"; }

char BoolDigit(bool flag) { return flag ? '1' : '0'; }

std::string VersionText(const std::string& version, int width, int parts) {
  const std::string list = Enclose(KeepChars(ReplaceChar(version, ',', '.'), "0123456789.", ""), '.', false);
  std::string text;
  // Commas count as dots, and every character but digits and dots is dropped. The list is wrapped
  // in dots before items 0 .. parts - 1 are read with SUB::ItemInt (default 0) and padded to
  // width.
  for (int i = 0; i < parts; ++i) text += IntToZeroPadded(SUB::ItemInt(list, i, 0), width) + ".";
  // This strips dots from both ends, which removes the one added after the last part.
  return StripChar(text, '.', true, false);
}

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int kMaxYear = 29999;
// Day 0 of the date-time scale (30 Dec 1899) counted from 1 Jan 1970.
constexpr int64_t kEpochShift = 25569;

// Proleptic Gregorian calendar, days counted from 1 Jan 1970.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March so that a leap day falls at the end of a counted year. Years are
  // grouped into 400-year eras so that negative years divide the same way as positive ones.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// This is the inverse of DaysFromCivil over the same March-based years and 400-year eras.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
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

// These are the date-time numbers of 1 Jan 0001 and 31 Dec 29999, the bounds DecodeDateTime
// accepts.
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

// Each part must be in its calendar range. Day must fit the month, including 29 February only in
// leap years.
bool EncodeDateTime(const DateTimeParts& p, double& dateTime) {
  if (p.year < 1 || p.year > kMaxYear || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
      p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
    return false;
  const int64_t day = DaysFromCivil(p.year, p.month, p.day) + kEpochShift;
  const int64_t ms = ((int64_t(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
  const double time = double(ms) / double(kMsPerDay);
  // Before day 0 the time is subtracted, so the fraction's size is always the time of day. For
  // example, 29 Dec 1899 at 12:00 is day -1 and gives -1.5.
  dateTime = day < 0 ? double(day) - time : double(day) + time;
  return true;
}

bool DecodeDateTime(double dateTime, DateTimeParts& p) {
  // The first check is loose and only guards the integer conversion below. The exact day range is
  // checked after rounding.
  if (!std::isfinite(dateTime) || dateTime < double(kFirstDay) - 1 || dateTime > double(kLastDay) + 1) return false;
  const double whole = std::trunc(dateTime);
  int64_t day = int64_t(whole);
  // Rounding is to the nearest millisecond, and the fraction is taken by size, which matches
  // EncodeDateTime's sign rule.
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
  // The packed form holds only years 1980..2107. Those years, and values that cannot be decoded,
  // give 0.
  if (!DecodeDateTime(dateTime, p) || p.year < 1980 || p.year > 2107) return 0;
  const uint32_t date = uint32_t(p.year - 1980) << 9 | uint32_t(p.month) << 5 | uint32_t(p.day);
  // Seconds are stored halved, so odd seconds lose one. 1 Jan 1980 00:00:00 packs to date 33 and
  // time 0, which gives 33 << 16 = 2162688.
  const uint32_t time = uint32_t(p.hour) << 11 | uint32_t(p.minute) << 5 | uint32_t(p.second) >> 1;
  return date << 16 | time;
}

bool FileDateToDateTime(uint32_t fileDate, double& dateTime) {
  const uint32_t date = fileDate >> 16, time = fileDate & 0xFFFF;
  DateTimeParts p;
  p.year = int(date >> 9) + 1980;
  p.month = int(date >> 5 & 15);
  p.day = int(date & 31);
  p.hour = int(time >> 11);
  p.minute = int(time >> 5 & 63);
  p.second = int(time & 31) * 2;
  // EncodeDateTime does the validation. A month or day of 0, hours above 23, minutes above 59 or
  // seconds above 58 give false.
  return EncodeDateTime(p, dateTime);
}

double ValidDateTime(double dateTime, double now) {
  // -1 stands for now. The result is clamped to 0..10000000, and NaN becomes 0.
  if (dateTime == -1.0) dateTime = now;
  return ClampFloat(10000000.0, 0.0, dateTime);
}

std::string DateText(double dateTime) {
  static const std::string kMonths = "||JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC|";
  DateTimeParts p;
  if (!DecodeDateTime(dateTime, p)) return std::string();
  // The result is the two-digit day, the month picked from kMonths by its number, and the
  // four-digit year. Any value DecodeDateTime rejects gives "".
  return TwoDigits(p.day) + "-" + SUB::Item(kMonths, p.month, "") + "-" + IntToZeroPadded(p.year, 4);
}

std::string DateTimeText(const std::string& separator, double dateTime, const DateSeparators& separators) {
  DateTimeParts p;
  if (!DecodeDateTime(dateTime, p)) return std::string();
  // DateText decodes the value again. Both decodes accept the same values, so the date and time
  // always come from one successful decode.
  return DateText(dateTime) + separator + TimeText(p, separators.time);
}

std::string StampText(double dateTime, const DateSeparators& separators) {
  DateTimeParts p;
  if (!DecodeDateTime(dateTime, p)) return std::string();
  // The year is printed as its last two digits, so 1999 and 2099 both show as 99.
  return TwoDigits(p.day) + separators.date + TwoDigits(p.month) + separators.date + TwoDigits(p.year % 100) + " " +
         TimeText(p, separators.time);
}
