/*
 * Checks INI arguments before they reach the profile calls, and builds the trace line for an
 * oversize value.
 */
#include "foundation/IniFiles.h"

#include "foundation/Text.h"

namespace {

bool HasAny(const std::string& text, const char* set, size_t setLength) {
  // The set length is passed explicitly so that a set holding NUL is searched for NUL as well.
  return text.find_first_of(set, 0, setLength) != std::string::npos;
}

bool TooLong(const std::string& text) { return text.size() > kIniMaxTextLength; }

}  // namespace

bool IniTextPassable(const std::string& text) { return !TooLong(text) && text.find('\0') == std::string::npos; }

bool IniReadAllowed(const std::string& file, const std::string& section, const std::string& key) {
  return !section.empty() && !key.empty() && IniTextPassable(file) && IniTextPassable(section) &&
         IniTextPassable(key);
}

bool IniWriteAllowed(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value) {
  static const char kLineBreaks[] = {'\r', '\n', '\0'};
  if (file.empty() || section.empty() || key.empty()) return false;
  // kLineBreaks + 2 with length 1 is NUL alone, so the file name is checked for NUL but not for CR
  // or LF.
  if (HasAny(file, kLineBreaks + 2, 1) || TooLong(file)) return false;
  for (const std::string* text : {&section, &key, &value})
    if (HasAny(*text, kLineBreaks, 3) || TooLong(*text)) return false;
  return key.find('=') == std::string::npos && section.find(']') == std::string::npos;
}

std::string IniSizeErrorLine(size_t length) { return "ReadIniString SizeError=" + IntToStr(int64_t(length)); }
