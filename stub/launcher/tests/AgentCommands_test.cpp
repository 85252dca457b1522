/*
 * Tests RunAgentCommand against an in-memory map of settings. Reads answer with the low 32 bits
 * and writes store the sign-extended argument. The override, shutdown, check-now and fetch
 * commands change AgentState instead of the settings.
 */
#include "launcher/AgentCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

class FakeSettings : public AgentSettings {
 public:
  // VersionNew and ProbeSecondsLast do not fit in 32 bits, so the reads show the truncation:
  // 0x100000009 answers 9, and 4005988200, above INT32_MAX, comes back negative.
  std::map<std::string, int64_t> values{{"VersionOriginal", 7},      {"VersionNew", 0x100000009LL},
                                        {"ProbeSecondsInterval", 60}, {"ReAskSecondsInterval", -1},
                                        {"ProbeSecondsLast", 4005988200LL}, {"ReAskSecondsLast", 3}};
  int64_t VersionOriginal() override { return values["VersionOriginal"]; }
  int64_t VersionNew() override { return values["VersionNew"]; }
  int64_t ProbeSecondsInterval() override { return values["ProbeSecondsInterval"]; }
  int64_t ReAskSecondsInterval() override { return values["ReAskSecondsInterval"]; }
  int64_t ProbeSecondsLast() override { return values["ProbeSecondsLast"]; }
  int64_t ReAskSecondsLast() override { return values["ReAskSecondsLast"]; }
  void WriteProbeSecondsInterval(int64_t v) override { values["ProbeSecondsInterval"] = v; }
  void WriteReAskSecondsInterval(int64_t v) override { values["ReAskSecondsInterval"] = v; }
  void WriteProbeSecondsLast(int64_t v) override { values["ProbeSecondsLast"] = v; }
  void WriteReAskSecondsLast(int64_t v) override { values["ReAskSecondsLast"] = v; }
};

}  // namespace

TEST(AgentCommands, ReadsAnswerWithTheLow32Bits) {
  AgentState state;
  FakeSettings settings;
  state.currentOperation = 2;
  struct Case {
    uint32_t code;
    intptr_t result;
  };
  // Codes 6 and 99 are no command and answer 0; code 7 reads the state's currentOperation, not the
  // settings.
  const Case cases[] = {{4, 7}, {5, 9}, {7, 2}, {8, 60}, {9, -1}, {10, intptr_t(int32_t(uint32_t(4005988200LL)))},
                        {11, 3}, {6, 0}, {99, 0}};
  for (const Case& c : cases) EXPECT_EQ(RunAgentCommand(c.code, 0, state, settings), c.result) << c.code;
}

TEST(AgentCommands, WritesAndStateChanges) {
  AgentState state;
  FakeSettings settings;
  const char* keys[] = {"ProbeSecondsInterval", "ReAskSecondsInterval", "ProbeSecondsLast", "ReAskSecondsLast"};
  for (uint32_t code = 12; code <= 15; ++code) {
    // Each write gets a negative argument (-17 for code 12), so the stored value shows the sign
    // extension.
    EXPECT_EQ(RunAgentCommand(code, -5 - intptr_t(code), state, settings), 0);
    EXPECT_EQ(settings.values[keys[code - 12]], -5 - int64_t(code));  // sign-extended
  }
  // Argument 0x101 leaves 1 in each of overrides 0 to 5, so only its low byte is kept; overrides 6
  // and 7, which codes 20 to 25 do not reach, keep 255.
  for (uint32_t code = 20; code <= 25; ++code) RunAgentCommand(code, 0x101, state, settings);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(state.overrides[i], 1) << i;
  EXPECT_EQ(state.overrides[6], 255);
  EXPECT_EQ(state.overrides[7], 255);

  RunAgentCommand(30, 4, state, settings);
  EXPECT_EQ(state.shutdownCountdown, 4);

  // A fresh state holds -3. Check-now with argument 1 raises it to 1 with mode 0, while
  // kCheckAsManual leaves a count of 5 as it was and sets mode 2.
  EXPECT_EQ(state.autoUpdateTimerCount, -3);
  RunAgentCommand(31, 1, state, settings);
  EXPECT_TRUE(state.forceCycle);
  EXPECT_EQ(state.autoUpdateTimerCount, 1);
  EXPECT_EQ(state.updateCycleMode, 0);
  state.autoUpdateTimerCount = 5;
  RunAgentCommand(31, 2, state, settings);
  EXPECT_EQ(state.autoUpdateTimerCount, 5);
  EXPECT_EQ(state.updateCycleMode, 2);

  RunAgentCommand(32, 0, state, settings);
  EXPECT_TRUE(state.justDownloadInfoFile);
}
