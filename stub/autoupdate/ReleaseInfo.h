// The release on offer, as the agent holds it for one probe: the
// information file read once into a value (ReleaseInfo), and, once the
// release rules accepted it, the values every later step takes
// (VerifiedRelease). Nothing reads the file again after the check, so
// whoever writes it meanwhile changes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "autoupdate/UpdateSettings.h"
#include "foundation/IniText.h"
#include "foundation/Result.h"

// Why an information file is refused before its values are looked at: a
// second copy of a section or key would let the file say one thing to the
// check and another to a reader that takes the other copy, and a section
// the agent does not know would ride along, unchecked, to whoever reads the
// file next.
enum class InfoFileFault { DuplicateSection, DuplicateKey, UnknownSection };
const char* InfoFileFaultText(InfoFileFault fault);

struct ReleaseInfo {
  std::vector<IniSection> sections;
  // The value as the profile calls read it; "" when absent.
  std::string Value(const std::string& section, const std::string& key) const;
};
Result<ReleaseInfo, InfoFileFault> ParseReleaseInfo(const std::string& bytes);

// The switches of a release, numbered as the agent's overrides (1 to 8).
enum UpdateSwitch : int {
  kAskBeforeProbe = 1,
  kConfirmDownload = 2,
  kConfirmInstall = 3,
  kBackgroundUpdate = 4,
  kInformFinish = 5,
  kRestartProcess = 6,
  kConfirmDownloadForce = 7,
  kConfirmInstallForce = 8,
};

struct VerifiedRelease {
  bool signedRelease = false;  // a pinned key verified it
  // [NewSetup]
  std::string downloadUrl, updateName, updateSize, updateSha256;
  int64_t versionNew = 0, stamp = 0;
  std::string validVersions, programName, shutDownMethod, runningProcess;
  bool removeStartUpShortcut = false, removeCheckShortcut = false;
  bool stored[kOverrideCount] = {};  // the switches as published, by UpdateSwitch - 1
  // [General], [AutoInform]
  bool inform = false;
  std::string informUrl, informName, informSize, informSha256;
  int64_t informWidth = 360, informHeight = 360;
  // The information file rebuilt from these values (with the signature):
  // the copy kept for the linked application and the next probe, and the
  // file the setup engine is given.
  std::string keptText;
  // The file as read: whether this machine is offered the release (rollout,
  // halt, minimum version) is decided on its [Release] terms.
  ReleaseInfo read;

  // The size announced for the file this release downloads.
  int64_t AnnouncedSize() const;
  // The most bytes its download may bring: the announced size exactly when
  // a digest is announced, else within the size test's tolerance; 0 (no
  // limit) when no size is announced, as the size test then refuses any
  // real file before a download.
  int64_t DownloadLimit() const;
};
VerifiedRelease VerifiedReleaseFrom(const ReleaseInfo& info, bool signedRelease);

// A switch as it applies now: the agent's override (255: none) over the
// published value; without a release only an override can set it.
bool SwitchOn(const VerifiedRelease* release, UpdateSwitch which, const uint8_t (&overrides)[kOverrideCount]);
