// When the agent probes its information file next, so that many agents
// spare one server: a random offset on the first start (agents that start
// together after an outage do not probe together), a jitter of up to 20% on
// every interval (agents drift apart instead of into step; the interval is
// never shortened), Retry-After
// honoured on 429 and 503, and an exponential back-off on repeated failures
// up to the interval. Platform-neutral: the agent and tools/probe_sim use
// this same code.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What one probe came to, as the schedule needs it.
struct ProbeAnswer {
  enum class Kind {
    Answered,  // any answer of the server that is not a request to wait (200, 304, 404, ...)
    Wait,      // 429 or 503 with a Retry-After the agent read
    Failed,    // no answer, or 429/503 without a readable Retry-After
  } kind = Kind::Answered;
  int64_t retryAfterSeconds = 0;  // Wait: from ParseRetryAfter (at most a day)
};

class ProbeSchedule {
 public:
  // interval: seconds between probes (> 0); seed: this agent's own (its
  // installation id and the clock), so that agents draw apart.
  ProbeSchedule(int64_t intervalSeconds, uint64_t seed);

  // The first probe after a start: now plus a random share of one interval
  // (or of `within`, when shorter).
  int64_t FirstProbe(int64_t now, int64_t within = 0);
  // The next probe after a probe at now. After a Wait the agent stays away
  // for the whole Retry-After: a wait within one interval skips the round,
  // a longer one is followed by a random share of an interval, so that
  // agents told the same time do not return together.
  int64_t NextProbe(int64_t now, const ProbeAnswer& answer);

  // Failures in a row since the last answer.
  int Failures() const { return failures_; }
  // The first wait after a failure; it doubles with each further one.
  static constexpr int64_t kFirstBackOffSeconds = 60;

 private:
  // Uniform in [0, 1).
  double Uniform();
  // seconds plus up to 20%.
  int64_t Jittered(int64_t seconds);

  int64_t interval_;
  uint64_t state_;
  int failures_ = 0;
};

// What a probe's answer means to the schedule: a 429 or 503 with a
// Retry-After the agent can read (seconds, or a date against nowUtc) asks
// to wait; no answer at all (status 0), or a 429 or 503 without one, is a
// failure; anything else the server said is an answer.
ProbeAnswer ProbeAnswerOf(int status, const std::string& retryAfter, int64_t nowUtc);

// The agent's timed probes on its schedule. The interval and the time of the
// installation's last probe are as stored (the administrator may change the
// interval while the agent runs; the last probe outlives the agent).
class TimedProbes {
 public:
  explicit TimedProbes(uint64_t seed) : seed_(seed) {}
  // Whether a timed probe is due at now (interval > 0; 0 or less for
  // lastProbe: never). The first call, and the first after the interval
  // changed, start the schedule: the first probe falls at a random share of
  // one interval from now, and not before one interval after the last probe
  // (at most one interval from now). An installation that has not probed
  // for two intervals (a fresh one, or a machine seldom on for long) draws
  // from the first kOverdueWindowSeconds instead, so that it probes while
  // it is on.
  bool Due(int64_t now, int64_t interval, int64_t lastProbe);
  static constexpr int64_t kOverdueWindowSeconds = 3600;
  // Longer stored intervals count as this (ten years): no sum can overflow.
  static constexpr int64_t kLongestIntervalSeconds = 315360000;
  // After a probe at now: the next one as the schedule says.
  void Probed(int64_t now, const ProbeAnswer& answer);
  // When the next timed probe is due (valid once Due was asked).
  int64_t Next() const { return next_; }

 private:
  uint64_t seed_;
  int64_t interval_ = 0;
  int64_t next_ = 0;
  std::optional<ProbeSchedule> schedule_;
};
