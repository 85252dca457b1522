// The rules of autoupdate/Rollout.h on this installation: its id and channel
// kept in the .original file, and the terms of the information file at hand.
#pragma once
#include <string>

#include "autoupdate/ReleaseInfo.h"
#include "autoupdate/Rollout.h"
#include "autoupdate/win/InstalledReleaseFile.h"

// [OriginalSetup] InstallationId of the installation as read, else drawn
// from the system's generator and kept in file on first use; empty when neither works (the machine then takes a release
// only when it goes to every machine).
std::string KeptInstallationId(const InstalledReleaseFile& file, const InstalledRelease& installed);

// The channel whose information file the agent reads: switchValue (an
// administrator's agent switch, kept in the .original from then on) or the
// installation's as read; stable by default.
Result<std::string, ChannelFault> InstalledChannel(const InstalledReleaseFile& file, const InstalledRelease& installed,
                                                   const std::string& switchValue);

// What this machine does with the release read into info, which
// CheckInformation accepted, for the installation as read this tick. A
// file without [Release] (an unsigned one of an older packager) goes to
// every machine, as before.
ReleaseOffer OfferToThisMachine(const ReleaseInfo& info, const InstalledReleaseFile& file,
                                const InstalledRelease& installed);
