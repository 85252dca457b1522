// Rules of the INI operations that do not need the system.
#pragma once
#include <cstddef>
#include <string>

// Characters one read can return, and the length beyond which a read value
// is reported to the trace (it is still returned).
constexpr size_t kIniReadBufferSize = 32769;
constexpr size_t kIniSizeLimit = 10240;
// The longest text the profile calls take: they convert every argument to a
// counted UTF-16 string of at most 65,534 bytes; longer ones fail (Wine
// crashes on them).
constexpr size_t kIniMaxTextLength = 32766;

// Whether the system sees the text as it is: no NUL (it would see a shorter
// text) and not beyond kIniMaxTextLength.
bool IniTextPassable(const std::string& text);
// Whether a read can go to the system: section and key not empty, and file,
// section and key passable. (A default that is not passable is kept back
// from the system and given when nothing was read.)
bool IniReadAllowed(const std::string& file, const std::string& section, const std::string& key);

// Whether a write keeps the file's structure: no argument may carry a line
// break or NUL (which would add lines, or cut the text short and still
// report success), a key no "=" and a section no "]", and none may exceed
// kIniMaxTextLength. File, section and key must not be empty; an empty value
// is fine.
bool IniWriteAllowed(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value);
// The trace line for a value longer than kIniSizeLimit.
std::string IniSizeErrorLine(size_t length);
