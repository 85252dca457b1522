// What an agent does with a verified release's terms: whether this machine
// is offered it yet (staged rollout), whether it is halted, whether the
// installation is below the minimum version and updates without asking, and
// what a probe that installs nothing tells the log and a manual check.
// Platform-neutral; the agent supplies its installation id, its version and
// the terms ReadReleaseTerms read.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "autoupdate/ReleaseCheck.h"
#include "foundation/Result.h"

// A random id drawn once per installation and kept with it (the .original
// file): 32 lower-case hex digits. It decides the machine's place in every
// staged rollout and says nothing about the machine.
constexpr char kInstallationIdKey[] = "InstallationId";  // [OriginalSetup]
constexpr char kChannelOriginalKey[] = "Channel";         // [OriginalSetup]
std::string InstallationIdText(const std::array<uint8_t, 16>& randomBytes);
bool IsInstallationId(const std::string& text);

// The machine's place in the rollout of one release, 0..9999: a hash of the
// id and the release, so that each release picks its first machines anew
// while one release picks the same ones on every probe.
int RolloutSlot(const std::string& installationId, const std::string& release);
// The release as the rollout names it: its version and stamp.
std::string RolloutRelease(const std::string& versionNew, const std::string& stamp);
// Whether the slot falls below the percentage: raising the percentage only
// adds machines.
bool InRollout(int slot, int percent);

enum class ProbeOutcome {
  Offered,        // the release goes ahead
  UpToDate,       // nothing newer for this installation
  NotYetOffered,  // staged rollout: not this machine yet
  Halted,         // the publisher stopped the release
  Expired,        // the newest verified information file has passed ValidUntil
};
// The line for the agent log and the manual check ("up to date", "not yet
// offered to this machine", ...).
const char* ProbeOutcomeText(ProbeOutcome outcome);

struct ReleaseOffer {
  ProbeOutcome outcome = ProbeOutcome::Offered;
  bool unasked = false;  // below the minimum version: no confirmation is asked
  std::string reason;    // why, for the log
};
// A newer release that CheckInformation accepted: halted releases are not
// started (a download in progress is dropped); an installation below the
// minimum version takes it unasked, whatever the rollout; others when their
// slot is in the rollout.
ReleaseOffer DecideOffer(const ReleaseTerms& terms, const std::string& installationId, const std::string& release,
                         int64_t installedVersion);

// The outcome of a probe whose information file was refused for fault: an
// expired file keeps the installed version and says so; other refusals are
// reported as they are (ReleaseFaultText).
bool RefusalKeepsInstalled(ReleaseFault fault, ProbeOutcome& outcome);

enum class ChannelFault { Malformed, NotKept };
// The agent's channel: the administrator's switch when given, else the
// installation's (.original), else stable.
Result<std::string, ChannelFault> AgentChannel(const std::string& fromSwitch, const std::string& fromOriginal);
