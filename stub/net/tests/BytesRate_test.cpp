/*
 * Tests the transfer-rate meter against a fake millisecond clock. It covers the five-slot window
 * shift, when a rate text first appears and how often it is refreshed, what Reset forgets, and the
 * progress text in each unit.
 */
#include "net/BytesRate.h"

#include <gtest/gtest.h>

namespace {

// FakeClock returns this value. Each test starts it at 100000, and the steps only move it forward.
uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

class BytesRateTest : public ::testing::Test {
 protected:
  void SetUp() override { g_now = 100000; }
};

}  // namespace

TEST_F(BytesRateTest, WindowShift) {
  uint32_t w[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(BytesRate::Shift(w, 1, 6), 18u);  // the four newest: 3+4+5+6
  EXPECT_EQ(w[0], 2u);
  EXPECT_EQ(w[4], 6u);
  uint32_t t[5] = {0, 0, 0, 0, 0};
  EXPECT_EQ(BytesRate::Shift(t, 0, 700), 700u);
  uint32_t wrap[5] = {0, 0xFFFFFF00u, 0, 0, 0};
  EXPECT_EQ(BytesRate::Shift(wrap, 0, 0x100), 0x200u);  // 32-bit tick wrap
}

TEST_F(BytesRateTest, NoRateBeforeTheFifthChunkThenEightyKilobytes) {
  BytesRate rate(RateUnit::Bytes, FakeClock);
  for (int chunk = 1; chunk <= 4; ++chunk) {
    EXPECT_EQ(rate.Rate(8192), "") << chunk;
    g_now += 100;
  }
  // Four gaps of 100 ms with 8192 bytes each give 32768 bytes in 0.4 s, which is 81920 bytes per
  // second; divided by 1024 that is 80.00.
  EXPECT_EQ(rate.Rate(8192), "80.00");  // 4 x 8192 bytes in 0.4 s
}

TEST_F(BytesRateTest, RefreshedAtMostEvery500Milliseconds) {
  BytesRate rate(RateUnit::Bytes, FakeClock);
  for (int chunk = 0; chunk < 5; ++chunk, g_now += 100) rate.Rate(8192);
  // Twice as fast now, but within 500 ms of the last rate: the old text.
  for (int chunk = 0; chunk < 5; ++chunk, g_now += 50) EXPECT_EQ(rate.Rate(8192), "80.00") << chunk;
  g_now += 300;  // 550 ms after the last computation
  EXPECT_NE(rate.Rate(8192), "80.00");
}

TEST_F(BytesRateTest, ResetForgetsTheWindow) {
  BytesRate rate(RateUnit::Bytes, FakeClock);
  for (int chunk = 0; chunk < 5; ++chunk, g_now += 100) rate.Rate(8192);
  rate.Reset();
  // Reset empties the window, so the next read again yields no rate until enough chunks have
  // arrived.
  EXPECT_EQ(rate.Rate(8192), "");
}

TEST_F(BytesRateTest, ProgressTextUnits) {
  struct Case {
    RateUnit unit;
    uint32_t total, done;
    const char* expected;
  } cases[] = {
      {RateUnit::Bytes, 2048, 1536, "1536/2048 BytesArr"},
      {RateUnit::Kilobytes, 5000000, 1234567, "1,205.6/4,882.8 KB"},
      {RateUnit::Megabytes, 12582912, 3670016, "3.5/12.0 MB"},
      {RateUnit::Megabytes, 20000000, 20000000, "19.1/19.1 MB"},
  };
  // Worked values: 1234567/1024 = 1205.6 and 5000000/1024 = 4882.8, with thousands separators;
  // 3670016 and 12582912 bytes are exactly 3.5 and 12 MiB; 20000000/1048576 = 19.07 rounds to
  // 19.1.
  for (const Case& c : cases) {
    BytesRate rate(c.unit, FakeClock);
    EXPECT_EQ(rate.ProgressText(c.total, c.done, 100), c.expected);
  }
}

TEST_F(BytesRateTest, ProgressTextWithRate) {
  BytesRate rate(RateUnit::Kilobytes, FakeClock);
  std::string text;
  for (int chunk = 1; chunk <= 5; ++chunk, g_now += 100) text = rate.ProgressText(1000000, chunk * 8192, 8192);
  // Five chunks are 40960 bytes, which is 40.0 KB of 1000000/1024 = 976.6 KB, followed after a
  // dash by the rate for five reads 100 ms apart.
  EXPECT_EQ(text, "40.0/976.6 KB   -   80.00 KB/Sec");
}
