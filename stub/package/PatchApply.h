// Rebuilding a setup from the one at hand and a patch: the patch is one zstd
// frame compressed with the base as its prefix (zstd's --patch-from), and
// what it rebuilds is written straight into its place, which the caller sized
// to the length the signed release gives. The decoder keeps no history of
// its own: it reads back from the output and the base, so memory does not
// grow with the setup.
#pragma once
#include <cstddef>

#include "foundation/Result.h"
#include "package/PackageBlocks.h"

// The distance a patch may reach back over base and output together: 1 GB,
// zstd's own bound for a 32-bit decoder.
constexpr int kMaxPatchWindowLog = 30;

enum class PatchFault {
  NotPatch,      // not one zstd frame, or one that does not state its size
  SizeDiffers,   // it rebuilds another length than the release gives
  WindowTooLarge,
  Damaged,       // does not decode against this base
  OutOfMemory,
  NoFile,        // the base, the patch or the rebuilt setup does not open
};
const char* PatchFaultText(PatchFault fault);

struct ByteSpan {
  const char* data;
  size_t size;
};

Result<void, PatchFault> ApplyPatch(ByteSpan base, ByteSpan patch, char* out, size_t outSize,
                                    const PumpHook& pump = nullptr);
