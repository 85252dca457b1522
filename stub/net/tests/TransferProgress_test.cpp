/*
 * Checks that ProgressDispatcher passes each report to the display with a zero-millisecond pause
 * before and after it. Pauses and reports go into one shared log, which proves their order. It
 * also checks that a null pause leaves only the reports.
 */
#include "net/TransferProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// RecordPause and RecordingDisplay both append here, so their order shows; the log is cleared
// before each test.
std::vector<std::string> g_log;

void RecordPause(int ms) { g_log.push_back("pause " + std::to_string(ms)); }

// Records every report as one line.
class RecordingDisplay : public TransferDisplay {
 public:
  void TransferStarted(int position, int steps) override {
    g_log.push_back("started " + std::to_string(position) + " of " + std::to_string(steps));
  }
  void TransferAdvanced(int steps, const std::string& text) override {
    g_log.push_back("advanced " + std::to_string(steps) + " '" + text + "'");
  }
};

class ProgBarTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
};

}  // namespace

TEST_F(ProgBarTest, ReportsReachTheDisplayBetweenMessagePauses) {
  RecordingDisplay display;
  ProgressDispatcher bar(display, RecordPause);
  bar.Init(769, 1281);
  bar.Advance(1, "30/300 BytesArr");
  bar.Advance(9, "300/300 BytesArr");
  const std::vector<std::string> expected = {
      "pause 0", "started 769 of 1281",           "pause 0",
      "pause 0", "advanced 1 '30/300 BytesArr'",  "pause 0",
      "pause 0", "advanced 9 '300/300 BytesArr'", "pause 0",
  };
  EXPECT_EQ(g_log, expected);
}

TEST_F(ProgBarTest, WithoutPauseOnlyTheReports) {
  RecordingDisplay display;
  // With a null pause Wait makes no call, so no pause lines appear.
  ProgressDispatcher bar(display, nullptr);
  bar.Init(1, 2);
  bar.Advance(1, "t");
  EXPECT_EQ(g_log, (std::vector<std::string>{"started 1 of 2", "advanced 1 't'"}));
}
