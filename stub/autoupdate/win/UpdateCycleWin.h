// The update cycle of the agent: one step per timer tick of the launcher
// window; probes, the update decision, the update through the pipeline
// (download, verify, install) and the agent's restart.
#pragma once
#include <string>

#include "autoupdate/Probe.h"
#include "autoupdate/win/UpdateAgent.h"

void AutoUpdateTimerTick(UpdateAgent& agent);
// A ShotStatus.
int ShotTimeStatus(UpdateAgent& agent);
// The question before a probe; true when the user agreed.
bool ProbeConfirmed(UpdateAgent& agent);
// One probe (autoupdate/Probe.h) with the agent's system.
void RunProbe(UpdateAgent& agent);

// release: null when no verified information file arrived.
[[nodiscard]] UpdateDecision TakeUpdateDecision(UpdateAgent& agent, const VerifiedRelease* release);
// Whether the file the release offers has the announced size where it lies.
bool UpdateSizeOK(UpdateAgent& agent, const VerifiedRelease& release);
// Confirmations, then the pipeline.
UpdateEnd PerformAutoUpdate(UpdateAgent& agent, const VerifiedRelease& release, Confirmations confirmations);
void RestartAgent(UpdateAgent& agent);
