#include "autoupdate/win/DeltaUpdate.h"

#include <windows.h>

#include "autoupdate/AgentLog.h"
#include "autoupdate/DeltaList.h"
#include "autoupdate/ReleaseCheck.h"
#include "autoupdate/win/AgentLogWin.h"
#include "foundation/Files.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/win/CngCrypto.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "package/ExpandedSetup.h"
#include "package/PatchApply.h"
#include "package/win/ExpandedSetupWin.h"

namespace {

// A whole file mapped into memory: read-only for the base and the patch,
// created at its final size for the rebuilt setup.
class MappedFile {
 public:
  static MappedFile Read(const std::string& path) {
    return MappedFile(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr),
                      0);
  }
  static MappedFile Create(const std::string& path, int64_t size) {
    return MappedFile(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr),
                      size);
  }
  MappedFile(MappedFile&& other) noexcept : file_(other.file_), mapping_(other.mapping_), view_(other.view_), size_(other.size_) {
    other.file_ = INVALID_HANDLE_VALUE;
    other.mapping_ = nullptr;
    other.view_ = nullptr;
  }
  ~MappedFile() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  bool Opened() const { return file_ != INVALID_HANDLE_VALUE; }
  // Nothing when the address space has no room for it.
  char* View() const { return static_cast<char*>(view_); }
  size_t Size() const { return size_t(size_); }

 private:
  MappedFile(HANDLE file, int64_t createdSize) : file_(file) {
    LARGE_INTEGER size;
    size.QuadPart = createdSize;
    if (file_ == INVALID_HANDLE_VALUE ||
        (createdSize > 0 && !(SetFilePointerEx(file_, size, nullptr, FILE_BEGIN) && SetEndOfFile(file_))) ||
        !GetFileSizeEx(file_, &size) || size.QuadPart <= 0 || uint64_t(size.QuadPart) > SIZE_MAX)
      return;
    size_ = size.QuadPart;
    const bool write = createdSize > 0;
    mapping_ = CreateFileMappingA(file_, nullptr, write ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
    if (mapping_) view_ = MapViewOfFile(mapping_, write ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
  }
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  int64_t size_ = 0;
};

std::string BasePath(UpdateAgent& agent) {
  return GetExeDir(true) + DeltaBaseName(Trim(agent.Descriptor().AgentFileName()));
}

// The patch for the kept base, or why there is none to use.
Result<DeltaEntry> PatchForKeptBase(UpdateAgent& agent, const InfoValue& value) {
  const std::string basePath = BasePath(agent);
  HeldFile base(basePath);
  Sha256Digest digest{};
  int64_t size = 0;
  if (!base.Held()) return Fail("no kept base (" + basePath + ")");
  if (!base.Hash(digest, size)) return Fail("the kept base could not be read");
  CngVerifier verifier;
  Result<DeltaEntry, DeltaFault> entry =
      PatchForBase(value, PinnedKeyFromItem(agent.Descriptor().SigningKeyItem()), verifier, digest);
  if (!entry) return Fail(std::string(DeltaFaultText(entry.Fault())) + " " + entry.Detail());
  return entry.TakeValue();
}

// Rebuilds the setup at out from the kept base and the patch.
Result<void> Rebuild(UpdateAgent& agent, const std::string& patchPath, const DeltaEntry& entry, const std::string& out) {
  const MappedFile base = MappedFile::Read(BasePath(agent));
  const MappedFile patch = MappedFile::Read(patchPath);
  const MappedFile rebuilt = MappedFile::Create(out, entry.rebuiltSize);
  if (!base.Opened() || !patch.Opened() || !rebuilt.Opened()) return Fail("the base, the patch or the setup does not open");
  if (!base.View() || !patch.View() || !rebuilt.View()) return Fail(PatchFaultText(PatchFault::OutOfMemory));
  const Result<void, PatchFault> applied =
      ApplyPatch({base.View(), base.Size()}, {patch.View(), patch.Size()}, rebuilt.View(), rebuilt.Size());
  if (!applied) return Fail(std::string(PatchFaultText(applied.Fault())) + (applied.Detail().empty() ? "" : " (" + applied.Detail() + ")"));
  return {};
}

// The steps of FetchByPatch once a patch is chosen; the held setup or why not.
StepResult FetchAndApply(UpdateAgent& agent, const VerifiedRelease& release, const DeltaEntry& entry,
                         const std::string& folder) {
  StepResult result;
  // The patch is downloaded as the setup would be, held to its own signed
  // size and SHA-256.
  VerifiedRelease patchRelease = release;
  patchRelease.updateName = entry.patchName;
  patchRelease.updateSize = IntToStr(entry.patchSize);
  patchRelease.updateSha256 = HexOf(entry.patchSha256);
  const Download download =
      DownloadStep(agent, &patchRelease, release.downloadUrl, entry.patchName, kKindUpdatePackage, folder);
  if (!download.error.empty()) {
    result.reason = "the patch did not download: " + download.error;
    return result;
  }
  {
    HeldFile patch(download.path);
    Sha256Digest digest{};
    int64_t size = 0;
    const ReleaseVerdict verdict =
        patch.Hash(digest, size) ? CheckDownloadedFile(patchRelease.updateSize, patchRelease.updateSha256, size, digest)
                                 : ReleaseVerdict{ReleaseFault::NotHashed, false, download.path};
    if (!verdict.Ok()) {
      result.reason = "the patch is refused: " + verdict.Reason();
      return result;
    }
  }
  agent.SetLabel("Rebuilding the setup from a patch...");
  const std::string rebuilt = SetTrailingBackslash(folder, true) + FileNamePart(release.updateName);
  const Result<void> applied = Rebuild(agent, download.path, entry, rebuilt);
  DeleteFileA(download.path.c_str());
  if (!applied) {
    DeleteFileA(rebuilt.c_str());
    result.reason = "the patch does not apply: " + applied.Detail();
    return result;
  }
  // From here the rebuilt setup is checked as a downloaded one: the signed
  // size and SHA-256 of what the patch rebuilds, token and pinned key.
  VerifiedRelease& rebuiltRelease = patchRelease;
  rebuiltRelease.updateName = release.updateName;
  rebuiltRelease.updateSize = IntToStr(entry.rebuiltSize);
  rebuiltRelease.updateSha256 = HexOf(entry.rebuiltSha256);
  Download local;
  local.kind = kKindUpdatePackage;
  local.path = rebuilt;
  local.source = download.source;
  result = VerifyStep(agent, rebuiltRelease, local);
  if (!result.ok) {
    DeleteFileA(rebuilt.c_str());
    result.reason = "the rebuilt setup is refused: " + result.reason;
  }
  return result;
}

}  // namespace

StepResult FetchByPatch(UpdateAgent& agent, const VerifiedRelease& release, const std::string& folder) {
  StepResult result;
  result.step = "download";
  const InfoValue value = [&release](const std::string& section, const std::string& key) {
    return release.read.Value(section, key);
  };
  if (release.inform || !OffersDeltas(value)) return result;
  Result<DeltaEntry> entry = PatchForKeptBase(agent, value);
  if (entry) {
    AgentLog(kLogPatchStart + entry.Value().patchName);
    result = FetchAndApply(agent, release, entry.Value(), folder);
  } else {
    result.reason = entry.Detail();
  }
  if (result.ok) {
    AgentLog(kLogPatchRebuilt + result.path);
    return result;
  }
  // Its own phase, so that a person watching a check sees why the full
  // setup comes.
  AgentLog(kLogPatchNotUsed + result.reason);
  WriteTrace(PidText() + " " + kLogPatchNotUsed + result.reason);
  agent.SetLabel(std::string("Patch not used: ") + result.reason);
  agent.ProgressRestart(1);
  agent.ProgressStep();
  return result;
}

void KeepDeltaBase(UpdateAgent& agent, HeldFile& installed) {
  const std::string path = BasePath(agent);
  const Result<int64_t, ExpandFault> kept = WriteExpandedFile(installed, path);
  if (kept)
    AgentLog(kLogBaseKept + path);
  else
    AgentLog(kLogBaseNotKept + std::string(ExpandFaultText(kept.Fault())) + " " + kept.Detail());
}
