// Writes one agent-log line; does nothing unless the package turned the log on.
#pragma once
#include <string>

void AgentLog(const std::string& message);
