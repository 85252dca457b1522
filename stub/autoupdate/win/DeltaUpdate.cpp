#include "autoupdate/win/DeltaUpdate.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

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
#include "package/win/ExpandedSetupWin.h"
#include "package/win/PatchApplyWin.h"

namespace {

std::string BasePath(UpdateAgent& agent) {
  return GetExeDir(Backslash::With) + DeltaBaseName(Trim(agent.Descriptor().AgentFileName()));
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

// The steps of FetchByPatch once a patch is chosen; the held setup or why not.
StepResult FetchAndApply(UpdateAgent& agent, const VerifiedRelease& release, const DeltaEntry& entry,
                         const std::string& folder) {
  StepResult result;
  // The patch is downloaded as the setup would be (the same switches), held
  // to its own signed size and SHA-256. Only what the download and the
  // checks read is taken over.
  VerifiedRelease patchRelease;
  patchRelease.signedRelease = release.signedRelease;
  std::copy(std::begin(release.stored), std::end(release.stored), patchRelease.stored);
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
  const std::string rebuilt = SetTrailingBackslash(folder, Backslash::With) + FileNamePart(release.updateName);
  const Result<void, PatchFault> applied = RebuildFromPatch(BasePath(agent), download.path, rebuilt, entry.rebuiltSize);
  DeleteFileA(download.path.c_str());
  if (!applied) {
    DeleteFileA(rebuilt.c_str());
    result.reason = std::string("the patch does not apply: ") + PatchFaultText(applied.Fault());
    return result;
  }
  // From here the rebuilt setup is checked as a downloaded one: the signed
  // size and SHA-256 of what the patch rebuilds, token and pinned key.
  VerifiedRelease& rebuiltRelease = patchRelease;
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
  agent.SetLabel(std::string("Patch not used: ") + result.reason);
  return result;
}

void KeepDeltaBase(UpdateAgent& agent, HeldFile& installed) {
  // Patches come only with signed releases: an installation that pins no
  // key never uses a base, and keeps none.
  if (PinnedKeyFromItem(agent.Descriptor().SigningKeyItem()).state != PinnedKey::State::Key) return;
  const std::string path = BasePath(agent);
  const Result<int64_t, ExpandFault> kept = WriteExpandedFile(installed, path);
  if (kept)
    AgentLog(kLogBaseKept + path);
  else
    AgentLog(kLogBaseNotKept + std::string(ExpandFaultText(kept.Fault())) + " " + kept.Detail());
}
