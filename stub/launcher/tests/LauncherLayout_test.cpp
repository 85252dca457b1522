/*
 * Checks the mirrored positions for character sets 177 and 178 against their neighbours 176 and
 * 179. Also checks the centring arithmetic and the activity counter's sequence.
 */
#include "launcher/LauncherLayout.h"

#include <gtest/gtest.h>

TEST(LauncherLayout, RightToLeftCharsetsMirrorLabelAndActivityBar) {
  for (int charset : {0, 1, 204, 176, 179}) {
    EXPECT_EQ(LabelRect(charset).x, 70) << charset;
    EXPECT_EQ(ActivityRect(charset).x, 416) << charset;
  }
  for (int charset : {177, 178}) {
    EXPECT_EQ(LabelRect(charset).x, 122);
    EXPECT_EQ(ActivityRect(charset).x, 70);
  }
  EXPECT_EQ(LabelRect(0).width, 340);
  EXPECT_EQ(ProgressRect().width, 392);
  EXPECT_EQ(ActivityRect(0).height, 13);
}

TEST(LauncherLayout, CentringTruncatesTowardZero) {
  int x = 0, y = 0;
  CenteredPosition(0, 0, 1024, 739, x, y);
  // (1024 - 492) / 2 = 266, and (739 - 110) / 2 = 629 / 2 = 314 after truncation.
  EXPECT_EQ(x, 266);
  EXPECT_EQ(y, 314);
  CenteredPosition(-1280, 10, 1280, 1024, x, y);
  // The work area's origin is added: (1280 - 492) / 2 = 394 counted from -1280.
  EXPECT_EQ(x, -1280 + 394);
  EXPECT_EQ(y, 10 + 457);
  // A work area narrower than the window: (-1) / 2 is 0, not -1.
  CenteredPosition(0, 0, 491, 109, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(LauncherLayout, ActivityCounterRunsOneToFiveThenZero) {
  int counter = 0;
  std::string seen;
  for (int i = 0; i < 8; ++i) seen += std::to_string(counter = NextActivity(counter));
  EXPECT_EQ(seen, "12345012");
}
