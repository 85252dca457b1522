#include "autoupdate/win/AgentLogWin.h"

#include <windows.h>

#include "autoupdate/AgentLog.h"
#include "foundation/Calendar.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/UtilsWin.h"

namespace {

struct AgentLogFile {
  bool on = false;
  std::string prefix;
  std::string path;
};

AgentLogFile& TheAgentLog() {
  static AgentLogFile log;
  return log;
}

}  // namespace

void StartAgentLog(const std::string& prefix) {
  AgentLogFile& log = TheAgentLog();
  log.on = true;
  log.prefix = prefix;
  log.path = AgentLogFileName(GetExeName(false));
}

bool AgentLogOn() { return TheAgentLog().on; }

void AgentLog(const std::string& message) {
  const AgentLogFile& log = TheAgentLog();
  if (!log.on) return;
  AppendTextFile(log.path, AgentLogLine(StampText(NowDateTime()), GetCurrentThreadId(), log.prefix, message), true, 0);
}
