#include "autoupdate/ProbeSchedule.h"

#include "net/RetryAfter.h"

namespace {

constexpr double kJitter = 0.2;

}  // namespace

ProbeSchedule::ProbeSchedule(int64_t intervalSeconds, uint64_t seed)
    : interval_(intervalSeconds > 0 ? intervalSeconds : 1), state_(seed) {}

double ProbeSchedule::Uniform() {
  // splitmix64: small, fast and well spread for any seed, 0 included.
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return double(z >> 11) * (1.0 / 9007199254740992.0);  // 53 bits
}

int64_t ProbeSchedule::Jittered(int64_t seconds) {
  // Longer only: the interval stays the least time between two probes, and
  // probes never bunch up where a shortened round would overtake the last.
  const double factor = 1.0 + kJitter * Uniform();
  const int64_t jittered = int64_t(double(seconds) * factor);
  return jittered > 0 ? jittered : 1;
}

int64_t ProbeSchedule::FirstProbe(int64_t now, int64_t within) {
  const int64_t window = within > 0 && within < interval_ ? within : interval_;
  return now + int64_t(double(window) * Uniform());
}

int64_t ProbeSchedule::NextProbe(int64_t now, const ProbeAnswer& answer) {
  switch (answer.kind) {
    case ProbeAnswer::Kind::Answered:
      failures_ = 0;
      return now + Jittered(interval_);
    case ProbeAnswer::Kind::Wait:
      // The server answered: not a failure of the network. A wait within
      // one interval skips this round and keeps the agent's place among the
      // others; a longer one ends in a random share of an interval, so that
      // agents told the same time do not return together.
      failures_ = 0;
      if (answer.retryAfterSeconds <= interval_) return now + Jittered(interval_);
      return now + answer.retryAfterSeconds + int64_t(double(interval_) * Uniform());
    case ProbeAnswer::Kind::Failed:
      break;
  }
  ++failures_;
  int64_t backOff = kFirstBackOffSeconds;
  for (int i = 1; i < failures_ && backOff < interval_; ++i) backOff *= 2;
  if (backOff > interval_) backOff = interval_;
  return now + Jittered(backOff);
}

ProbeAnswer ProbeAnswerOf(int status, const std::string& retryAfter, int64_t nowUtc) {
  if (status == 0) return {ProbeAnswer::Kind::Failed, 0};
  if (!StatusAsksToWait(status)) return {ProbeAnswer::Kind::Answered, 0};
  int64_t seconds = 0;
  if (!ParseRetryAfter(retryAfter, nowUtc, seconds)) return {ProbeAnswer::Kind::Failed, 0};
  return {ProbeAnswer::Kind::Wait, seconds};
}

bool TimedProbes::Due(int64_t now, int64_t storedInterval, int64_t lastProbe) {
  const int64_t interval = storedInterval < kLongestIntervalSeconds ? storedInterval : kLongestIntervalSeconds;
  if (!schedule_ || interval != interval_) {
    interval_ = interval;
    schedule_.emplace(interval, seed_);
    // Seconds since the last probe; none (0) for a last probe never made or
    // in the future (a clock set back), which waits one interval at most.
    const bool never = lastProbe <= 0;
    const int64_t since = never || lastProbe >= now ? 0 : now - lastProbe;
    const bool longOverdue = never || since / 2 >= interval;
    const int64_t first = schedule_->FirstProbe(now, longOverdue ? kOverdueWindowSeconds : 0);
    const int64_t afterLast = never ? now : since == 0 ? now + interval : since < interval ? now + interval - since : now;
    next_ = first > afterLast ? first : afterLast;
  }
  return now >= next_;
}

void TimedProbes::Probed(int64_t now, const ProbeAnswer& answer) {
  if (schedule_) next_ = schedule_->NextProbe(now, answer);
}
