/*
 * Builds the agent log's file name, formats its lines and shapes sources for logging, each as a
 * pure string transform over the Files.h and Text.h helpers.
 */
#include "autoupdate/AgentLog.h"

#include "foundation/Files.h"
#include "foundation/Text.h"

std::string AgentLogFileName(const std::string& programPath) {
  const std::string folder = PathDirectory(programPath);
  const std::string name = FileNamePart(programPath);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  // "Agent.exe" gives the stem "Agent" and so "X_Agent.log"; "X_Agent.exe" keeps its stem as it is
  // and gives the same name, so the launcher and its copy write one log.
  return folder + (StartsWith("X_", stem, Case::Sensitive) ? "" : "X_") + stem + ".log";
}

std::string AgentLogLine(const std::string& stamp, uint32_t threadId, const std::string& prefix,
                         const std::string& message) {
  return stamp + " " + PadLeft(IntToStr(threadId), 5, ' ') + prefix + message;
}

std::string LoggedSource(const std::string& source) {
  const bool web = StartsWith("http://", source, Case::Ignore) || StartsWith("https://", source, Case::Ignore);
  return web ? ReplaceChar(source, '\\', '/') : source;
}
