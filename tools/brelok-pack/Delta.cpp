/*
 * Builds zstd patches that turn the expanded form of earlier setups into the expanded form of a
 * new setup. ExpandedSetupOf expands a setup file in memory. MakePatch compresses the target with
 * the base given as a prefix, so the output is only a difference. WriteDeltas expands and hashes
 * each earlier setup, patches it, proves the patch by applying it, and writes it beside the new
 * setup. It returns one entry per earlier setup, holding the hashes, sizes and file name.
 */
#include "Delta.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdio>
#include <memory>

#include "FsUtil.h"
#include "Signing.h"
#include "foundation/Text.h"
#include "package/ExpandedSetup.h"
#include "package/PatchApply.h"

namespace pack {

namespace {

struct CompressorFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// The smallest window that reaches from the end of target back to the start
// of base.
int PatchWindowLog(size_t reach) {
  // Doubles the window up from zstd's minimum until it covers reach, capped at kMaxPatchWindowLog.
  // For example, a reach of 3 MiB stops at 22, since 2^22 is 4 MiB.
  int log = ZSTD_WINDOWLOG_MIN;
  while (log < kMaxPatchWindowLog && (size_t(1) << log) < reach) ++log;
  return log;
}

}  // namespace

Result<std::string> ExpandedSetupOf(const std::string& path) {
  std::unique_ptr<PackageSource> source = OpenStdioSource(path);
  if (!source) return Fail("cannot read " + path);
  std::string expanded;
  StringExpandedOutput output(expanded);
  const Result<int64_t, ExpandFault> written = WriteExpandedSetup(*source, output);
  if (!written)
    return Fail(path + ": " + ExpandFaultText(written.Fault()) +
                (written.Detail().empty() ? "" : " (" + written.Detail() + ")"));
  return expanded;
}

Result<std::string> MakePatch(const std::string& base, const std::string& target, int level) {
  const size_t reach = base.size() + target.size();
  // The window is capped, so a larger reach would leave the start of base out of the target's
  // sight. The message gives the reach in whole MB (reach >> 20).
  if (reach > (size_t(1) << kMaxPatchWindowLog))
    return Fail("setups too large for a patch (" + std::to_string(reach >> 20) + " MB over base and target)");
  std::unique_ptr<ZSTD_CCtx, CompressorFree> context(ZSTD_createCCtx());
  ZSTD_CCtx* const c = context.get();
  // Long-distance matching finds matches far back in the large window. The checksum and
  // content-size flags are written into the frame. The base prefix counts only for the next
  // compression, and base must outlive the compress2 call below.
  if (!c || ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, PatchWindowLog(reach))) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(c, base.data(), base.size())))
    return Fail("cannot set up the zstd compressor for a patch");
  // compressBound is the worst-case output size, so compress2 cannot run out of room. The string
  // is then cut to the real size.
  std::string patch(ZSTD_compressBound(target.size()), '\0');
  const size_t size = ZSTD_compress2(c, &patch[0], patch.size(), target.data(), target.size());
  if (ZSTD_isError(size)) return Fail(std::string("cannot make a patch: ") + ZSTD_getErrorName(size));
  patch.resize(size);
  return patch;
}

Result<std::vector<Delta>> WriteDeltas(const std::string& setupPath, const std::vector<std::string>& previous,
                                       int level) {
  if (previous.size() > size_t(kMaxDeltas))
    return Fail("--delta-from: at most " + std::to_string(kMaxDeltas) + " earlier setups");
  const std::string target = TRY(ExpandedSetupOf(setupPath));
  Sha256Digest targetDigest;
  if (!Sha256Of(target, targetDigest)) return Fail("cannot hash the expanded setup");
  std::string stem = BaseName(setupPath);
  // A trailing ".exe" is dropped from the name, so "app.exe" gives the stem "app".
  if (EndsWith(".exe", stem, Case::Sensitive)) stem.resize(stem.size() - 4);
  std::vector<Delta> deltas;
  for (const std::string& earlier : previous) {
    Delta delta;
    DeltaEntry& entry = delta.entry;
    const std::string base = TRY(ExpandedSetupOf(earlier));
    if (!Sha256Of(base, entry.base)) return Fail("cannot hash the expanded form of " + earlier);
    // Two identical bases would give the same patch name and file, so a repeat is refused.
    for (const Delta& made : deltas)
      if (made.entry.base == entry.base) return Fail("--delta-from " + earlier + ": the same base as another --delta-from");
    const std::string patch = TRY(MakePatch(base, target, level));
    if (!Sha256Of(patch, entry.patchSha256)) return Fail("cannot hash the patch from " + earlier);
    // The patch must rebuild the target here before any agent is offered it.
    std::string check(target.size(), '\0');
    const Result<void, PatchFault> applied = ApplyPatch({base.data(), base.size()}, {patch.data(), patch.size()},
                                                        &check[0], check.size());
    if (!applied || check != target) return Fail("the patch from " + earlier + " does not rebuild the setup");
    // The name is the stem, ".from-", the first 16 hex digits of the base's SHA-256, then
    // ".patch".
    entry.patchName = stem + ".from-" + HexOf(entry.base).substr(0, 16) + ".patch";
    entry.patchSize = int64_t(patch.size());
    entry.rebuiltSize = int64_t(target.size());
    entry.rebuiltSha256 = targetDigest;
    const std::string folder = DirOf(setupPath);
    // A setup path with no folder puts the patch in the current directory under its bare name.
    delta.path = folder.empty() ? entry.patchName : folder + kSep + entry.patchName;
    if (!WriteWholeFile(delta.path, patch)) return Fail("cannot write " + delta.path);
    deltas.push_back(delta);
  }
  return deltas;
}

}  // namespace pack
