/*
 * Turns a verified release's terms into an offer for one machine. The halt is checked first, then
 * the minimum version, then the staged rollout, where the machine's slot is a hash of its
 * installation id and the release name. The remaining functions format ids, name outcomes for the
 * log and pick the agent's channel.
 */
#include "autoupdate/Rollout.h"

#include "foundation/Text.h"

namespace {

// FNV-1a, then the splitmix64 finaliser: a uniform spread of slots needs
// good mixing, not secrecy (the ids themselves are random).
uint64_t MixedHash(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

}  // namespace

// Each byte becomes two lower-case hex digits, high half first (0x3a gives "3a"), so 16 bytes give
// the 32 characters IsInstallationId accepts.
std::string InstallationIdText(const std::array<uint8_t, 16>& randomBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : randomBytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool IsInstallationId(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int RolloutSlot(const std::string& installationId, const std::string& release) {
  // The newline separates id and release in the hashed bytes.
  return int(MixedHash(installationId + "\n" + release) % 10000);
}

std::string RolloutRelease(const std::string& versionNew, const std::string& stamp) {
  return versionNew + "/" + stamp;
}

// Each percent is 100 slots: 25 admits slots 0 to 2499, a quarter of the 10000, and 0 admits none.
bool InRollout(int slot, int percent) { return slot < percent * 100; }

const char* ProbeOutcomeText(ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::Offered: return "a new release is offered to this machine";
    case ProbeOutcome::UpToDate: return "up to date";
    case ProbeOutcome::NotYetOffered: return "a new release is not yet offered to this machine";
    case ProbeOutcome::Halted: return "the new release is halted by its publisher; the installed version is kept";
    case ProbeOutcome::Expired:
      return "the newest release information has expired (no fresh one could be verified); the installed version "
             "is kept";
  }
  return "unknown outcome";
}

ReleaseOffer DecideOffer(const ReleaseTerms& terms, const std::string& installationId, const std::string& release,
                         int64_t installedVersion) {
  ReleaseOffer offer;
  if (terms.halted) {
    offer.outcome = ProbeOutcome::Halted;
    offer.reason = "Halted=1";
    return offer;
  }
  // The outcome stays Offered and unasked is set; the rollout is not consulted.
  if (installedVersion < terms.minimumVersion) {
    offer.unasked = true;
    offer.reason = "installed version " + IntToStr(installedVersion) + " is below the minimum version " +
                   IntToStr(terms.minimumVersion) + ": updating without asking";
    return offer;
  }
  // The slot is computed even for a malformed id, where it only feeds the reason line.
  const int slot = RolloutSlot(installationId, release);
  // Without an id a machine waits for the whole rollout.
  const bool in = terms.rolloutPercent >= 100 || (IsInstallationId(installationId) && InRollout(slot, terms.rolloutPercent));
  offer.outcome = in ? ProbeOutcome::Offered : ProbeOutcome::NotYetOffered;
  // Shows the slot as a percentage with one decimal: slot 1234 reads "12.3%".
  offer.reason = "rollout " + IntToStr(terms.rolloutPercent) + "%, this machine's place " +
                 IntToStr(slot / 100) + "." + IntToStr(slot / 10 % 10) + "%";
  return offer;
}

bool RefusalKeepsInstalled(ReleaseFault fault, ProbeOutcome& outcome) {
  if (fault != ReleaseFault::Expired) return false;
  outcome = ProbeOutcome::Expired;
  return true;
}

Result<std::string, ChannelFault> AgentChannel(const std::string& fromSwitch, const std::string& fromOriginal) {
  // A non-empty switch wins even when malformed, and the failure then names that value; stable is
  // used only when both are empty.
  const std::string& chosen = !fromSwitch.empty() ? fromSwitch : fromOriginal;
  if (chosen.empty()) return std::string(kDefaultChannel);
  if (!IsChannelName(chosen)) return Fail(ChannelFault::Malformed, chosen);
  return chosen;
}
