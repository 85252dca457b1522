/*
 * Checks that ApplyPatch rebuilds a target from a base and a zstd frame compressed with that base
 * as its prefix, and that each kind of bad input gets its own fault. Versions builds a 300000-byte
 * base, a changed target and the patch between them, and Apply passes them on with the output
 * buffer's length as the expected target size.
 */
#include "package/PatchApply.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "package/tests/PackageTestBytes.h"

namespace {

// Each byte is the top eight bits of the seed after one linear congruential step. The same size
// and seed always give the same bytes, and the runs do not compress well on their own.
std::string Bytes(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 24);
  }
  return s;
}

// What the packager makes: target compressed with base as its prefix.
std::string Patch(const std::string& base, const std::string& target) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
  // A 2^20-byte window covers the whole 300000-byte base, so the frame can refer back to any part
  // of it.
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 20);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  // The frame can only be decoded against these same base bytes, which is why the other-base case
  // below must fail.
  ZSTD_CCtx_refPrefix(c, base.data(), base.size());
  std::string out(ZSTD_compressBound(target.size()), '\0');
  const size_t size = ZSTD_compress2(c, &out[0], out.size(), target.data(), target.size());
  ZSTD_freeCCtx(c);
  // A failed compression gives an empty string, which the first test catches with
  // ASSERT_FALSE(empty).
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

struct Versions {
  std::string base = Bytes(300000, 1);
  std::string target;
  std::string patch;
  Versions() {
    // The second version: a few bytes inserted early, so everything after
    // them moves, and a changed run at the end.
    target = base.substr(0, 1000) + "inserted" + base.substr(1000, 250000) + Bytes(3000, 2) + base.substr(253000);
    // The target is 1000 + 8 + 250000 + 3000 + 47000 = 301008 bytes: base bytes 251000 to 252999
    // are dropped and 3000 unrelated bytes take their place.
    patch = Patch(base, target);
  }
};

Result<void, PatchFault> Apply(const std::string& base, const std::string& patch, std::string& out) {
  // ApplyPatch gets only out's pointer and length, so out must already be sized to the expected
  // target.
  return ApplyPatch({base.data(), base.size()}, {patch.data(), patch.size()}, &out[0], out.size());
}

TEST(PatchApply, RebuildsTheTargetFromBaseAndSmallPatch) {
  Versions v;
  ASSERT_FALSE(v.patch.empty());
  // Almost all of the target is copied from the base, so only about 3008 new bytes plus frame
  // overhead should remain.
  EXPECT_LT(v.patch.size(), 5000u);
  std::string out(v.target.size(), '\0');
  const Result<void, PatchFault> result = Apply(v.base, v.patch, out);
  ASSERT_TRUE(result.Ok()) << result.Detail();
  EXPECT_EQ(out, v.target);
}

TEST(PatchApply, RefusesDamageAnotherBaseAndAnotherSize) {
  Versions v;
  std::string damaged = v.patch;
  // The frame carries a checksum, so one flipped bit in the middle must come back as Damaged, not
  // as wrong output.
  damaged[damaged.size() / 2] ^= 0x20;
  std::string otherBase = v.base;
  otherBase[500] ^= 1;  // one byte the patch copies from
  const std::string skippable = pkgtest::U32(0x184D2A50) + pkgtest::U32(4) + "abcd";
  // Cut short, trailing bytes, empty, a skippable frame or a frame with no stated content size is
  // NotPatch. A buffer one byte larger than the stated size is SizeDiffers. A hand-built frame
  // that declares a 2^31-byte window is WindowTooLarge, even though it holds only four bytes.
  const struct {
    const char* name;
    std::string base, patch;
    size_t outSize;
    PatchFault fault;
  } cases[] = {
      {"a damaged patch", v.base, damaged, v.target.size(), PatchFault::Damaged},
      {"another base", otherBase, v.patch, v.target.size(), PatchFault::Damaged},
      {"another size", v.base, v.patch, v.target.size() + 1, PatchFault::SizeDiffers},
      {"cut short", v.base, v.patch.substr(0, v.patch.size() - 9), v.target.size(), PatchFault::NotPatch},
      {"trailing bytes", v.base, v.patch + "x", v.target.size(), PatchFault::NotPatch},
      {"empty", v.base, "", v.target.size(), PatchFault::NotPatch},
      {"a skippable frame", v.base, skippable, v.target.size(), PatchFault::NotPatch},
      {"no stated size", v.base, pkgtest::ZstdFrame(v.target, 1, false), v.target.size(), PatchFault::NotPatch},
      {"a 2 GB window", v.base, pkgtest::RawZstdFrame(31, 4, "abcd"), 4, PatchFault::WindowTooLarge},
  };
  // Each case gets a new buffer of its own size, and SCOPED_TRACE puts the case name on any
  // failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out(c.outSize, '\0');
    const Result<void, PatchFault> result = Apply(c.base, c.patch, out);
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.Fault(), c.fault) << result.Detail();
  }
}

}  // namespace
