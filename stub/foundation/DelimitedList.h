// DelimitedList (formerly BSUB): delimited
// lists, one 8-bit text whose first character is the delimiter and
// whose every item is closed by it ("|a|b|c|"). All operations are static and
// return new texts; nothing is changed in place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class DelimitedList {
 public:
  using Texts = std::vector<std::string>;

  static int32_t Count(const std::string& list);
  static std::string Item(const std::string& list, int32_t index, const std::string& fallback);
  static int64_t ItemInt(const std::string& list, int32_t index, int64_t fallback);
  // The index of the first item equal to text (as given or trimmed, in any
  // case), or fallback.
  static int32_t IndexOf(const std::string& list, const std::string& text, int32_t fallback);
  // Whether an item equals text (both trimmed, any case).
  static bool Contains(const std::string& list, const std::string& text);
  // Which runs of spaces before "=" Value drops.
  enum class Spaces { FirstRun, AllRuns };
  // The value of the first "key=value" item (key in any case; spaces before
  // "=" dropped as asked), "" when the value is empty.
  static std::string Value(const std::string& list, const std::string& key, const std::string& notFound, Spaces spaces);
  // "|a|b|" and "|1|" -> "|a=1|b=|": pairs by index, trailing empty items of
  // either list left out.
  static std::string JoinPairs(const std::string& keys, const std::string& values);
  static std::string SetItem(const std::string& list, int32_t index, const std::string& text);
  // A list of the texts, with a delimiter none of them contains (NUL when
  // each candidate is taken; texts are sized strings, so nothing reads past
  // their end).
  static std::string FromArray(const Texts& texts);
};

// "1,2,3", width 3, 4 parts -> "001.002.003.000": versions compare as texts.
std::string VersionText(const std::string& version, int width, int parts);
