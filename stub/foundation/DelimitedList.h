// DelimitedList (class SUB, the name callers know; formerly BSUB): delimited
// lists, one 8-bit text whose first character is the delimiter and
// whose every item is closed by it ("|a|b|c|"). All operations are static and
// return new texts; nothing is changed in place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class SUB {
 public:
  using Texts = std::vector<std::string>;

  static int32_t Count(const std::string& list);
  static std::string Item(const std::string& list, int32_t index, const std::string& fallback);
  static int64_t ItemInt(const std::string& list, int32_t index, int64_t fallback);
  static int32_t IndexOf(const std::string& list, const std::string& text, bool prefixOnly, int32_t fallback);
  static bool Contains(const std::string& list, const std::string& text, bool ignoreCase, bool trim);
  static std::string Value(const std::string& list, const std::string& key, const std::string& notFound,
                           const std::string& emptyValue, bool allSpaces, bool ignoreCase);
  static std::string Keys(const std::string& list, const std::string& ignored, bool trim);
  static std::string Values(const std::string& list, const std::string& ignored, bool trim);
  static void SplitPairs(const std::string& list, std::string& keys, std::string& values);
  static std::string JoinPairs(const std::string& keys, const std::string& values, bool dropTrailingEmpty);
  static std::string Delete(const std::string& list, int32_t index);
  static std::string SetItem(const std::string& list, int32_t index, const std::string& text);
  static std::string FromArray(const Texts& texts, bool unique);
  static std::string Add(const std::string& list, const Texts& texts, bool unique);
  static std::string Reverse(const std::string& list);
  static std::string Unique(const std::string& list, const std::string& keepAll);
  static std::string TrimEmpty(const std::string& list, bool tail, bool head);
  // A text whose items use every delimiter candidate keeps NUL as its
  // delimiter; texts are sized strings, so nothing reads past their end.
  static std::string Normalize(const std::string& text, bool wrap);
  static std::string Wrap(const std::string& text);
  static std::string SetDelimiter(const std::string& list, char delimiter);
};

// "1,2,3", width 3, 4 parts -> "001.002.003.000": versions compare as texts.
std::string VersionText(const std::string& version, int width, int parts);
