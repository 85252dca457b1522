// The update the agent has under way, recorded beside the installation's
// .original file so that a kill or a power cut at any moment leaves nothing
// half-done: on its next start the agent finds the download to continue (in
// the private folder that cycle made, for the release it verified), or the
// engine that was started, and settles what that engine came to before it
// probes again. The record names the release by its verified values; a
// download is continued only for the very release the next probe verifies.
// Reading and writing the record is autoupdate/win/PendingUpdateFile.h.
#pragma once
#include <cstdint>
#include <string>

#include "autoupdate/ReleaseInfo.h"
#include "foundation/Result.h"

enum class PendingPhase {
  Download,    // bytes are arriving; a partial file may be in the folder
  Downloaded,  // the whole file is in the folder (checked again before any use)
  Install,     // the setup engine was started from the held package
};
const char* PendingPhaseText(PendingPhase phase);

struct PendingUpdate {
  PendingPhase phase = PendingPhase::Download;
  std::string folder;  // the cycle's private download folder
  // The release, as verified when the download began.
  int64_t stamp = 0, versionNew = 0;
  std::string downloadUrl, updateName, updateSize, updateSha256;
  // The engine's run (Install only): its process and start time (so that a
  // reused process id is not taken for it), the atom it consumes when it
  // installed, the machine's start time then, as atoms do not outlive a
  // restart of the machine, and the extraction folder it ran in.
  std::string engineFolder;
  uint32_t engineProcessId = 0;
  int64_t engineStartTime = 0;
  std::string engineAtom;
  int64_t bootTime = 0;
};

// The record for the download of a release into folder.
PendingUpdate PendingDownloadOf(const VerifiedRelease& release, const std::string& folder);
// Whether the record is of this release: the same stamp, version, address,
// name, size and digest. Anything else is another release's download.
bool IsPendingFor(const PendingUpdate& pending, const VerifiedRelease& release);

std::string PendingUpdateText(const PendingUpdate& pending);
// A record that lacks its phase, folder or release is refused, not guessed at.
Result<PendingUpdate> ParsePendingUpdate(const std::string& text);

// What a restarted agent finds of an engine started before it ended, once
// that engine no longer runs.
struct EngineEvidence {
  bool sameBoot = false;        // the machine has not restarted since
  bool atomLeft = false;        // the engine's atom is still there
  int64_t versionOriginal = 0;  // the installed version in the .original file now
};
enum class EngineVerdict {
  Installed,  // it consumed its atom, or the installation records the new version
  NotInstalled,
};
// An installing engine consumes its atom and writes the .original file; an
// atom that is gone says more than the version only while the machine has
// not restarted (a restart clears every atom).
EngineVerdict JudgeInterruptedEngine(const PendingUpdate& pending, const EngineEvidence& evidence);
