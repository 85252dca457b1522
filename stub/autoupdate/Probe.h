// One probe of the agent, without the system: the release read and verified
// once, the update decision, this machine's offer, a download under way
// continued or dropped, the inform notice or the update, the release then
// counted as handled (unless the update was interrupted), the agent's
// restart after an installation, and what a manual check that went no
// further tells. The Win32 side (autoupdate/win/UpdateCycleWin) gives it the
// information file, the settings files and the pipeline.
#pragma once
#include <string>

#include "autoupdate/ReleaseInfo.h"
#include "autoupdate/Rollout.h"
#include "foundation/Result.h"

// Why no release came of a probe.
enum class ReleaseFetchFault {
  NothingArrived,  // no file, no connection: nothing to tell
  Failed,          // the detail says why (an error page, a refused file, ...)
};

// The update decision (DecisionCode and the reason in words).
struct [[nodiscard]] UpdateDecision {
  int code = 0;
  std::string reason;
  bool Go() const;
};

// Whether an update asks the confirmations the release and the overrides
// set, or none (the installation is below the release's minimum version).
enum class Confirmations { AsPublished, Skipped };
enum class UpdateEnd {
  Installed,
  NotInstalled,  // declined, failed or refused: the release was handled
  Interrupted,   // the session ends: the download goes on at the next start
  Withdrawn,     // halted or no longer offered here during the download: dropped, not handled
};

enum class ProbeMark { Start, End };

class ProbeSystem {
 public:
  virtual Result<VerifiedRelease, ReleaseFetchFault> FetchRelease() = 0;
  virtual void RecordProbeTime() = 0;
  // release: null when no verified information file arrived.
  virtual UpdateDecision Decide(const VerifiedRelease* release) = 0;
  virtual ReleaseOffer Offer(const VerifiedRelease& release) = 0;
  // A download under way is continued only when this probe goes on with
  // its very release; otherwise it is dropped, for the reason given.
  virtual void SettleDownloadUnderWay(const VerifiedRelease& release, bool goesOn, const std::string& why) = 0;
  virtual void Inform(const VerifiedRelease& release) = 0;
  virtual UpdateEnd Update(const VerifiedRelease& release, Confirmations confirmations) = 0;
  // The release's stamp and the re-ask time.
  virtual void RecordHandled(const VerifiedRelease& release) = 0;
  virtual void RestartAgent() = 0;
  virtual bool ManualCheck() = 0;
  // The end of a manual check: its window goes.
  virtual void EndManualCheck() = 0;
  // A manual check that went no further: why (the fetch's failure, "" when
  // none; the decision; the offer's words when a newer release was not
  // offered here).
  virtual void TellManualCheck(const std::string& fetchError, const UpdateDecision& decision,
                               const std::string& offer) = 0;
  // The trace's marks of a probe that goes on.
  virtual void Mark(ProbeMark mark) = 0;

 protected:
  ~ProbeSystem() = default;
};

void RunProbe(ProbeSystem& system);
