/*
 * Writes doubles as exact fixed-point text, and builds size texts on top of it. FixedText turns
 * the value into a 53-bit integer mantissa, multiplies it by 5^d and shifts it by the combined
 * power of two in a big integer. The single rounding happens in ShiftRightRounded, and
 * LimbsToDecimal then prints the integer.
 */
#include "foundation/ExactDecimal.h"

#include <cmath>
#include <vector>

#include "foundation/Text.h"

namespace {

// Exact fixed-point writing of a double: the binary value m * 2^e is scaled
// by 10^decimals in a big integer, so no rounding error creeps in before the
// one rounding (half away from zero) at the last decimal.
using Limbs = std::vector<uint32_t>;  // little-endian, base 2^32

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
  // The highest dropped bit is worth exactly half a unit of what remains, so rounding up on it
  // rounds the magnitude half away from zero.
  const bool roundUp = bits > 0 && BitSet(n, bits - 1);
  const size_t words = bits / 32;
  const unsigned rem = bits % 32;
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
    // Each pass divides the whole number by 10^9 from the top limb down and emits the remainder as
    // nine digits, lowest first. The digits are therefore built in reverse, and the trailing zeros
    // trimmed below are leading zeros.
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
  const unsigned d = unsigned(EnsureRange64(decimals, 0, 18));
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  const uint64_t mantissa = uint64_t(std::ldexp(fraction, 53));
  // Worked example: 2.5 with d = 0 has fraction 0.625, exponent 2 and mantissa 5 * 2^50, so shift
  // is -51. The dropped bit 50 is set, and the result rounds to 3.
  const int shift = exponent - 53 + int(d);  // |value| * 10^d = mantissa * 5^d * 2^shift
  Limbs n{uint32_t(mantissa), uint32_t(mantissa >> 32)};
  for (unsigned i = 0; i < d; ++i) MulSmall(n, 5);
  if (shift >= 0) ShiftLeft(n, unsigned(shift));
  else ShiftRightRounded(n, unsigned(-shift));
  std::string digits = LimbsToDecimal(n);
  // A value that rounds to zero loses its sign, so -0.001 with 2 decimals gives "0.00".
  const bool negative = value < 0 && digits != "0";
  // Padding keeps one digit before the separator: digits "5" with d = 2 become "005", then "0.05".
  if (digits.size() <= d) digits.insert(0, d + 1 - digits.size(), '0');
  if (d > 0) digits.insert(digits.size() - d, 1, separator);
  return negative ? "-" + digits : digits;
}

}  // namespace

std::string SizeText(Thousands thousands, int decimals, int64_t value, int64_t unit) {
  if (unit < 1) unit = 1;
  std::string text;
  if (decimals < 1) {
    int64_t quotient = value / unit;  // truncation is already the ceiling below zero
    // A positive remainder rounds up, so 1025 bytes in units of 1024 give 2.
    if (value > 0 && value % unit != 0) ++quotient;
    text = IntToStr(quotient);
  } else {
    text = FixedText(double(value) / double(unit), (decimals >= 2 && decimals <= 4) ? decimals : 1, '.');
  }
  return thousands == Thousands::Grouped ? InsertThousands(text) : text;
}

std::string SizeTextKB(Thousands thousands, int decimals, int64_t value) {
  return SizeText(thousands, decimals, value, 1024);
}

std::string SizeTextMB(Thousands thousands, int decimals, int64_t value) {
  return SizeText(thousands, decimals, value, 1048576);
}

std::string FloatText(double value, int decimals, Zeros zeros, char decimalSeparator) {
  std::string text = FixedText(value, decimals, decimalSeparator);
  // Without a separator the text is a whole number whose zeros count, so "100" must not be
  // stripped.
  if (zeros == Zeros::Keep || text.find(decimalSeparator) == std::string::npos) return text;
  size_t first = 0, last = text.size();
  while (first < last && text[first] == '0') ++first;
  while (last > first && text[last - 1] == '0') --last;
  text = text.substr(first, last - first);
  // A separator at index 0 means the integer part was all zeros. It stays, so "0.50" ends as ".5",
  // while "3.00" becomes "3".
  if (text.find(decimalSeparator) != std::string::npos && text.find(decimalSeparator) > 0) {
    first = 0;
    last = text.size();
    while (first < last && text[first] == decimalSeparator) ++first;
    while (last > first && text[last - 1] == decimalSeparator) --last;
    text = text.substr(first, last - first);
  }
  // "0.00" strips down to a lone separator, which reads as "0".
  if (text == std::string(1, decimalSeparator)) text = "0";
  return text;
}
