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

class StringOutput : public ExpandedOutput {
 public:
  explicit StringOutput(std::string& bytes) : bytes_(bytes) {}
  bool Write(const char* data, size_t size) override {
    bytes_.append(data, size);
    return true;
  }
  bool WriteAt(int64_t offset, const char* data, size_t size) override {
    if (offset < 0 || size_t(offset) + size > bytes_.size()) return false;
    bytes_.replace(size_t(offset), size, data, size);
    return true;
  }

 private:
  std::string& bytes_;
};

struct CompressorFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// The smallest window that reaches from the end of target back to the start
// of base.
int PatchWindowLog(size_t reach) {
  int log = ZSTD_WINDOWLOG_MIN;
  while (log < kMaxPatchWindowLog && (size_t(1) << log) < reach) ++log;
  return log;
}

}  // namespace

bool ExpandedSetupOf(const std::string& path, std::string& expanded, std::string& error) {
  expanded.clear();
  std::unique_ptr<PackageSource> source = OpenStdioSource(path);
  if (!source) {
    error = "cannot read " + path;
    return false;
  }
  StringOutput output(expanded);
  const Result<int64_t, ExpandFault> written = WriteExpandedSetup(*source, output);
  if (!written) {
    error = path + ": " + ExpandFaultText(written.Fault()) + (written.Detail().empty() ? "" : " (" + written.Detail() + ")");
    return false;
  }
  return true;
}

bool MakePatch(const std::string& base, const std::string& target, int level, std::string& patch, std::string& error) {
  const size_t reach = base.size() + target.size();
  if (reach > (size_t(1) << kMaxPatchWindowLog)) {
    error = "setups too large for a patch (" + std::to_string(reach >> 20) + " MB over base and target)";
    return false;
  }
  std::unique_ptr<ZSTD_CCtx, CompressorFree> context(ZSTD_createCCtx());
  ZSTD_CCtx* const c = context.get();
  if (!c || ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, PatchWindowLog(reach))) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(c, base.data(), base.size()))) {
    error = "cannot set up the zstd compressor for a patch";
    return false;
  }
  patch.resize(ZSTD_compressBound(target.size()));
  const size_t size = ZSTD_compress2(c, &patch[0], patch.size(), target.data(), target.size());
  if (ZSTD_isError(size)) {
    error = std::string("cannot make a patch: ") + ZSTD_getErrorName(size);
    return false;
  }
  patch.resize(size);
  return true;
}

bool WriteDeltas(const std::string& setupPath, const std::vector<std::string>& previous, int level,
                 std::vector<DeltaEntry>& entries, std::vector<std::string>& written, std::string& error) {
  if (previous.size() > size_t(kMaxDeltas)) {
    error = "--delta-from: at most " + std::to_string(kMaxDeltas) + " earlier setups";
    return false;
  }
  std::string target;
  if (!ExpandedSetupOf(setupPath, target, error)) return false;
  Sha256Digest targetDigest;
  if (!Sha256Of(target, targetDigest)) {
    error = "cannot hash the expanded setup";
    return false;
  }
  std::string stem = BaseName(setupPath);
  if (EndsWith(".exe", stem, Case::Sensitive)) stem.resize(stem.size() - 4);
  for (const std::string& earlier : previous) {
    std::string base, patch;
    DeltaEntry entry;
    if (!ExpandedSetupOf(earlier, base, error) || !Sha256Of(base, entry.base)) return false;
    for (const DeltaEntry& made : entries)
      if (made.base == entry.base) {
        error = "--delta-from " + earlier + ": the same base as another --delta-from";
        return false;
      }
    if (!MakePatch(base, target, level, patch, error) || !Sha256Of(patch, entry.patchSha256)) return false;
    // The patch must rebuild the target here before any agent is offered it.
    std::string check(target.size(), '\0');
    const Result<void, PatchFault> applied = ApplyPatch({base.data(), base.size()}, {patch.data(), patch.size()},
                                                        &check[0], check.size());
    if (!applied || check != target) {
      error = "the patch from " + earlier + " does not rebuild the setup";
      return false;
    }
    entry.patchName = stem + ".from-" + HexOf(entry.base).substr(0, 16) + ".patch";
    entry.patchSize = int64_t(patch.size());
    entry.rebuiltSize = int64_t(target.size());
    entry.rebuiltSha256 = targetDigest;
    const std::string folder = DirOf(setupPath);
    const std::string path = folder.empty() ? entry.patchName : folder + kSep + entry.patchName;
    if (!WriteWholeFile(path, patch)) {
      error = "cannot write " + path;
      return false;
    }
    written.push_back(path);
    entries.push_back(entry);
  }
  return true;
}

}  // namespace pack
