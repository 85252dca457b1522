#include "foundation/RandomNumbers.h"

#include <atomic>
#include <ctime>

#include "foundation/Text.h"

namespace {

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

int64_t RandomRange(int64_t low, int64_t high) {
  if (high <= low) return low;
  // Re-seeded from the clock (calendar seconds and processor time, from the
  // C runtime, which costs the program no thread library) on every call; the
  // call counter keeps two calls within one clock tick apart.
  static std::atomic<uint64_t> calls{0};
  uint64_t state = (uint64_t(std::time(nullptr)) << 20) ^ uint64_t(std::clock()) ^ (++calls * 0xD1B54A32D192ED03ull);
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
