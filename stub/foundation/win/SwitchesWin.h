// The process's own command-line switches (the pure forms are in
// foundation/Switches).
#pragma once
#include <cstdint>
#include <string>

std::string RawCommandLine();
std::string GetCommandLineTail();
std::string GetParamList(char switchChar, char delimiter);
std::string GetParam(const std::string& name, const std::string& fallback);
int64_t GetParamInt(const std::string& name, int64_t fallback);
bool HasParam(const std::string& switchText);
