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
Result<VerifiedFile> FetchAndApply(UpdateAgent& agent, const VerifiedRelease& release, const DeltaEntry& entry,
                                   const std::string& folder) {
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
  if (!download.outcome) return Fail("the patch did not download: " + download.outcome.Detail());
  {
    HeldFile patch(download.path);
    Sha256Digest digest{};
    int64_t size = 0;
    const ReleaseVerdict verdict =
        patch.Hash(digest, size) ? CheckDownloadedFile(patchRelease.updateSize, patchRelease.updateSha256, size, digest)
                                 : ReleaseVerdict{ReleaseFault::NotHashed, false, download.path};
    if (!verdict.Ok()) return Fail("the patch is refused: " + verdict.Reason());
  }
  agent.SetLabel("Rebuilding the setup from a patch...");
  const std::string rebuilt = SetTrailingBackslash(folder, Backslash::With) + FileNamePart(release.updateName);
  const Result<void, PatchFault> applied = RebuildFromPatch(BasePath(agent), download.path, rebuilt, entry.rebuiltSize);
  DeleteFileA(download.path.c_str());
  if (!applied) {
    DeleteFileA(rebuilt.c_str());
    return Fail(std::string("the patch does not apply: ") + PatchFaultText(applied.Fault()));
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
  Result<VerifiedFile> file = VerifyStep(agent, rebuiltRelease, local);
  if (!file) {
    DeleteFileA(rebuilt.c_str());
    return Fail("the rebuilt setup is refused: " + file.Detail());
  }
  return file;
}

Result<VerifiedFile> RebuildFromKeptBase(UpdateAgent& agent, const VerifiedRelease& release, const InfoValue& value,
                                         const std::string& folder) {
  const DeltaEntry entry = TRY(PatchForKeptBase(agent, value));
  AgentLog(kLogPatchStart + entry.patchName);
  return FetchAndApply(agent, release, entry, folder);
}

}  // namespace

Result<VerifiedFile, PatchUse> FetchByPatch(UpdateAgent& agent, const VerifiedRelease& release,
                                            const std::string& folder) {
  const InfoValue value = [&release](const std::string& section, const std::string& key) {
    return release.read.Value(section, key);
  };
  if (release.inform || !OffersDeltas(value)) return Fail(PatchUse::NoneOffered);
  Result<VerifiedFile> file = RebuildFromKeptBase(agent, release, value, folder);
  if (file) {
    AgentLog(kLogPatchRebuilt + SetTrailingBackslash(folder, Backslash::With) + FileNamePart(release.updateName));
    return file.TakeValue();
  }
  // Its own phase, so that a person watching a check sees why the full
  // setup comes.
  AgentLog(kLogPatchNotUsed + file.Detail());
  agent.SetLabel(std::string("Patch not used: ") + file.Detail());
  return Fail(PatchUse::NotUsable, file.Detail());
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
