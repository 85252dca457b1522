/*
 * Stores a text as marker, one key character and the payload XORed byte by byte; Scramble and
 * Unscramble share XorPayload, which applied twice gives the input back.
 */
#include "foundation/Scramble.h"

#include "foundation/RandomNumbers.h"

namespace {

constexpr size_t kMarkerLength = sizeof kScrambleMarker - 1;
constexpr int kFirstKey = 33, kLastKey = 122;

std::string XorPayload(const char* data, size_t size, int key) {
  std::string out(data, size);
  int k = key;
  // The key's sign flips each byte: with K 33, byte 1 uses mask 34 and byte 2 uses (2 - 33) & 0xFF
  // = 225.
  for (size_t i = 1; i <= size; ++i, k = -k) {
    const int mask = (int(i % 256) + k) & 0xFF;  // the low byte is the value mod 256, also below zero
    out[i - 1] = char(static_cast<unsigned char>(out[i - 1]) ^ mask);
  }
  return out;
}

}  // namespace

std::string Unscramble(const std::string& text) {
  if (text.size() < kMarkerLength || text.compare(0, kMarkerLength, kScrambleMarker) != 0) return text;
  if (text.size() == kMarkerLength) return std::string();
  const int key = static_cast<unsigned char>(text[kMarkerLength]);
  return XorPayload(text.data() + kMarkerLength + 1, text.size() - kMarkerLength - 1, key);
}

std::string Scramble(const std::string& plain, char key) {
  const int k = static_cast<unsigned char>(key);
  if (k < kFirstKey || k > kLastKey) return std::string();
  return std::string(kScrambleMarker) + key + XorPayload(plain.data(), plain.size(), k);
}

std::string ScrambleWithRandomKey(const std::string& plain) {
  // The key comes from the same 33..122 range Scramble accepts, so the result is never empty.
  return Scramble(plain, char(RandomRange(kFirstKey, kLastKey)));
}
