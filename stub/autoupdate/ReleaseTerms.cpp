/*
 * Reads the [Release] values through the agent's InfoValue and checks the shape of each one,
 * failing on the first bad value. The product fields are copied without any check.
 */
#include "autoupdate/ReleaseTerms.h"

#include "foundation/Calendar.h"

namespace {

// Accepts 1 to 10 digits only, so empty, signed or spaced text fails. Ten digits always fit in
// int64_t, and the bound is tested afterwards: with most 100, "100" passes and "101" fails.
bool ParseBoundedDecimal(const std::string& text, int64_t most, int64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= most;
}

}  // namespace

Result<ReleaseTerms, ReleaseFault> ReadReleaseTerms(const InfoValue& value) {
  auto text = [&value](const char* key) { return value(kReleaseSection, key); };
  ReleaseTerms terms;
  terms.product = {text(kProductKey), text(kUpdateSiteKey), text(kTokenSha256Key)};
  terms.channel = text(kChannelKey);
  if (!IsChannelName(terms.channel)) return Fail(ReleaseFault::ReleaseTermsMalformed, "Channel=" + terms.channel);
  int64_t percent = 0, minimum = 0;
  if (!ParseBoundedDecimal(text(kRolloutPercentKey), 100, percent))
    return Fail(ReleaseFault::ReleaseTermsMalformed, "RolloutPercent=" + text(kRolloutPercentKey));
  terms.rolloutPercent = int(percent);
  const std::string halted = text(kHaltedKey);
  // Only the exact strings "0" and "1" pass, so an absent value fails too.
  if (halted != "0" && halted != "1") return Fail(ReleaseFault::ReleaseTermsMalformed, "Halted=" + halted);
  terms.halted = halted == "1";
  if (!ParseBoundedDecimal(text(kMinimumVersionKey), 2147483647, minimum))
    return Fail(ReleaseFault::ReleaseTermsMalformed, "MinimumVersion=" + text(kMinimumVersionKey));
  terms.minimumVersion = minimum;
  if (!ParseUtcTime(text(kIssuedAtKey), terms.issuedUtc))
    return Fail(ReleaseFault::ReleaseTermsMalformed, "IssuedAt=" + text(kIssuedAtKey));
  return terms;
}

