#include "foundation/DelimitedList.h"

#include "foundation/Text.h"

namespace {

const char kNul = '\0';
const char kCandidates[] = {'|', '*', '~', '^', '!', '@', '#', '$', '&', char(0xFF)};

// Items closed by a delimiter, in order; text after the last delimiter is
// never an item.
SUB::Texts ClosedItems(const std::string& list) {
  SUB::Texts items;
  if (list.empty()) return items;
  const char d = list[0];
  size_t start = 1;
  for (size_t p; (p = list.find(d, start)) != std::string::npos; start = p + 1) items.push_back(list.substr(start, p - start));
  return items;
}

// Items of a well-formed list (none for a malformed one).
SUB::Texts ListItems(const std::string& list) { return SUB::Count(list) == 0 ? SUB::Texts() : ClosedItems(list); }

std::string Provisional(const SUB::Texts& items) {
  std::string text(1, kNul);
  for (const std::string& item : items) {
    text += item;
    text += kNul;
  }
  return text;
}

std::string Joined(const SUB::Texts& items, char d) { return ReplaceChar(Provisional(items), kNul, d); }

std::string PairPart(const std::string& item, bool key, bool trim) {
  size_t eq = item.find('=');
  std::string part;
  if (eq != std::string::npos) part = key ? item.substr(0, eq) : item.substr(eq + 1);
  return trim ? Trim(part) : part;
}

std::string PairParts(const std::string& list, bool key, bool trim) {
  SUB::Texts parts;
  for (const std::string& item : ListItems(list)) parts.push_back(PairPart(item, key, trim));
  return SUB::Normalize(Provisional(parts), false);
}

}  // namespace

int32_t SUB::Count(const std::string& list) {
  if (list.size() < 2 || list.back() != list.front()) return 0;
  int32_t n = 0;
  for (size_t i = 1; i < list.size(); ++i) n += list[i] == list[0];
  return n;
}

std::string SUB::Item(const std::string& list, int32_t index, const std::string& fallback) {
  if (list.empty() || list == std::string(1, kNul)) return fallback;
  if (index == -1) index = Count(list) - 1;
  if (index < 0) return fallback;
  Texts items = ClosedItems(list);
  if (size_t(index) >= items.size() || items[size_t(index)].empty()) return fallback;
  return items[size_t(index)];
}

int64_t SUB::ItemInt(const std::string& list, int32_t index, int64_t fallback) {
  return StrToInt64Def(Item(list, index, ""), fallback);
}

int32_t SUB::IndexOf(const std::string& list, const std::string& text, bool prefixOnly, int32_t fallback) {
  const std::string upperList = UpperCase(Trim(list));
  const std::string a = UpperCase(text);
  const std::string b = Trim(a);
  if (upperList.empty() || text.empty()) return fallback;
  const std::string d(1, upperList[0]);
  const std::string close = prefixOnly ? "" : d;
  int p = Pos(d + a + close, upperList);
  if (p == 0) p = Pos(d + b + close, upperList);
  if (p == 0) return fallback;
  int32_t index = 0;
  for (int i = 2; i <= p; ++i) index += upperList[size_t(i) - 1] == d[0];
  return index;
}

bool SUB::Contains(const std::string& list, const std::string& text, bool ignoreCase, bool trim) {
  const std::string l = trim ? Trim(list) : list;
  const std::string t = trim ? Trim(text) : text;
  if (l.empty() || t.empty()) return false;
  const std::string d(1, l[0]);
  return PosFrom(d + t + d, l, 1, ignoreCase) != 0;
}

std::string SUB::Value(const std::string& list, const std::string& key, const std::string& notFound,
                       const std::string& emptyValue, bool allSpaces, bool ignoreCase) {
  if (list.size() < 3 || list.back() != list.front()) return notFound;
  const char d = list[0];
  std::string pattern = d + key;
  if (key == "=") pattern += "=";
  else if (!EndsWith("=", key, false)) pattern += "=";

  std::string cleaned = list;
  if (cleaned.find(' ') != std::string::npos) {
    if (allSpaces) {
      cleaned = ReplaceRepeated(cleaned, " =", "=");
    } else {
      size_t p = cleaned.find(" =");
      while (p != std::string::npos) {
        cleaned.erase(p, 1);
        if (p > 0 && cleaned[p - 1] == ' ') --p;
        else break;
      }
    }
  }
  int at = PosFrom(pattern, cleaned, 1, ignoreCase);
  if (at == 0) return notFound;
  size_t start = size_t(at) - 1 + pattern.size();
  size_t end = cleaned.find(d, start);
  std::string value = cleaned.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return value.empty() ? emptyValue : value;
}

std::string SUB::Keys(const std::string& list, const std::string&, bool trim) { return PairParts(list, true, trim); }

std::string SUB::Values(const std::string& list, const std::string&, bool trim) { return PairParts(list, false, trim); }

void SUB::SplitPairs(const std::string& list, std::string& keys, std::string& values) {
  keys = Keys(list, "=", false);
  values = Values(list, "=", false);
}

std::string SUB::JoinPairs(const std::string& keys, const std::string& values, bool dropTrailingEmpty) {
  Texts k = ListItems(dropTrailingEmpty ? TrimEmpty(keys, true, false) : keys);
  Texts v = ListItems(dropTrailingEmpty ? TrimEmpty(values, true, false) : values);
  Texts pairs;
  for (size_t i = 0; i < k.size() || i < v.size(); ++i)
    pairs.push_back((i < k.size() ? k[i] : "") + "=" + (i < v.size() ? v[i] : ""));
  return Normalize(Provisional(pairs), false);
}

std::string SUB::Delete(const std::string& list, int32_t index) {
  if (list.empty() || index >= Count(list)) return list;
  Texts kept;
  Texts items = ClosedItems(list);
  for (size_t i = 0; i < items.size(); ++i)
    if (int64_t(i) != index) kept.push_back(items[i]);
  return Joined(kept, list[0]);
}

std::string SUB::SetItem(const std::string& list, int32_t index, const std::string& text) {
  const std::string l = list.empty() ? "|" : list;
  int32_t n = Count(l);
  if (n <= index) n = index + 1;
  Texts old = ListItems(l);
  Texts items;
  for (int32_t i = 0; i < n; ++i) items.push_back(i == index ? text : size_t(i) < old.size() ? old[size_t(i)] : "");
  std::string built = Provisional(items);
  if (built.find(l[0]) == std::string::npos) return ReplaceChar(built, kNul, l[0]);
  return Normalize(built, false);
}

std::string SUB::FromArray(const Texts& texts, bool unique) {
  std::string list = Normalize(Provisional(texts), false);
  return unique ? Unique(list, "") : list;
}

std::string SUB::Add(const std::string& list, const Texts& texts, bool unique) {
  std::string result;
  if (list.empty()) {
    result = FromArray(texts, false);
  } else {
    const char d = list[0];
    std::string tail = Provisional(texts).substr(1);
    if (tail.find(d) != std::string::npos) result = Normalize(ReplaceChar(list, d, kNul) + tail, false);
    else result = list + ReplaceChar(tail, kNul, d);
  }
  return unique ? Unique(result, "") : result;
}

std::string SUB::Reverse(const std::string& list) {
  if (list.empty()) return list;
  Texts items = ListItems(list);
  return Joined(Texts(items.rbegin(), items.rend()), list[0]);
}

std::string SUB::Unique(const std::string& list, const std::string& keepAll) {
  if (list.empty()) return list;
  std::string result;
  for (const std::string& item : ListItems(list)) {
    if (item.empty()) continue;
    if (!Contains(result, item, true, true) || Contains(keepAll, item, true, true)) result = Add(result, {item}, false);
  }
  return SetDelimiter(result, list[0]);
}

std::string SUB::TrimEmpty(const std::string& list, bool tail, bool head) {
  std::string result = list;
  while (tail && Count(result) > 0 && ListItems(result).back().empty()) result = Delete(result, Count(result) - 1);
  while (head && Count(result) > 0 && ListItems(result).front().empty()) result = Delete(result, 0);
  return result.size() == 1 ? std::string() : result;
}

std::string SUB::Normalize(const std::string& text, bool wrap) {
  if (text.empty()) return text;
  std::string t = wrap ? kNul + text + kNul : text;
  if (t.find(kNul) == std::string::npos) t = ReplaceChar(t, t[0], kNul);
  for (char candidate : kCandidates) {
    if (t.find(candidate) == std::string::npos) {
      t = ReplaceChar(t, kNul, candidate);
      break;
    }
  }
  return t.size() == 1 ? std::string() : t;
}

std::string SUB::Wrap(const std::string& text) { return Normalize(text, true); }

std::string SUB::SetDelimiter(const std::string& list, char delimiter) {
  return list.empty() ? list : ReplaceChar(list, list[0], delimiter);
}

std::string VersionText(const std::string& version, int width, int parts) {
  const std::string list = Enclose(KeepChars(ReplaceChar(version, ',', '.'), "0123456789.", ""), '.', false);
  std::string text;
  for (int i = 0; i < parts; ++i) text += IntToZeroPadded(SUB::ItemInt(list, i, 0), width) + ".";
  return StripChar(text, '.', true, false);
}
