/*
 * Checks that AgentUserAgent builds one header value: a negative version shows as 0, an empty name
 * drops the parentheses, and parentheses, CR, LF, backslashes and non-ASCII bytes become
 * underscores.
 */
#include "net/UserAgent.h"

#include <gtest/gtest.h>

TEST(AgentUserAgent, NamesProductAndVersionAsOneHeaderValue) {
  const struct {
    int64_t version;
    std::string name;
    const char* expected;
  } cases[] = {
      {7, "Tool", "Brelok-Agent/7 (Tool)"},
      {0, "", "Brelok-Agent/0"},
      {-1, "My App 2", "Brelok-Agent/0 (My App 2)"},
      // Nothing that would end the comment, the line or the header.
      {3, "A (beta)\r\nX-Evil: 1", "Brelok-Agent/3 (A _beta___X-Evil: 1)"},
      {3, "Caf\xe9\\", "Brelok-Agent/3 (Caf__)"},
      {3, std::string(100, 'n'), nullptr},
  };
  for (const auto& c : cases) {
    const std::string agent = AgentUserAgent(c.version, c.name);
    if (c.expected) EXPECT_EQ(agent, c.expected);
    // The 100-character name has no fixed expected text, but it must still be cut short enough to
    // fit this bound.
    EXPECT_LE(agent.size(), 64u + 30u);
    EXPECT_EQ(agent.find_first_of("\r\n"), std::string::npos);
  }
}
