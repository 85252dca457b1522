#include "launcher/RunMode.h"

#include <gtest/gtest.h>

TEST(RunMode, FirstMatchingModeWins) {
  const struct {
    bool agent, relaunch;
    const char* file;
    const char* agentFile;
    long long level;
    RunMode mode;
  } cases[] = {
      {false, false, "setup.exe", "", 1, RunMode::Setup},
      {true, false, "Agent.exe", "agent.exe ", 1, RunMode::AgentLauncher},
      {true, false, "x_AGENT.exe", "Agent.exe", 1, RunMode::Agent},
      {true, false, "other.exe", "Agent.exe", 1, RunMode::Setup},  // agent timer, no self-delete
      {false, true, "setup.exe", "", 1, RunMode::SpanRelaunch},
      {false, true, "Y_setup.exe", "", 2, RunMode::Setup},
      {true, true, "Agent.exe", "Agent.exe", 1, RunMode::AgentLauncher},
      {false, false, "Agent.exe", "Agent.exe", 1, RunMode::Setup},  // no agent flag
  };
  for (const auto& c : cases) {
    RunModeInputs in;
    in.agentPackage = c.agent;
    in.relaunchPackage = c.relaunch;
    in.programFileName = c.file;
    in.agentFileName = c.agentFile;
    in.spanCdLvl = c.level;
    EXPECT_EQ(ChooseRunMode(in), c.mode) << c.file;
  }
}

TEST(RunMode, InstanceClassNamesTheRunningProgram) {
  EXPECT_EQ(InstanceWindowClass(false, "C:\\a\\setup.exe"), "C:\\a\\setup.exe");
  EXPECT_EQ(InstanceWindowClass(true, "C:\\a\\X_agent.v2.exe"), ".AutoUpdate.X_agent.v2");
}

