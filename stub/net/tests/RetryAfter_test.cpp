/*
 * Checks ParseRetryAfter against a fixed now. It covers plain seconds, the one-day cap, the three
 * HTTP date forms measured from now, past dates giving 0 and rejected input, then which statuses
 * ask to wait.
 */
#include "net/RetryAfter.h"

#include <gtest/gtest.h>

#include "foundation/Calendar.h"

TEST(ParseRetryAfter, SecondsAndTheThreeDateForms) {
  // The date rows lie 30 minutes ahead (1800 s), an hour behind (0), or seven days ahead, which
  // the cap cuts to 86400.
  int64_t now = 0;
  ASSERT_TRUE(ParseUtcTime("2026-12-13T12:00:00Z", now));
  const struct {
    const char* value;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"120", true, 120},
      {" 0 ", true, 0},
      {"86400", true, 86400},
      {"86401", true, 86400},            // a day at most
      {"99999999999999999999", true, 86400},
      {"Sun, 13 Dec 2026 12:30:00 GMT", true, 1800},
      {"Sunday, 13-Dec-26 12:30:00 GMT", true, 1800},
      {"Sun Dec 13 12:30:00 2026", true, 1800},
      {"Sun Dec  6 12:30:00 2026", true, 0},  // asctime pads the day with a space
      {"Sun, 13 Dec 2026 11:00:00 GMT", true, 0},  // already past
      {"Sun, 20 Dec 2026 12:00:00 GMT", true, 86400},
      {"", false, 0},
      {"-5", false, 0},
      {"1.5", false, 0},
      {"Sun, 13 Dec 2026 12:30:00 CET", false, 0},
      {"Sun, 13 Foo 2026 12:30:00 GMT", false, 0},
      {"Sun, 13 Dec 2026 12:30:00 GMT trailing", false, 0},
      {"Sun, 32 Dec 2026 12:30:00 GMT", false, 0},
  };
  // seconds starts at -1, so a success that never writes it fails the check. After a failure its
  // value is not checked.
  for (const auto& c : cases) {
    int64_t seconds = -1;
    EXPECT_EQ(ParseRetryAfter(c.value, now, seconds), c.ok) << c.value;
    if (c.ok) EXPECT_EQ(seconds, c.seconds) << c.value;
  }
  EXPECT_TRUE(StatusAsksToWait(429));
  EXPECT_TRUE(StatusAsksToWait(503));
  EXPECT_FALSE(StatusAsksToWait(500));
  EXPECT_FALSE(StatusAsksToWait(200));
}
