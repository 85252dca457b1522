// The agent log: a file beside the program, process-wide like the trace.
#pragma once
#include <string>

// Turns the log on for this process (when the package asks for it); prefix
// marks its lines (" X " for the X_ copy).
void StartAgentLog(const std::string& prefix);
bool AgentLogOn();
// Writes one agent-log line; does nothing unless the log was started.
void AgentLog(const std::string& message);
