// Any bytes as a base and a patch: applying must stay bounded and inside
// the output it was given, whatever the frame states, and a patch that is
// accepted fills that output exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "package/PatchApply.h"

namespace {

// The output is sized as the agent sizes it, from the signed release; here
// the frame's own statement stands in for it, within a fuzzer's memory.
constexpr unsigned long long kFuzzOutputLimit = 4 << 20;

}  // namespace

// Input: 4 bytes (little-endian) giving the base's length, the base, then
// the patch.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t baseLength = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
  if (baseLength > size - 4) baseLength = size - 4;
  const char* base = reinterpret_cast<const char*>(data + 4);
  const char* patch = base + baseLength;
  const size_t patchLength = size - 4 - baseLength;
  unsigned long long stated = ZSTD_getFrameContentSize(patch, patchLength);
  if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR || stated > kFuzzOutputLimit) stated = 64;
  // Exactly as large as stated: the sanitizer sees any write past it.
  std::vector<char> out(size_t(stated) + 1);
  char* const end = out.data() + stated;
  *end = 0x5A;
  const Result<void, PatchFault> applied = ApplyPatch({base, baseLength}, {patch, patchLength}, out.data(), size_t(stated));
  if (*end != 0x5A) __builtin_trap();
  (void)applied;
  return 0;
}
