// The Retry-After header of a 429 or 503 answer: how long a server that is
// overloaded or down for maintenance asks its clients to stay away.
#pragma once
#include <cstdint>
#include <string>

// The longest wait honoured: a wrong or hostile header must not silence
// the agent for longer than a day.
constexpr int64_t kMaxRetryAfterSeconds = 86400;

// The statuses whose Retry-After the agent honours.
bool StatusAsksToWait(int status);

// Seconds to wait from nowUtc: a delay in seconds ("120") or an HTTP date
// (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", or the obsolete RFC 850 and
// asctime forms); a date in the past gives 0; capped at
// kMaxRetryAfterSeconds. False for anything else (no wait is then asked).
bool ParseRetryAfter(const std::string& value, int64_t nowUtc, int64_t& seconds);
