// probe_sim: how many requests per second one update site takes from a
// crowd of agents that start together after an outage, with the agent's own
// probe schedule (autoupdate/ProbeSchedule) and Retry-After reading
// (net/RetryAfter). The site answers 503 with Retry-After (as seconds and as
// an HTTP date, in turn) until the outage ends, then 304. Prints requests
// per second (mean, peak, peak/mean) after the outage, and every request an
// agent made inside a Retry-After window it was given; the same crowd under
// the former rule (probe at start, then every interval, no Retry-After)
// for comparison.
//
//   probe_sim [AGENTS [INTERVAL_SECONDS [OUTAGE_SECONDS [HOURS]]]]
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <string>
#include <vector>

#include "autoupdate/ProbeSchedule.h"
#include "foundation/Calendar.h"
#include "net/RetryAfter.h"

namespace {

const int64_t kEpoch = 1797000000;  // the simulation's second 0, UTC

// IMF-fixdate of a UTC time, as a web server writes it.
std::string HttpDate(int64_t unixSeconds) {
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01: Thursday
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string iso = UtcTimeText(unixSeconds);  // YYYY-MM-DDTHH:MM:SSZ
  const int month = std::atoi(iso.substr(5, 2).c_str());
  return std::string(kDays[(unixSeconds / 86400) % 7]) + ", " + iso.substr(8, 2) + " " + kMonths[month - 1] + " " +
         iso.substr(0, 4) + " " + iso.substr(11, 8) + " GMT";
}

struct Site {
  int64_t outageEnd;
  int64_t answers = 0;
  // The answer to a request at t: 503 with the Retry-After text, or 304.
  bool Down(int64_t t, std::string& retryAfter) {
    if (t >= outageEnd) return false;
    retryAfter = ++answers % 2 ? std::to_string(outageEnd - t) : HttpDate(kEpoch + outageEnd);
    return true;
  }
};

struct Load {
  std::vector<int64_t> perSecond;
  explicit Load(int64_t seconds) : perSecond(size_t(seconds), 0) {}
  void Add(int64_t t) {
    if (t >= 0 && t < int64_t(perSecond.size())) ++perSecond[size_t(t)];
  }
  // Mean and peak requests per second from `from` on, the peak over windows
  // of `window` seconds.
  void Figures(int64_t from, int64_t window, double& mean, double& peak) const {
    int64_t total = 0, best = 0;
    const int64_t end = int64_t(perSecond.size());
    for (int64_t t = from; t + window <= end; t += window) {
      int64_t sum = 0;
      for (int64_t s = t; s < t + window; ++s) sum += perSecond[size_t(s)];
      total += sum;
      best = std::max(best, sum);
    }
    const int64_t windows = (end - from) / window;
    mean = double(total) / double(windows * window);
    peak = double(best) / double(window);
  }
};

void Print(const char* title, const Load& load, int64_t from) {
  std::printf("%s\n", title);
  const struct {
    int64_t seconds;
    const char* name;
  } windows[] = {{1, "second"}, {60, "minute"}, {3600, "hour"}};
  for (const auto& window : windows) {
    double mean = 0, peak = 0;
    load.Figures(from, window.seconds, mean, peak);
    std::printf("  peak over each %-6s requests/s: mean %8.2f  peak %8.2f  peak/mean %5.2f\n", window.name, mean,
                peak, peak / mean);
  }
}

struct Due {
  int64_t at;
  int agent;
  bool operator>(const Due& other) const { return at > other.at; }
};

}  // namespace

int main(int argc, char** argv) {
  const int agents = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int64_t interval = argc > 2 ? std::atoll(argv[2]) : 4 * 3600;
  const int64_t outage = argc > 3 ? std::atoll(argv[3]) : 3600;
  const int64_t seconds = (argc > 4 ? std::atoll(argv[4]) : 48) * 3600;
  if (agents < 1 || interval < 1 || outage < 0 || seconds <= outage) {
    std::fprintf(stderr, "usage: probe_sim [AGENTS [INTERVAL_SECONDS [OUTAGE_SECONDS [HOURS]]]]\n");
    return 2;
  }
  std::printf("%d agents started together at second 0, probe interval %lld s, site down (503 + Retry-After) for "
              "%lld s, %lld h simulated\n",
              agents, (long long)interval, (long long)outage, (long long)(seconds / 3600));

  // The agent's schedule.
  Site site{outage};
  Load load(seconds);
  std::vector<ProbeSchedule> schedules;
  std::vector<int64_t> waitUntil(size_t(agents), 0);
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue;
  for (int i = 0; i < agents; ++i) {
    schedules.emplace_back(interval, 0x9e3779b97f4a7c15ull * uint64_t(i + 1));
    queue.push({schedules.back().FirstProbe(0), i});
  }
  int64_t inWindow = 0, duringOutage = 0, requests = 0;
  while (!queue.empty() && queue.top().at < seconds) {
    const Due due = queue.top();
    queue.pop();
    ++requests;
    load.Add(due.at);
    if (due.at < waitUntil[size_t(due.agent)]) ++inWindow;
    std::string header;
    ProbeAnswer answer;
    if (site.Down(due.at, header)) {
      ++duringOutage;
      answer = ProbeAnswerOf(503, header, kEpoch + due.at);
      if (answer.kind == ProbeAnswer::Kind::Wait) waitUntil[size_t(due.agent)] = due.at + answer.retryAfterSeconds;
    }
    queue.push({schedules[size_t(due.agent)].NextProbe(due.at, answer), due.agent});
  }
  std::printf("probe schedule: %lld requests, %lld during the outage, %lld inside a Retry-After window\n",
              (long long)requests, (long long)duringOutage, (long long)inWindow);
  Print("after the outage:", load, outage);

  // The former rule, for comparison: every agent probes at its start, then
  // every interval to the second, and reads no Retry-After.
  Load former(seconds);
  for (int i = 0; i < agents; ++i)
    for (int64_t t = 0; t < seconds; t += interval) former.Add(t);
  Print("former rule (probe at start, fixed interval, no Retry-After), after the outage:", former, outage);

  double mean = 0, peak = 0;
  load.Figures(outage, 60, mean, peak);
  const bool ok = peak / mean <= 1.5 && inWindow == 0;
  std::printf("%s: peak/mean %.2f (per minute; target <= 1.5), %lld requests inside a Retry-After window (target 0)\n",
              ok ? "PASS" : "FAIL", peak / mean, (long long)inWindow);
  return ok ? 0 : 1;
}
