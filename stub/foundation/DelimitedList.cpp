/*
 * Parses and rebuilds delimited lists. Readers split a list with ClosedItems, or with ListItems
 * when Count must first find the list well formed. Writers join the items with NUL in Provisional,
 * and Normalized then swaps NUL for the first candidate delimiter that no item contains. IndexOf,
 * Contains and Value do not split the list; they search the raw text for a pattern wrapped in
 * delimiters.
 */
#include "foundation/DelimitedList.h"

#include "foundation/Text.h"

namespace {

const char kNul = '\0';
// Normalized tries these in this order; NUL stays only when the text holds every one of them.
const char kCandidates[] = {'|', '*', '~', '^', '!', '@', '#', '$', '&', char(0xFF)};

// Items closed by a delimiter, in order; text after the last delimiter is
// never an item.
DelimitedList::Texts ClosedItems(const std::string& list) {
  DelimitedList::Texts items;
  if (list.empty()) return items;
  const char d = list[0];
  size_t start = 1;
  for (size_t p; (p = list.find(d, start)) != std::string::npos; start = p + 1) items.push_back(list.substr(start, p - start));
  return items;
}

// Items of a well-formed list (none for a malformed one).
DelimitedList::Texts ListItems(const std::string& list) { return DelimitedList::Count(list) == 0 ? DelimitedList::Texts() : ClosedItems(list); }

std::string Provisional(const DelimitedList::Texts& items) {
  std::string text(1, kNul);
  for (const std::string& item : items) {
    text += item;
    text += kNul;
  }
  return text;
}

// The items as a list whose delimiter none of them contains: the first
// candidate absent from the text, else NUL.
std::string Normalized(const DelimitedList::Texts& items) {
  std::string t = Provisional(items);
  for (char candidate : kCandidates) {
    if (t.find(candidate) == std::string::npos) {
      t = ReplaceChar(t, kNul, candidate);
      break;
    }
  }
  // A text of one character is only the opening NUL, so an empty item list gives "" and not a lone
  // delimiter.
  return t.size() == 1 ? std::string() : t;
}

DelimitedList::Texts WithoutTrailingEmpty(DelimitedList::Texts items) {
  while (!items.empty() && items.back().empty()) items.pop_back();
  return items;
}

}  // namespace

int32_t DelimitedList::Count(const std::string& list) {
  // "|a|b|" counts 2 and "||" counts one empty item, while "|a|b" counts 0 because it is
  // malformed.
  if (list.size() < 2 || list.back() != list.front()) return 0;
  int32_t n = 0;
  for (size_t i = 1; i < list.size(); ++i) n += list[i] == list[0];
  return n;
}

std::string DelimitedList::Item(const std::string& list, int32_t index, const std::string& fallback) {
  if (list.empty() || list == std::string(1, kNul)) return fallback;
  // -1 asks for the last item; on a malformed list Count is 0, so the index stays negative and
  // gives fallback.
  if (index == -1) index = Count(list) - 1;
  if (index < 0) return fallback;
  Texts items = ClosedItems(list);
  // Empty items count as missing, so "|a||c|" at index 1 gives fallback.
  if (size_t(index) >= items.size() || items[size_t(index)].empty()) return fallback;
  return items[size_t(index)];
}

int64_t DelimitedList::ItemInt(const std::string& list, int32_t index, int64_t fallback) {
  return StrToInt64Def(Item(list, index, ""), fallback);
}

int32_t DelimitedList::IndexOf(const std::string& list, const std::string& text, int32_t fallback) {
  const std::string upperList = UpperCase(Trim(list));
  const std::string a = UpperCase(text);
  const std::string b = Trim(a);
  if (upperList.empty() || text.empty()) return fallback;
  const std::string d(1, upperList[0]);
  int p = Pos(d + a + d, upperList);
  if (p == 0) p = Pos(d + b + d, upperList);
  if (p == 0) return fallback;
  int32_t index = 0;
  // Pos is 1-based, and counting delimiters at positions 2 to p gives the index. For "|X|Y|" and
  // "y", p is 3 and one delimiter is counted, so the index is 1.
  for (int i = 2; i <= p; ++i) index += upperList[size_t(i) - 1] == d[0];
  return index;
}

bool DelimitedList::Contains(const std::string& list, const std::string& text) {
  const std::string l = Trim(list);
  const std::string t = Trim(text);
  if (l.empty() || t.empty()) return false;
  const std::string d(1, l[0]);
  return PosFrom(d + t + d, l, 1, Case::Ignore) != 0;
}

std::string DelimitedList::Value(const std::string& list, const std::string& key, const std::string& notFound,
                                 Spaces spaces) {
  if (list.size() < 3 || list.back() != list.front()) return notFound;
  const char d = list[0];
  std::string pattern = d + key;
  // A key that ends in "=" already closes the pattern, except the key "=" itself, which becomes
  // "|==".
  if (key == "=") pattern += "=";
  else if (!EndsWith("=", key, Case::Sensitive)) pattern += "=";

  std::string cleaned = list;
  if (cleaned.find(' ') != std::string::npos) {
    if (spaces == Spaces::AllRuns) {
      cleaned = ReplaceRepeated(cleaned, " =", "=");
    } else {
      // Only the first run of spaces goes. Each erase leaves "=" at p, and stepping back continues
      // while a space comes before it, so "|a  =1|" becomes "|a=1|".
      size_t p = cleaned.find(" =");
      while (p != std::string::npos) {
        cleaned.erase(p, 1);
        if (p > 0 && cleaned[p - 1] == ' ') --p;
        else break;
      }
    }
  }
  int at = PosFrom(pattern, cleaned, 1, Case::Ignore);
  if (at == 0) return notFound;
  // For "|A=1|b=2|" and key "b", at is 5 and start is 7, which gives "2".
  size_t start = size_t(at) - 1 + pattern.size();
  size_t end = cleaned.find(d, start);
  return cleaned.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string DelimitedList::JoinPairs(const std::string& keys, const std::string& values) {
  const Texts k = WithoutTrailingEmpty(ListItems(keys));
  const Texts v = WithoutTrailingEmpty(ListItems(values));
  Texts pairs;
  for (size_t i = 0; i < k.size() || i < v.size(); ++i)
    pairs.push_back((i < k.size() ? k[i] : "") + "=" + (i < v.size() ? v[i] : ""));
  return Normalized(pairs);
}

std::string DelimitedList::SetItem(const std::string& list, int32_t index, const std::string& text) {
  const std::string l = list.empty() ? "|" : list;
  int32_t n = Count(l);
  // Setting index 3 of "|a|b|" to "x" pads the list to "|a|b||x|"; a negative index replaces
  // nothing.
  if (n <= index) n = index + 1;
  Texts old = ListItems(l);
  Texts items;
  for (int32_t i = 0; i < n; ++i) items.push_back(i == index ? text : size_t(i) < old.size() ? old[size_t(i)] : "");
  const std::string built = Provisional(items);
  // The list keeps its own delimiter when no item contains it; otherwise Normalized picks one.
  if (built.find(l[0]) == std::string::npos) return ReplaceChar(built, kNul, l[0]);
  return Normalized(items);
}

std::string DelimitedList::FromArray(const Texts& texts) { return Normalized(texts); }

std::string VersionText(const std::string& version, int width, int parts) {
  // Commas count as dots and other non-digits are dropped. Enclose with '.' makes a list that
  // ItemInt can index, and missing parts read as 0.
  const std::string list = Enclose(KeepChars(ReplaceChar(version, ',', '.'), "0123456789.", ""), '.');
  std::string text;
  for (int i = 0; i < parts; ++i) text += IntToZeroPadded(DelimitedList::ItemInt(list, i, 0), width) + ".";
  return StripChar(text, '.', StripWhen::Always, StripCount::Runs);
}
