// The agent log: one line per event of the update agent, shared by the agent
// launcher and its X_ copy.
#pragma once
#include <cstdint>
#include <string>

// The program's folder + "X_" (unless the name already starts with it,
// case-sensitively) + the name with its extension replaced by ".log".
std::string AgentLogFileName(const std::string& programPath);
// stamp, a space, the thread id right-aligned to 5, the prefix, the message.
std::string AgentLogLine(const std::string& stamp, uint32_t threadId, const std::string& prefix,
                         const std::string& message);

// The agent log is kept to about this size: the older part goes to
// "<log>.1" (replacing the one before), so two parts at most remain.
constexpr int64_t kAgentLogLimit = 1 << 20;
// A web address with its "\\" turned to "/" (a folder path as it is): the
// log shows the address that was asked.
std::string LoggedSource(const std::string& source);
