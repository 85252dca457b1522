/*
 * Binds the pure switch parsers to this process. Each call rereads the command line, takes the
 * tail after the program's own path through CommandLineTail, and hands it to the parser, so no
 * switch value is cached.
 */
#include "foundation/win/SwitchesWin.h"

#include <windows.h>

#include "foundation/Switches.h"
#include "foundation/win/SystemEnvironment.h"

std::string RawCommandLine() { return GetCommandLineA(); }

std::string GetCommandLineTail() { return CommandLineTail(RawCommandLine(), GetExePath()); }

// switchChar and delimiter pass through to ParamList unchanged.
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
