// Command-line switches: "/name=value" (or "-name=value"); a value may hold
// spaces, loses its double quotes and ends at the next " /".
// These are the pure forms over a given tail; win/SwitchesWin reads the
// process's own command line.
#pragma once
#include <cstdint>
#include <string>

// The command line without the program name, trimmed.
std::string CommandLineTail(const std::string& commandLine, const std::string& programPath);
std::string ParamList(const std::string& tail, char switchChar, char delimiter);
std::string ParamValue(const std::string& tail, const std::string& name, const std::string& fallback);
int64_t ParamInt(const std::string& tail, const std::string& name, int64_t fallback);
bool ParamPresent(const std::string& tail, const std::string& switchText);
