// Rules of the INI operations that do not need the system.
#pragma once
#include <cstddef>
#include <string>

// Characters one read can return, and the length beyond which a read value
// is reported to the trace (it is still returned).
constexpr size_t kIniReadBufferSize = 32769;
constexpr size_t kIniSizeLimit = 10240;

// Whether a write keeps the file's structure: no argument may carry a line
// break or NUL (which would add lines, or cut the text short and still
// report success), a key no "=" and a section no "]". File, section and key
// must not be empty; an empty value is fine.
bool IniWriteAllowed(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value);
// The trace line for a value longer than kIniSizeLimit.
std::string IniSizeErrorLine(size_t length);
