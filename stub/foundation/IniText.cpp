/*
 * Parses INI text into ordered sections of key-value pairs, looks values up and writes sections
 * back. ParseIniText trims keys and values and strips one pair of matching outer quotes. IniTextOf
 * quotes the values that this trimming or unquoting would alter.
 */
#include "foundation/IniText.h"

#include <cstdint>

#include "foundation/Text.h"

namespace {

std::string Unquoted(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::vector<IniSection> ParseIniText(const std::string& textIn) {
  std::string text = textIn;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<IniSection> sections;
  size_t from = 0;
  while (from < text.size()) {
    // CR and LF each end a line, so CR LF leaves an empty line, which is skipped.
    size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(from, end - from));
    from = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // Without "]" the rest of the line becomes the name.
      sections.push_back({Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
      continue;
    }
    const size_t equals = line.find('=');
    // Pairs before the first section and lines without "=" are dropped.
    if (sections.empty() || equals == std::string::npos) continue;
    sections.back().keys.emplace_back(Trim(line.substr(0, equals)), Unquoted(Trim(line.substr(equals + 1))));
  }
  return sections;
}

std::string IniValue(const std::vector<IniSection>& sections, const char* section, const char* key,
                     const char* fallback) {
  for (const IniSection& s : sections) {
    // Only the first section with the name is searched; a later section of the same name is never
    // reached.
    if (!SameText(s.name, section)) continue;
    for (const auto& kv : s.keys)
      if (SameText(kv.first, key)) return kv.second.empty() ? fallback : kv.second;
    return fallback;
  }
  return fallback;
}

int64_t IniInt(const std::vector<IniSection>& sections, const char* section, const char* key, int64_t fallback) {
  const std::string text = IniValue(sections, section, key, "");
  return text.empty() ? fallback : StrToInt64Def(text, fallback);
}

std::string IniTextOf(const std::vector<IniSection>& sections) {
  std::string text;
  for (const IniSection& s : sections) {
    if (!text.empty()) text += "\r\n";
    text += "[" + s.name + "]\r\n";
    for (const auto& kv : s.keys) {
      const std::string& v = kv.second;
      // A value with outer spaces or matching outer quotes is wrapped in double quotes, which
      // parsing removes again after trimming.
      const bool keepsAsIs = v.empty() || (Trim(v) == v && Unquoted(v) == v);
      text += kv.first + "=" + (keepsAsIs ? v : "\"" + v + "\"") + "\r\n";
    }
  }
  return text;
}
