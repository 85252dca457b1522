// The agent's way from a published file to an installed release, one
// function per step: download, verify, install. Each step returns what it
// came to and why; Fetch joins download and verify and tells the user of a
// failure as the settings ask.
#pragma once
#include <memory>
#include <string>

#include "autoupdate/Probe.h"
#include "autoupdate/ReleaseInfo.h"
#include "autoupdate/UpdateRules.h"
#include "autoupdate/UpdateCycle.h"
#include "autoupdate/win/HeldFile.h"
#include "autoupdate/win/UpdateAgent.h"
#include "foundation/Result.h"
#include "net/HttpClient.h"
#include "package/win/SetupFlowWin.h"

// What a download left.
struct [[nodiscard]] Download {
  DownloadKind kind = kKindInfoFile;
  std::string source;   // the file or URL it came from
  std::string path;     // the local file it was written to; set even when nothing arrived, so it can be removed
  std::string content;  // the information file's bytes (that kind only; FetchRelease keeps it once verified)
  Transfer transfer;    // the server's answer, when one was asked (validators for the next probe)
  // Bytes arrived (an information file with content, a file that exists),
  // or why not ("" for a plain absence: nothing there, nothing to tell).
  Result<void> outcome;
};

// A download that passed its checks, held open against writers from its
// check to its last use.
using VerifiedFile = std::unique_ptr<HeldFile>;

// Copies fileName from a folder location, or fetches it over HTTP from a
// web location (not in test mode), into folder (the cycle's private download
// folder: never a file there before, never one continued from another
// cycle), at most the release's download limit; an information file stays
// in memory (at most kInfoFileLimit bytes; probed with the validators of the
// copy kept, whose bytes it then is when unchanged).
// Shows the launcher for a package download the release asks to confirm;
// downloads without it keep to the background rate.
[[nodiscard]] Download DownloadStep(UpdateAgent& agent, const VerifiedRelease* release, const std::string& location,
                                    const std::string& fileName, DownloadKind kind, const std::string& folder);
// Is the download what it claims to be: held open against writers, the
// size and SHA-256 the release announced, and only then, the file parsed:
// a package or inform file of our own (identity token) that keeps the
// pinned key. The file stays held in the result.
[[nodiscard]] Result<VerifiedFile> VerifyStep(UpdateAgent& agent, const VerifiedRelease& release,
                                              const Download& download);
// The probe's release: the information file fetched (or the kept copy, when
// unchanged), read once, checked against the release rules and only then
// kept, rebuilt from the verified values, for the linked application and
// the setup engine.
[[nodiscard]] Result<VerifiedRelease, ReleaseFetchFault> FetchRelease(UpdateAgent& agent);
// The download of the release's package or inform file (DownloadStep); a
// failure is shown when the release asks for confirmations.
[[nodiscard]] Result<Download, UpdateStep> DownloadReported(UpdateAgent& agent, const VerifiedRelease& release,
                                                            const std::string& location, const std::string& fileName,
                                                            DownloadKind kind, const std::string& folder);
// The check of a download (VerifyStep); a refused file is deleted, and the
// user hears of it.
[[nodiscard]] Result<VerifiedFile, UpdateStep> VerifyReported(UpdateAgent& agent, const VerifiedRelease& release,
                                                              const Download& download);
// Both, one after the other.
[[nodiscard]] Result<VerifiedFile, UpdateStep> Fetch(UpdateAgent& agent, const VerifiedRelease& release,
                                                     const std::string& location, const std::string& fileName,
                                                     DownloadKind kind, const std::string& folder);

// Ends the application as the release says, runs the setup in the held
// package (extracted through its handle; watch hears of the engine's
// start) and, when it installed, records the version offered.
[[nodiscard]] Installation InstallStep(UpdateAgent& agent, const VerifiedRelease& release, HeldFile& package,
                                       EngineStartWatch& watch);

// At the agent's start, before its first probe: an installation that an
// earlier agent left in its engine's hands (killed, or the machine switched
// off) is settled: a running engine is waited for; one that installed is
// recorded as the installed version; one that did not leaves its package
// to be checked again and installed by the next probe. A download under way
// is left for the next probe to continue or drop.
void SettleInterruptedUpdate(UpdateAgent& agent);

// The trace line "==== PerformAutoUpdate-n ====" that marks how far an update
// got; the cycle and the steps share its numbering.
void TraceMark(int n);
