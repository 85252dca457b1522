// The update cycle of the agent: one step per timer tick of the launcher
// window; probes, the update decision, the update through the pipeline
// (download, verify, install) and the agent's restart.
#pragma once
#include <string>

#include "autoupdate/win/UpdateAgent.h"

void AutoUpdateTimerTick(UpdateAgent& agent);
// A ShotStatus.
int ShotTimeStatus(UpdateAgent& agent);
// The question before a probe; true when the user agreed.
bool ProbeConfirmed(UpdateAgent& agent);
void RunProbe(UpdateAgent& agent);

// The update decision (DecideUpdate's code and the reason in words).
struct [[nodiscard]] UpdateDecision {
  int code = 0;
  std::string reason;
  bool Go() const;
};
// release: null when no verified information file arrived.
[[nodiscard]] UpdateDecision TakeUpdateDecision(UpdateAgent& agent, const VerifiedRelease* release);
// Whether the file the release offers has the announced size where it lies.
bool UpdateSizeOK(UpdateAgent& agent, const VerifiedRelease& release);
// Whether the update asks the confirmations the release and the overrides
// set, or none (the installation is below the release's minimum version).
enum class Confirmations { AsPublished, Skipped };
enum class UpdateEnd {
  Installed,
  NotInstalled,  // declined, failed or refused: the release was handled
  Interrupted,   // the session ends: the download goes on at the next start
};
// Confirmations, then the pipeline.
UpdateEnd PerformAutoUpdate(UpdateAgent& agent, const VerifiedRelease& release, Confirmations confirmations);
void RestartAgent(UpdateAgent& agent);
