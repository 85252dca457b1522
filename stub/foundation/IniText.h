// An INI file's text taken apart the way the profile calls read it, without
// the system: so that a file is read once into a value, and what was checked
// is what is used. Section and key names compare without case; a value loses
// surrounding blanks and one pair of enclosing quotes.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;  // in file order, duplicates kept
};

// Every section in file order, duplicates kept. Lines before the first
// section, lines without "=" and lines starting with ";" are left out; a
// UTF-8 byte-order mark is skipped.
std::vector<IniSection> ParseIniText(const std::string& text);

// The first value of key in the first section of that name, as the profile
// calls find it; fallback when there is none or it is empty.
std::string IniValue(const std::vector<IniSection>& sections, const char* section, const char* key,
                     const char* fallback = "");
// The same as a number (StrToInt64Def's forms); fallback when absent or not one.
int64_t IniInt(const std::vector<IniSection>& sections, const char* section, const char* key, int64_t fallback);

// "[name]\r\nkey=value\r\n..." of the sections; a value that would lose its
// blanks or quotes on reading is quoted, so that it reads back as given.
std::string IniTextOf(const std::vector<IniSection>& sections);
