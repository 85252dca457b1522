/*
 * Checks that /?, /S and /hide match only as whole switches, anywhere in the tail and, for /S, in
 * either letter case. Longer switches that begin alike, such as /Silent or /hidden, match nothing.
 */
#include "launcher/UserSwitches.h"

#include <gtest/gtest.h>

TEST(UserSwitches, UsageAndNoWindowSwitchesAreWholeSwitches) {
  const struct {
    const char* tail;
    bool usage, noWindow;
  } cases[] = {
      {"/?", true, false},
      {"/a=1 /? /b", true, false},
      {"/?x", false, false},
      {"/S", false, true},
      {"/s /lang=de", false, true},
      {"/hide", false, true},
      {"/SpanCdLvl=2 /Silent", false, false},  // other switches that start alike
      {"/hidden /log=x", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsksForUsage(c.tail), c.usage) << c.tail;
    EXPECT_EQ(WantsNoWindow(c.tail), c.noWindow) << c.tail;
  }
}
