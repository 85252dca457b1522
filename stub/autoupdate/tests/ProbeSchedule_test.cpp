#include "autoupdate/ProbeSchedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const int64_t kNow = 1797000000;
const int64_t kInterval = 14400;
const ProbeAnswer kAnswered{ProbeAnswer::Kind::Answered, 0};
const ProbeAnswer kFailed{ProbeAnswer::Kind::Failed, 0};

}  // namespace

TEST(ProbeSchedule, FirstProbeSpreadOverOneInterval) {
  std::vector<int> tenths(10, 0);
  for (uint64_t seed = 0; seed < 20000; ++seed) {
    ProbeSchedule schedule(kInterval, seed);
    const int64_t first = schedule.FirstProbe(kNow);
    ASSERT_GE(first, kNow);
    ASSERT_LT(first, kNow + kInterval);
    ++tenths[(first - kNow) * 10 / kInterval];
  }
  for (int n : tenths) EXPECT_NEAR(n, 2000, 200);  // agents started together do not probe together
}

TEST(ProbeSchedule, EveryIntervalJitteredUpToTwentyPercent) {
  ProbeSchedule schedule(kInterval, 7);
  int64_t low = kInterval, high = 0;
  double sum = 0;
  const int probes = 5000;
  for (int i = 0; i < probes; ++i) {
    const int64_t wait = schedule.NextProbe(kNow, kAnswered) - kNow;
    ASSERT_GE(wait, kInterval);  // never sooner than asked
    ASSERT_LE(wait, kInterval * 12 / 10);
    low = std::min(low, wait);
    high = std::max(high, wait);
    sum += double(wait);
  }
  // The whole band is used, evenly.
  EXPECT_LT(low, kInterval * 102 / 100);
  EXPECT_GT(high, kInterval * 118 / 100);
  EXPECT_NEAR(sum / probes, kInterval * 1.1, kInterval * 0.01);
}

TEST(ProbeSchedule, RetryAfterHonouredThenSpread) {
  const struct {
    int64_t retryAfter;
    int64_t earliest, latest;  // of the next probe, from now
  } cases[] = {
      {0, kInterval, kInterval * 12 / 10},  // within an interval: the round is skipped
      {30, kInterval, kInterval * 12 / 10},
      {kInterval, kInterval, kInterval * 12 / 10},
      {kInterval + 1, kInterval + 1, 2 * kInterval + 1},  // longer: the wait, then a share of an interval
      {86400, 86400, 86400 + kInterval},
  };
  for (const auto& c : cases) {
    int64_t low = c.latest, high = 0;
    for (uint64_t seed = 0; seed < 2000; ++seed) {
      ProbeSchedule schedule(kInterval, seed);
      // Failures before do not lengthen a wait the server asked for.
      (void)schedule.NextProbe(kNow, kFailed);
      const int64_t next = schedule.NextProbe(kNow, ProbeAnswer{ProbeAnswer::Kind::Wait, c.retryAfter}) - kNow;
      ASSERT_GE(next, c.retryAfter) << "a probe inside the Retry-After window";
      ASSERT_GE(next, c.earliest) << c.retryAfter;
      ASSERT_LE(next, c.latest) << c.retryAfter;
      EXPECT_EQ(schedule.Failures(), 0);
      low = std::min(low, next);
      high = std::max(high, next);
    }
    // Spread over the whole band.
    EXPECT_LT(low - c.earliest, (c.latest - c.earliest) / 10) << c.retryAfter;
    EXPECT_GT(high - c.earliest, (c.latest - c.earliest) * 9 / 10) << c.retryAfter;
  }
}

TEST(ProbeSchedule, FailuresBackOffExponentiallyUpToTheInterval) {
  ProbeSchedule schedule(kInterval, 3);
  // 60, 120, ... 7680, then the interval; each up to 20% longer.
  const int64_t expected[] = {60, 120, 240, 480, 960, 1920, 3840, 7680, kInterval, kInterval, kInterval};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    const int64_t wait = schedule.NextProbe(kNow, kFailed) - kNow;
    EXPECT_GE(wait, expected[i]) << i;
    EXPECT_LE(wait, expected[i] * 12 / 10) << i;
    EXPECT_EQ(schedule.Failures(), int(i) + 1);
  }
  // An answer ends the back-off: the next failure starts again at a minute.
  (void)schedule.NextProbe(kNow, kAnswered);
  EXPECT_EQ(schedule.Failures(), 0);
  EXPECT_LE(schedule.NextProbe(kNow, kFailed) - kNow, 72);
  // A short interval caps the back-off at once.
  ProbeSchedule shortInterval(100, 3);
  for (int i = 0; i < 5; ++i) (void)shortInterval.NextProbe(kNow, kFailed);
  EXPECT_LE(shortInterval.NextProbe(kNow, kFailed) - kNow, 120);
}

TEST(ProbeAnswerOf, OnlyAReadableRetryAfterOnBusyStatusesAsksToWait) {
  const struct {
    int status;
    const char* retryAfter;
    ProbeAnswer::Kind kind;
    int64_t seconds;
  } cases[] = {
      {200, "", ProbeAnswer::Kind::Answered, 0},
      {304, "", ProbeAnswer::Kind::Answered, 0},
      {404, "120", ProbeAnswer::Kind::Answered, 0},  // not a request to wait
      {500, "120", ProbeAnswer::Kind::Answered, 0},
      {503, "120", ProbeAnswer::Kind::Wait, 120},
      {429, "Tue, 15 Dec 2026 10:00:00 GMT", ProbeAnswer::Kind::Wait, 3600},
      {503, "999999", ProbeAnswer::Kind::Wait, 86400},  // a day at most
      {503, "", ProbeAnswer::Kind::Failed, 0},
      {429, "soon", ProbeAnswer::Kind::Failed, 0},
      {0, "", ProbeAnswer::Kind::Failed, 0},  // no answer at all
  };
  const int64_t now = 1797325200;  // Tue, 15 Dec 2026 09:00:00 GMT
  for (const auto& c : cases) {
    const ProbeAnswer answer = ProbeAnswerOf(c.status, c.retryAfter, now);
    EXPECT_EQ(answer.kind, c.kind) << c.status << " " << c.retryAfter;
    EXPECT_EQ(answer.retryAfterSeconds, c.seconds) << c.status << " " << c.retryAfter;
  }
}

TEST(TimedProbes, FirstProbeSpreadNeverBeforeOneIntervalAfterTheLastAndSoonWhenLongOverdue) {
  int early = 0;
  for (uint64_t seed = 0; seed < 2000; ++seed) {
    TimedProbes started(seed);  // last probe one interval ago: a random share of one interval
    started.Due(kNow, kInterval, kNow - kInterval);
    ASSERT_GE(started.Next(), kNow);
    ASSERT_LT(started.Next(), kNow + kInterval);
    if (started.Next() < kNow + kInterval / 2) ++early;

    // Never probed, or not for two intervals: within the first hour.
    for (int64_t last : {int64_t(0), kNow - 2 * kInterval, int64_t(-5)}) {
      TimedProbes overdue(seed);
      overdue.Due(kNow, kInterval, last);
      ASSERT_GE(overdue.Next(), kNow);
      ASSERT_LT(overdue.Next(), kNow + TimedProbes::kOverdueWindowSeconds);
    }

    TimedProbes recent(seed);  // probed a moment ago: one interval after that at least
    EXPECT_FALSE(recent.Due(kNow, kInterval, kNow - 60));
    EXPECT_GE(recent.Next(), kNow - 60 + kInterval);
    EXPECT_LE(recent.Next(), kNow + kInterval);

    TimedProbes future(seed);  // a last probe after now (clock set back): one interval at most
    future.Due(kNow, kInterval, kNow + 10 * kInterval);
    EXPECT_LE(future.Next(), kNow + kInterval);

    TimedProbes huge(seed);  // a stored interval past any sum: held at ten years, never wrapped round
    huge.Due(kNow, INT64_MAX, kNow - 60);
    EXPECT_GT(huge.Next(), kNow);
    EXPECT_LE(huge.Next(), kNow + TimedProbes::kLongestIntervalSeconds);
  }
  EXPECT_NEAR(early, 1000, 150);
}

TEST(TimedProbes, FollowsTheScheduleAndRestartsWhenTheIntervalChanges) {
  TimedProbes probes(3);
  int64_t now = kNow;
  probes.Due(now, kInterval, 0);
  now = probes.Next();
  ASSERT_TRUE(probes.Due(now, kInterval, 0));
  // A server that asks to wait two hours beyond the interval is not asked again before.
  probes.Probed(now, {ProbeAnswer::Kind::Wait, kInterval + 7200});
  EXPECT_FALSE(probes.Due(now + kInterval + 7199, kInterval, now));
  EXPECT_GE(probes.Next(), now + kInterval + 7200);
  // A failure backs off from a minute.
  now = probes.Next();
  probes.Probed(now, kFailed);
  EXPECT_GE(probes.Next(), now + ProbeSchedule::kFirstBackOffSeconds);
  EXPECT_LE(probes.Next(), now + ProbeSchedule::kFirstBackOffSeconds * 6 / 5);
  // An administrator's shorter interval starts the schedule again.
  probes.Due(now + 40, 30, now);
  EXPECT_GE(probes.Next(), now + 40);
  EXPECT_LT(probes.Next(), now + 40 + 30);
}
