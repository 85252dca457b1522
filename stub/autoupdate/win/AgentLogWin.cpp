#include "autoupdate/win/AgentLogWin.h"

#include <windows.h>

#include "autoupdate/AgentLog.h"
#include "foundation/Calendar.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/ClockAndLocale.h"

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
  log.path = AgentLogFileName(GetExePath());
}

bool AgentLogOn() { return TheAgentLog().on; }

namespace {

// As the trace file: the log lies in the program folder and an elevated
// agent writes it, so a link or a second name of another file put there
// first gets nothing. A log past its bound moves aside first.
enum class Rotation { Allowed, NotAgain };

void AppendLine(const std::string& path, const std::string& line, Rotation rotation) {
  int64_t size = 0;
  HANDLE file = OpenLogFileToAppend(path, size);
  if (file == INVALID_HANDLE_VALUE) return;
  if (rotation == Rotation::Allowed && size > kAgentLogLimit) {
    CloseHandle(file);
    if (MoveFileExA(path.c_str(), (path + ".1").c_str(), MOVEFILE_REPLACE_EXISTING)) AppendLine(path, line, Rotation::NotAgain);
    return;
  }
  DWORD written = 0;
  WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

void AgentLog(const std::string& message) {
  const AgentLogFile& log = TheAgentLog();
  if (!log.on) return;
  AppendLine(log.path, AgentLogLine(StampText(NowDateTime()), GetCurrentThreadId(), log.prefix, message) + "\r\n",
             Rotation::Allowed);
}
