/*
 * Tests the staged rollout: installation ids as hex text, the slot an id gets for a release,
 * membership by percentage, the offer decision from terms and installed version, outcome texts,
 * and the agent's channel with its information-file name. Ids come from a seeded generator, so
 * every run tests the same machines and the statistical bounds are checked on fixed data.
 */
#include "autoupdate/Rollout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Random 16-byte ids in text form; the same seed always yields the same list.
std::vector<std::string> Ids(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> ids;
  for (size_t i = 0; i < count; ++i) {
    std::array<uint8_t, 16> bytes;
    for (uint8_t& b : bytes) b = uint8_t(random());
    ids.push_back(InstallationIdText(bytes));
  }
  return ids;
}

// Stable-channel terms with the given rollout, halt and minimum version; other fields keep their
// defaults.
ReleaseTerms Terms(int percent, bool halted = false, int64_t minimum = 0) {
  ReleaseTerms terms;
  terms.channel = "stable";
  terms.rolloutPercent = percent;
  terms.halted = halted;
  terms.minimumVersion = minimum;
  return terms;
}

}  // namespace

// The text is 32 lower-case hex digits, byte 0 first; a wrong length, upper case or a non-hex
// digit is refused.
TEST(InstallationId, TextAndShape) {
  std::array<uint8_t, 16> bytes{};
  bytes[0] = 0xab;
  bytes[15] = 0x07;
  const std::string id = InstallationIdText(bytes);
  EXPECT_EQ(id, "ab000000000000000000000000000007");
  EXPECT_TRUE(IsInstallationId(id));
  for (const std::string bad : {std::string(), std::string(31, 'a'), std::string(33, 'a'), "AB" + id.substr(2),
                                "g" + id.substr(1)})
    EXPECT_FALSE(IsInstallationId(bad)) << bad;
}

TEST(RolloutSlot, UniformOverIdsAndMonotoneInThePercentage) {
  const std::vector<std::string> ids = Ids(100000, 1);
  // Slots depend on both id and this release text; the last check shows another release text gives
  // unrelated slots.
  const std::string release = RolloutRelease("7", "7");
  std::vector<int> perPercent(100, 0);
  for (const std::string& id : ids) {
    const int slot = RolloutSlot(id, release);
    ASSERT_GE(slot, 0);
    // Slots lie in 0..9999, so slot / 100 picks one of 100 percentage cells.
    ASSERT_LT(slot, 10000);
    ++perPercent[slot / 100];
    // Raising the percentage only adds machines.
    bool before = false;
    // The percentage steps from 0 to 100 by 5; once a machine is in, it must stay in.
    for (int percent = 0; percent <= 100; percent += 5) {
      const bool in = InRollout(slot, percent);
      EXPECT_TRUE(in || !before) << id << " left the rollout at " << percent << "%";
      before = in;
    }
    ASSERT_TRUE(before);  // 100% takes every machine
    ASSERT_FALSE(InRollout(slot, 0));
  }
  // 1000 per percent expected: chi-square over 100 cells, 99 degrees of
  // freedom; 150 is beyond the 0.1% tail.
  double chi = 0;
  // 100000 ids over 100 cells; the bound keeps the test stable across runs.
  for (int n : perPercent) chi += (n - 1000.0) * (n - 1000.0) / 1000.0;
  EXPECT_LT(chi, 150.0);
  // Another release picks its machines anew: of the first 10% for one
  // release, only a chance 10% are among the first for the next.
  int both = 0, first = 0;
  for (const std::string& id : ids) {
    if (!InRollout(RolloutSlot(id, release), 10)) continue;
    ++first;
    both += InRollout(RolloutSlot(id, RolloutRelease("8", "8")), 10);
  }
  // An overlap near 10% means the second release's first 10% are chosen independently of the
  // first's.
  EXPECT_NEAR(double(both) / first, 0.10, 0.02);
}

// At 50% between 6 and 14 of 20 machines are offered, and the same ones on a second call; 0%
// offers none and 100% all.
TEST(DecideOffer, TwentyMachinesAtHalfTheSameOnesEveryProbe) {
  const std::vector<std::string> ids = Ids(20, 24);
  const std::string release = RolloutRelease("2", "2");
  auto taken = [&](int percent) {
    std::vector<bool> in;
    for (const std::string& id : ids)
      in.push_back(DecideOffer(Terms(percent), id, release, 1).outcome == ProbeOutcome::Offered);
    return in;
  };
  const std::vector<bool> half = taken(50);
  const long count = std::count(half.begin(), half.end(), true);
  EXPECT_GE(count, 6);
  EXPECT_LE(count, 14);
  EXPECT_EQ(taken(50), half);  // every probe
  const std::vector<bool> none = taken(0);
  EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
  const std::vector<bool> all = taken(100);
  EXPECT_EQ(std::count(all.begin(), all.end(), true), 20);
}

// A halt wins over every other rule; an installed version below the minimum is offered unasked
// whatever the rollout; a version equal to the minimum falls back to the rollout.
TEST(DecideOffer, HaltMinimumVersionAndRollout) {
  const std::string id = Ids(1, 3)[0], release = RolloutRelease("9", "9");
  const struct {
    ReleaseTerms terms;
    int64_t installed;
    ProbeOutcome outcome;
    bool unasked;
    const char* reason;
  } cases[] = {
      {Terms(100), 5, ProbeOutcome::Offered, false, "rollout 100%"},
      {Terms(0), 5, ProbeOutcome::NotYetOffered, false, "rollout 0%"},
      {Terms(100, true), 5, ProbeOutcome::Halted, false, "Halted=1"},
      // Below the minimum: unasked and whatever the rollout; a halt still wins.
      {Terms(0, false, 6), 5, ProbeOutcome::Offered, true, "installed version 5 is below the minimum version 6"},
      {Terms(0, true, 6), 5, ProbeOutcome::Halted, false, "Halted=1"},
      {Terms(0, false, 5), 5, ProbeOutcome::NotYetOffered, false, "rollout 0%"},
  };
  for (const auto& c : cases) {
    const ReleaseOffer offer = DecideOffer(c.terms, id, release, c.installed);
    EXPECT_EQ(offer.outcome, c.outcome) << c.reason;
    EXPECT_EQ(offer.unasked, c.unasked) << c.reason;
    // The reason text must contain the rule named in the case.
    EXPECT_NE(offer.reason.find(c.reason), std::string::npos) << offer.reason;
  }
  // A machine without a valid id is never in a partial rollout, but in a whole one.
  EXPECT_EQ(DecideOffer(Terms(99), "", release, 5).outcome, ProbeOutcome::NotYetOffered);
  // An empty id still gets the offer at 100%.
  EXPECT_EQ(DecideOffer(Terms(100), "", release, 5).outcome, ProbeOutcome::Offered);
}

TEST(ProbeOutcome, TextsTellNotYetOfferedFromUpToDate) {
  EXPECT_STREQ(ProbeOutcomeText(ProbeOutcome::UpToDate), "up to date");
  EXPECT_NE(std::string(ProbeOutcomeText(ProbeOutcome::NotYetOffered)).find("not yet offered to this machine"),
            std::string::npos);
  ProbeOutcome outcome = ProbeOutcome::Offered;
  // Expired refuses the file but keeps the installed program and turns the outcome into Expired; a
  // signature mismatch returns false.
  EXPECT_TRUE(RefusalKeepsInstalled(ReleaseFault::Expired, outcome));
  EXPECT_EQ(outcome, ProbeOutcome::Expired);
  EXPECT_NE(std::string(ProbeOutcomeText(outcome)).find("expired"), std::string::npos);
  EXPECT_FALSE(RefusalKeepsInstalled(ReleaseFault::SignatureMismatch, outcome));
}

// The channel comes from the switch, else the original installation, else stable; a name with path
// characters or upper case is refused whichever source it comes from.
TEST(AgentChannel, SwitchThenInstallationThenStable) {
  const struct {
    const char* fromSwitch;
    const char* fromOriginal;
    const char* channel;  // nullptr: refused
  } cases[] = {{"", "", "stable"}, {"", "beta", "beta"}, {"stable", "beta", "stable"}, {"nightly", "", "nightly"},
               {"../x", "beta", nullptr}, {"", "Beta", nullptr}};
  for (const auto& c : cases) {
    const Result<std::string, ChannelFault> channel = AgentChannel(c.fromSwitch, c.fromOriginal);
    EXPECT_EQ(channel.Ok(), c.channel != nullptr) << c.fromSwitch << "/" << c.fromOriginal;
    if (channel.Ok() && c.channel) EXPECT_EQ(channel.Value(), c.channel);
  }
  // Stable keeps the name; another channel goes before a trailing .info, or after the name when it
  // has none.
  EXPECT_EQ(ChannelInfoName("App.Update.info", "stable"), "App.Update.info");
  EXPECT_EQ(ChannelInfoName("App.Update.info", "beta"), "App.Update.beta.info");
  EXPECT_EQ(ChannelInfoName("AppInfo", "beta"), "AppInfo.beta");
}
