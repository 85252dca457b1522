// The release checks of autoupdate/ReleaseCheck.h on the agent's own
// package (agent), files and clock: the key pinned in its package, the
// information file's values as read once, CNG for the crypto.
#pragma once
#include <string>

#include "autoupdate/InstalledRelease.h"
#include "autoupdate/ReleaseCheck.h"
#include "autoupdate/ReleaseInfo.h"
#include "autoupdate/win/HeldFile.h"
#include "autoupdate/win/InstalledReleaseFile.h"
#include "package/PackageDescriptor.h"

// After the information file is fetched and before anything is downloaded:
// its signature and expiry (with a pinned key), the names and addresses it
// gives, and that the program to shut down lies in the installation folder;
// channel: the agent's (a file signed for another is refused).
ReleaseVerdict VerifyReleaseInformation(const PackageDescriptor& agent, const ReleaseInfo& info,
                                        const InstalledRelease& installed, const std::string& channel);
// After a download (kind 2: update package, 3: inform file), before anything
// runs: the size and SHA-256 the release announced.
// Hashed through the held file before anything of it is parsed.
ReleaseVerdict VerifyDownloadedRelease(const PackageDescriptor& agent, const VerifiedRelease& release, HeldFile& file,
                                       int kind);
// The program RunningProcess names, with the installation folders' macros
// expanded: the one the agent shuts down and restarts.
std::string RunningProgramPath(const std::string& runningProcess, const InstalledRelease& installed);
// A refusal goes to the agent log and the trace; an accepted release's kind
// (signed, or unsigned because no key is pinned) to the trace.
void ReportReleaseVerdict(const ReleaseVerdict& verdict, const std::string& step);
// A signed file newer than the newest verified before: its issue time is
// kept with the installation, so that an older one is refused as a replay.
void KeepIssuedTime(const InstalledReleaseFile& file, const InstalledRelease& installed, const ReleaseInfo& info);
