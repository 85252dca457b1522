#include "autoupdate/win/AgentLogWin.h"

#include <windows.h>

#include "autoupdate/AgentLog.h"
#include "autoupdate/AgentState.h"
#include "foundation/Calendar.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/UtilsWin.h"

void AgentLog(const std::string& message) {
  if (!Agent().agentLogOn) return;
  static const std::string path = AgentLogFileName(GetExeName(false));
  const std::string line = AgentLogLine(StampText(NowDateTime()), GetCurrentThreadId(), Agent().agentLogPrefix, message);
  AppendTextFile(path, line, true, 0);
}
