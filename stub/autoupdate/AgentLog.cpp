#include "autoupdate/AgentLog.h"

#include "foundation/Text.h"

std::string AgentLogFileName(const std::string& programPath) {
  const size_t slash = programPath.find_last_of("\\/:");
  const std::string folder = slash == std::string::npos ? "" : programPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return folder + (StartsWith("X_", stem, false) ? "" : "X_") + stem + ".log";
}

std::string AgentLogLine(const std::string& stamp, uint32_t threadId, const std::string& prefix,
                         const std::string& message) {
  return stamp + " " + PadLeft(IntToStr(threadId), 5, ' ') + prefix + message;
}
