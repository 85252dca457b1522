/*
 * Checks the order in which ChooseRunMode picks a mode and when the span switches count. Also
 * checks which parts of the path the instance class and the object name depend on.
 */
#include "launcher/RunMode.h"

#include <gtest/gtest.h>

// The agent-launcher row that also has the relaunch flag shows the agent checks come before the
// relaunch check. "agent.exe " and "x_AGENT.exe" show names compare trimmed and in any letter
// case.
TEST(RunMode, FirstMatchingModeWins) {
  const struct {
    bool agent, relaunch;
    const char* file;
    const char* agentFile;
    long long level;
    bool place;  // a Y_ copy in an extraction folder
    RunMode mode;
    bool spanSwitches;  // the span switches count
  } cases[] = {
      {false, false, "setup.exe", "", 1, false, RunMode::Setup, false},
      {true, false, "Agent.exe", "agent.exe ", 1, false, RunMode::AgentLauncher, false},
      {true, false, "x_AGENT.exe", "Agent.exe", 1, false, RunMode::Agent, false},
      {true, false, "other.exe", "Agent.exe", 1, false, RunMode::Setup, false},  // agent timer, no self-delete
      {false, true, "setup.exe", "", 1, false, RunMode::SpanRelaunch, false},
      {false, true, "Y_setup.exe", "", 2, true, RunMode::Setup, true},
      {true, true, "Agent.exe", "Agent.exe", 1, false, RunMode::AgentLauncher, false},
      {false, false, "Agent.exe", "Agent.exe", 1, false, RunMode::Setup, false},  // no agent flag
      // The span switches given to any other start change nothing.
      {false, true, "setup.exe", "", 2, false, RunMode::SpanRelaunch, false},
      {false, false, "setup.exe", "", 2, false, RunMode::Setup, false},
      {false, false, "Y_setup.exe", "", 2, false, RunMode::Setup, false},
  };
  // A relaunch package started with level 2 in a Y_ copy place is the relaunched copy and runs as
  // setup; level 2 without that place still relaunches.
  for (const auto& c : cases) {
    RunModeInputs in;
    in.agentPackage = c.agent;
    in.relaunchPackage = c.relaunch;
    in.programFileName = c.file;
    in.agentFileName = c.agentFile;
    in.spanCdLvl = c.level;
    in.spanCopyPlace = c.place;
    EXPECT_EQ(ChooseRunMode(in), c.mode) << c.file << " " << c.level;
    EXPECT_EQ(IsSpanRelaunch(in), c.spanSwitches) << c.file << " " << c.level;
  }
}

TEST(RunMode, InstanceClassNamesTheRunningProgram) {
  EXPECT_EQ(InstanceWindowClass(false, "C:\\a\\setup.exe"), "C:\\a\\setup.exe");
  // Only the last extension is dropped, so the dotted name keeps ".v2", and the folder plays no
  // part.
  EXPECT_EQ(InstanceWindowClass(true, "C:\\a\\X_agent.v2.exe"), ".AutoUpdate.X_agent.v2");
}

TEST(RunMode, AgentMutexNameIsOnePerInstallation) {
  const std::string name = AgentMutexName("C:\\Program Files\\App\\X_agent.exe");
  EXPECT_EQ(name.find("Brelok.Agent."), 0u);
  EXPECT_EQ(name.find('\\'), std::string::npos);  // the place (a namespace) is the mutex's to add
  // Letter case leaves the name unchanged, while a different folder or file name each changes it.
  EXPECT_EQ(name, AgentMutexName("c:\\program files\\app\\x_AGENT.exe"));
  EXPECT_NE(name, AgentMutexName("C:\\Program Files\\Other\\X_agent.exe"));
  EXPECT_NE(name, AgentMutexName("C:\\Program Files\\App\\X_agent2.exe"));
}

