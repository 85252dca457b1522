/*
 * Converts bytes to and from hexadecimal text and compares a hex-named SHA-256 digest with a
 * computed one.
 */
#include "foundation/Signatures.h"

std::string HexOf(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool ParseHex(const std::string& text, uint8_t* out, size_t size) {
  // On a bad digit out keeps the bytes already written before the false return.
  if (text.size() != size * 2) return false;
  for (size_t i = 0; i < size; ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

bool SameDigest(const std::string& hexDigest, const Sha256Digest& digest) {
  Sha256Digest expected;
  // A text that fails to parse never reaches the comparison, so expected's unset bytes are never
  // read.
  return ParseHex(hexDigest, expected) && expected == digest;
}
