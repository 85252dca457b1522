/*
 * Appends one stamped line, with the thread id and the agent's prefix, to the agent log while
 * logging is on.
 */
#include "launcher/win/AgentLogWin.h"

#include <windows.h>

#include "foundation/win/FilesWin.h"
#include "foundation/win/UtilsWin.h"
#include "foundation/win/Win64.h"
#include "launcher/AgentLog.h"
#include "launcher/AgentState.h"

void AgentLog(const std::string& message) {
  if (!Agent().agentLogOn) return;
  // The path is worked out once, at the first call made while logging is on, and kept for the rest
  // of the process.
  static const std::string path = AgentLogFileName(GetExeName(false));
  const std::string line = AgentLogLine(StampText(NowDateTime()), GetCurrentThreadId(), Agent().agentLogPrefix, message);
  AppendTextFile(path, line, true, 0);
}
