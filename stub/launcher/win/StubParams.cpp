/*
 * Reads the process's command line and its switches. Every getter re-reads the raw line and strips
 * the program's own path, so switch lookups see only the arguments.
 */
#include "launcher/win/StubParams.h"

#include <windows.h>

#include "launcher/Switches.h"

std::string RawCommandLine() { return GetCommandLineA(); }

std::string ProgramPath() {
  char path[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A count equal to the buffer size means the path was cut off; an empty path is returned then.
  return std::string(path, n < sizeof path ? n : 0);
}

std::string GetCommandLineTail() { return CommandLineTail(RawCommandLine(), ProgramPath()); }

std::string GetParamList(char switchChar, char delimiter) {
  return ParamList(GetCommandLineTail(), switchChar, delimiter);
}

std::string GetParam(const std::string& name, const std::string& fallback) {
  return ParamValue(GetCommandLineTail(), name, fallback);
}

int64_t GetParamInt(const std::string& name, int64_t fallback) {
  return ParamInt(GetCommandLineTail(), name, fallback);
}

bool HasParam(const std::string& switchText) { return ParamPresent(GetCommandLineTail(), switchText); }
