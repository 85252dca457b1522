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

TEST_F(ProgBarTest, CallbackArgumentsBetweenMessagePauses) {
  {
    TProgBar bar(Recorder(), RecordPause);
    bar.Init(1, 11);
    bar.Advance(1, "30/300 BytesArr");
    bar.Advance(9, "300/300 BytesArr");
  }  // destruction finishes
  const std::vector<std::string> expected = {
      "pause 0", "cb 0,0,11,1,1,-",                    "pause 0",
      "pause 0", "cb 1,1,0,0,0,'30/300 BytesArr'",     "pause 0",
      "pause 0", "cb 1,9,0,0,0,'300/300 BytesArr'",    "pause 0",
      "pause 0", "cb 0,0,0,0,1,-",                     "pause 0",
  };
  EXPECT_EQ(g_log, expected);
}

TEST_F(ProgBarTest, WithoutCallbackOrPauseNothingHappens) {
  TProgBar bar(nullptr, nullptr);
  bar.Init(1, 2);
  bar.Advance(1, "no sink, no pause");
  EXPECT_TRUE(g_log.empty());
}
