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
