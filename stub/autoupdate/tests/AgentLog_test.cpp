/*
 * Tests the agent log helpers. The log name comes from the executable's path with its last
 * extension replaced by .log and an X_ prefix added only when missing. A log line is made of the
 * stamp, the right-aligned number, the marker and the text. Backslashes become slashes only in
 * http or https addresses, in any letter case.
 */
#include "autoupdate/AgentLog.h"

#include <gtest/gtest.h>

TEST(AgentLog, OneFileForLauncherAndCopy) {
  EXPECT_EQ(AgentLogFileName("C:\\App\\agent.exe"), "C:\\App\\X_agent.log");
  EXPECT_EQ(AgentLogFileName("C:\\App\\X_agent.exe"), "C:\\App\\X_agent.log");
  // Only an upper-case X_ counts as the existing prefix.
  EXPECT_EQ(AgentLogFileName("C:\\App\\x_agent.exe"), "C:\\App\\X_x_agent.log");  // the prefix is case-sensitive
  // A dot in the folder name is not taken as the file's extension.
  EXPECT_EQ(AgentLogFileName("C:\\App.d\\agent"), "C:\\App.d\\X_agent.log");
  EXPECT_EQ(AgentLogFileName("agent.v2.exe"), "X_agent.v2.log");
}

TEST(AgentLog, LineLayout) {
  EXPECT_EQ(AgentLogLine("09/12/26 14:30:00", 42, "   ", "=== START === C:\\a.exe"),
            "09/12/26 14:30:00    42   === START === C:\\a.exe");
  EXPECT_EQ(AgentLogLine("09/12/26 14:30:00", 1234567, " X ", ""), "09/12/26 14:30:00 1234567 X ");
}

TEST(AgentLog, WebAddressesAreLoggedWithSlashes) {
  EXPECT_EQ(LoggedSource("http://127.0.0.1:8080/files\\Update.exe"), "http://127.0.0.1:8080/files/Update.exe");
  EXPECT_EQ(LoggedSource("HTTPS://h\\a\\b"), "HTTPS://h/a/b");
  // Drive and network paths keep their backslashes.
  EXPECT_EQ(LoggedSource("C:\\site\\Update.exe"), "C:\\site\\Update.exe");
  EXPECT_EQ(LoggedSource("\\\\server\\share\\Update.exe"), "\\\\server\\share\\Update.exe");
}
