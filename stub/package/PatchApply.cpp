#include "package/PatchApply.h"

// The frame header reader and the stable output buffer are in the part of
// the interface fixed per version (the pinned library, or Debian's).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

#include <string>

namespace {

// Input handed to the decoder per round, so that a window keeps answering.
constexpr size_t kPatchPiece = 1 << 20;

struct DecoderFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

Error<PatchFault> Refused(size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_memory_allocation: return Fail(PatchFault::OutOfMemory);
    case ZSTD_error_frameParameter_windowTooLarge: return Fail(PatchFault::WindowTooLarge);
    default: return Fail(PatchFault::Damaged);
  }
}

}  // namespace

const char* PatchFaultText(PatchFault fault) {
  switch (fault) {
    case PatchFault::NotPatch: return "the patch is not one zstd frame of stated size";
    case PatchFault::SizeDiffers: return "the patch rebuilds another size than the release gives";
    case PatchFault::WindowTooLarge: return "the patch reaches back further than a setup allows";
    case PatchFault::Damaged: return "the patch does not decode against the base";
    case PatchFault::OutOfMemory: return "not enough memory to apply the patch";
    case PatchFault::NoFile: return "the base, the patch or the rebuilt setup does not open";
  }
  return "?";
}

Result<void, PatchFault> ApplyPatch(ByteSpan base, ByteSpan patch, char* out, size_t outSize, const PumpHook& pump) {
  ZSTD_frameHeader header;
  const size_t headerRc = ZSTD_getFrameHeader(&header, patch.data, patch.size);
  // zstd refuses itself a window beyond what this build could ever hold.
  if (ZSTD_isError(headerRc) && ZSTD_getErrorCode(headerRc) == ZSTD_error_frameParameter_windowTooLarge)
    return Fail(PatchFault::WindowTooLarge);
  if (headerRc != 0 || header.frameType != ZSTD_frame ||
      header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
      ZSTD_findFrameCompressedSize(patch.data, patch.size) != patch.size)
    return Fail(PatchFault::NotPatch);
  if (header.frameContentSize != outSize)
    return Fail(PatchFault::SizeDiffers);
  if (header.windowSize > (uint64_t(1) << kMaxPatchWindowLog)) return Fail(PatchFault::WindowTooLarge);
  std::unique_ptr<ZSTD_DCtx, DecoderFree> context(ZSTD_createDCtx());
  if (!context) return Fail(PatchFault::OutOfMemory);
  ZSTD_DCtx* const c = context.get();
  // The output is the whole target in one place: the decoder takes its
  // history from there instead of a window buffer of its own.
  for (const size_t rc : {ZSTD_DCtx_setParameter(c, ZSTD_d_windowLogMax, kMaxPatchWindowLog),
                          ZSTD_DCtx_setParameter(c, ZSTD_d_stableOutBuffer, 1),
                          ZSTD_DCtx_refPrefix(c, base.data, base.size)})
    if (ZSTD_isError(rc)) return Refused(rc);
  ZSTD_outBuffer output = {out, outSize, 0};
  for (size_t fed = 0;;) {
    const size_t piece = patch.size - fed < kPatchPiece ? patch.size - fed : kPatchPiece;
    ZSTD_inBuffer input = {patch.data + fed, piece, 0};
    const size_t before = output.pos;
    const size_t rc = ZSTD_decompressStream(c, &output, &input);
    if (ZSTD_isError(rc)) return Refused(rc);
    fed += input.pos;
    if (rc == 0) break;  // complete, and the frame's checksum (if any) matched
    if (input.pos == 0 && output.pos == before) return Fail(PatchFault::Damaged);
    if (pump) pump();
  }
  if (output.pos != outSize) return Fail(PatchFault::SizeDiffers);
  return {};
}
