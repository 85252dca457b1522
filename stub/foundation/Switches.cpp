/*
 * Parses slash- or dash-style switches out of a command line. CommandLineTail cuts the program's
 * own name or path off the front, and every other function here works only on that tail. ParamList
 * turns the tail into a delimited list, with each " /" (or " -") starting a new item and double
 * quotes dropped. ParamValue and ParamInt look a name up in that list, while ParamPresent searches
 * the raw tail for a bare switch.
 */
#include "foundation/Switches.h"

#include "foundation/DelimitedList.h"
#include "foundation/Files.h"
#include "foundation/Text.h"

namespace {

// A lone leftover character (the partner of a closing quote, say) is no tail.
std::string DropSingleCharacter(const std::string& rest) { return Trim(rest).size() == 1 ? std::string() : rest; }

const char kParamDelimiter = '\x01';

}  // namespace

std::string CommandLineTail(const std::string& commandLine, const std::string& programPath) {
  const std::string name = FileNamePart(programPath);
  std::string tail = commandLine;
  // A quoted program name is tried first. PosText is 1-based and ignores case, so p + name.size()
  // is the index just past the name's closing quote. With name app.exe, "\"C:\\Tools\\app.exe\"
  // /x=1" leaves " /x=1", which is trimmed to "/x=1".
  if (int p = PosText(name + "\"", commandLine)) {
    tail = DropSingleCharacter(commandLine.substr(size_t(p) + name.size()));
  } else if (int q = PosText(name, commandLine)) {
    // For an unquoted name, q - 1 + name.size() is the index just past the name. If neither form
    // of the name is found, the whole program path is cut out wherever it occurs.
    tail = DropSingleCharacter(commandLine.substr(size_t(q) - 1 + name.size()));
  } else if (int r = PosText(programPath, commandLine)) {
    tail.erase(size_t(r) - 1, programPath.size());
  }
  return Trim(tail);
}

std::string ParamList(const std::string& tail, char switchChar, char delimiter) {
  std::string text = KeepChars(" " + tail, "", "\"");
  // With first and last both 0, ReplaceText replaces every occurrence. For example, /a=1 /b="x y"
  // becomes " /a=1 /b=x y", each " /" then becomes the delimiter, and the return wraps the text in
  // one more delimiter at each end.
  text = ReplaceText(text, std::string(" ") + switchChar, std::string(1, delimiter), 0, 0);
  return delimiter + text + delimiter;
}

std::string ParamValue(const std::string& tail, const std::string& name, const std::string& fallback) {
  std::string key = Trim(name);
  if (key.empty()) return fallback;
  const char switchChar = key[0] == '-' ? '-' : '/';
  // Every switch character is removed from the name, so "/size" and "size" look up the same key.
  key = KeepChars(key, "", std::string(1, switchChar));
  const std::string list = ParamList(tail, switchChar, kParamDelimiter);
  return Trim(DelimitedList::Value(list, key, fallback, DelimitedList::Spaces::AllRuns));
}

int64_t ParamInt(const std::string& tail, const std::string& name, int64_t fallback) {
  // A missing or empty value reaches StrToInt64Def as "" and so yields the fallback.
  return StrToInt64Def(ParamValue(tail, name, ""), fallback);
}

bool ParamPresent(const std::string& tail, const std::string& switchText) {
  // Adding a trailing space to both texts makes the match end at a word boundary, ignoring case.
  // "/q" is found in "/q /x" but not in "/quiet" or "/q=1".
  return PosText(Trim(switchText) + " ", tail + " ") != 0;
}
