/*
 * RandomRange returns values within both bounds inclusive. Equal bounds, or a first bound above
 * the second, return the first. RandomText gives the same value as decimal text. In 2000 draws
 * from -2 to 2 each of the five values must appear, and draws over the full int64 range must not
 * all be equal.
 */
#include "foundation/RandomNumbers.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(RandomNumbers, RandomStaysInRange) {
  EXPECT_EQ(RandomRange(5, 5), 5);
  EXPECT_EQ(RandomRange(3, 1), 3);
  EXPECT_EQ(RandomText(7, 7), "7");
  bool seen[5] = {};
  for (int i = 0; i < 2000; ++i) {
    int64_t r = RandomRange(-2, 2);
    ASSERT_GE(r, -2);
    ASSERT_LE(r, 2);
    seen[r + 2] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  int64_t distinct = RandomRange(INT64_MIN, INT64_MAX);
  int differ = 0;
  for (int i = 0; i < 8; ++i) differ += RandomRange(INT64_MIN, INT64_MAX) != distinct;
  EXPECT_GT(differ, 0);
}
