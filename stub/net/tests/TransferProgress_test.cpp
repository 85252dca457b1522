#include "net/TransferProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

void RecordPause(int ms) { g_log.push_back("pause " + std::to_string(ms)); }

// Records every callback as one line.
TProgBar::Callback Recorder() {
  return [](int p1, int p2, int p3, int p4, int p5, const char* p6) {
    g_log.push_back("cb " + std::to_string(p1) + "," + std::to_string(p2) + "," + std::to_string(p3) + "," +
                    std::to_string(p4) + "," + std::to_string(p5) + "," + (p6 ? std::string("'") + p6 + "'" : "-"));
  };
}

class ProgBarTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
};

}  // namespace

TEST_F(ProgBarTest, CallbackArgumentsAndPausesInOrder) {
  {
    TProgBar bar(Recorder(), RecordPause);
    bar.initDelayBefore = 1, bar.initDelayAfter = 2, bar.stepDelayBefore = 3, bar.stepDelayAfter = 4;
    bar.finishDelayBefore = 5, bar.finishDelayAfter = 6;
    bar.Init(1, 11);
    bar.Step("30/300 BytesArr");
    bar.Advance(9, "300/300 BytesArr");
    bar.Finish(7, 8);
    bar.Reset();  // destruction finishes once more, now without delays
  }
  const std::vector<std::string> expected = {
      "pause 1", "cb 0,0,11,1,1,-", "pause 2",
      "pause 3", "cb 1,1,0,0,0,'30/300 BytesArr'", "pause 4",
      "pause 3", "cb 1,9,0,0,0,'300/300 BytesArr'", "pause 4",
      "pause 7", "pause 5", "cb 0,0,0,0,1,-", "pause 6", "pause 8",
      "pause 0", "pause 0", "cb 0,0,0,0,1,-", "pause 0", "pause 0",
  };
  EXPECT_EQ(g_log, expected);
}

TEST_F(ProgBarTest, CaptionOnlyPauses) {
  TProgBar bar(Recorder(), RecordPause);
  bar.Caption("file.exe");
  EXPECT_EQ(g_log, std::vector<std::string>{"pause 0"});
}

TEST_F(ProgBarTest, EventTakesPrecedenceOverTheCallback) {
  TProgBar bar(Recorder(), RecordPause);
  std::vector<std::string> events;
  bar.event = [&](TProgBar* sender, int kind, int a, int b, const std::string& text) {
    EXPECT_EQ(sender, &bar);
    events.push_back(std::to_string(kind) + ":" + std::to_string(a) + ":" + std::to_string(b) + ":" + text);
  };
  bar.Init(1, 5);
  bar.Step("s");
  bar.Caption("c");
  bar.Finish(0, 0);
  bar.event = nullptr;
  EXPECT_EQ(events, (std::vector<std::string>{"1:1:5:", "2:1:0:s", "5:0:0:c", "3:0:0:"}));
  for (const std::string& line : g_log) EXPECT_EQ(line.rfind("cb", 0), std::string::npos) << line;
}

TEST_F(ProgBarTest, ResetClearsDelaysAndFlags) {
  TProgBar bar(nullptr, nullptr);
  bar.stepDelayAfter = 9;
  bar.stopRequest = bar.spare = true;
  bar.Reset();
  EXPECT_EQ(bar.stepDelayAfter, 0);
  EXPECT_FALSE(bar.stopRequest);
  EXPECT_FALSE(bar.spare);
  bar.Step("no sink, no pause: nothing happens");
}
