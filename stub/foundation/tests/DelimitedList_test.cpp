/*
 * Tests lists whose first character is their delimiter and which are well-formed only when the
 * last character is the same delimiter. Items are indexed from 0, and -1 means the last item.
 * Lookups trim the search text and ignore case. Builders pick "|" unless an item contains it, then
 * the next free candidate. The last test checks that VersionText zero-pads dotted parts so that
 * they compare as texts.
 */
#include "foundation/DelimitedList.h"

#include <gtest/gtest.h>

TEST(DelimitedList, CountsOnlyItemsOfWellFormedLists) {
  const struct { const char* list; int count; } cases[] = {
      {"", 0}, {"|", 0}, {"|a", 0}, {"||", 1}, {"|a|b|c|", 3}, {"|a|b", 0}, {"*a|b*", 1}};
  for (const auto& c : cases) EXPECT_EQ(DelimitedList::Count(c.list), c.count) << c.list;
}

TEST(DelimitedList, ItemTakesOnlyClosedNonEmptyItems) {
  // Item 1 of "|a||c|" is empty, so the fallback comes back.
  EXPECT_EQ(DelimitedList::Item("|a||c|", 1, "x"), "x");
  EXPECT_EQ(DelimitedList::Item("|a||c|", -1, "x"), "c");
  // Even in an unclosed list, "a" is closed by the second "|" and is returned; "b" is not closed.
  EXPECT_EQ(DelimitedList::Item("|a|b", 0, "x"), "a");
  EXPECT_EQ(DelimitedList::Item("|a|b", 1, "x"), "x");
  EXPECT_EQ(DelimitedList::Item("|a|b", -1, "x"), "x");  // not well-formed: no last item
  // A lone NUL is a list with no items.
  EXPECT_EQ(DelimitedList::Item(std::string(1, '\0'), 0, "x"), "x");
  EXPECT_EQ(DelimitedList::Item("|a|", 7, "x"), "x");
  EXPECT_EQ(DelimitedList::Item("|a|", -5, "x"), "x");
  EXPECT_EQ(DelimitedList::ItemInt("|12|x|-7|", 0, 99), 12);
  // "x" is no number, so ItemInt gives the default.
  EXPECT_EQ(DelimitedList::ItemInt("|12|x|-7|", 1, 99), 99);
  EXPECT_EQ(DelimitedList::ItemInt("|12|x|-7|", 2, 99), -7);
}

TEST(DelimitedList, IndexOfMatchesWholeItemsCaseInsensitively) {
  EXPECT_EQ(DelimitedList::IndexOf("|alpha|Beta|gamma|", "beta", -1), 1);
  EXPECT_EQ(DelimitedList::IndexOf("|alpha|Beta|gamma|", " gamma ", -1), 2);  // trimmed search text
  // Only whole items match, so "bet" finds nothing.
  EXPECT_EQ(DelimitedList::IndexOf("|alpha|Beta|gamma|", "bet", -1), -1);
  EXPECT_EQ(DelimitedList::IndexOf("", "a", -1), -1);
  EXPECT_EQ(DelimitedList::IndexOf("|a|", "", -1), -1);
}

TEST(DelimitedList, ContainsWholeTrimmedItemsInAnyCase) {
  const struct { const char* list; const char* text; bool found; } cases[] = {
      {"|a|B|", "b", true}, {"  |a|b| ", " b ", true}, {"|ab|", "a", false},
      {"|a|b|", "", false}, {"", "a", false},          {"*a|b*", "a|b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(DelimitedList::Contains(c.list, c.text), c.found) << c.list << " " << c.text;
}

TEST(DelimitedList, ValueFindsKeysAndCleansSpacesBeforeEquals) {
  const std::string list = "|Name = Joe|Age=3|";
  // The key is matched without case, with the spaces before "=" removed. The value keeps its
  // leading space.
  EXPECT_EQ(DelimitedList::Value(list, "name", "?", DelimitedList::Spaces::AllRuns), " Joe");
  EXPECT_EQ(DelimitedList::Value(list, "Agex", "?", DelimitedList::Spaces::AllRuns), "?");
  EXPECT_EQ(DelimitedList::Value(list, "age", "?", DelimitedList::Spaces::AllRuns), "3");
  EXPECT_EQ(DelimitedList::Value("|Age=|", "Age", "?", DelimitedList::Spaces::AllRuns), "");
  EXPECT_EQ(DelimitedList::Value("| key=1|", "key", "?", DelimitedList::Spaces::AllRuns), "?");  // keys are not trimmed
  // A search key ending in "=" still finds the key "a".
  EXPECT_EQ(DelimitedList::Value("|a=1|", "a=", "?", DelimitedList::Spaces::AllRuns), "1");
  EXPECT_EQ(DelimitedList::Value("|==x|", "=", "?", DelimitedList::Spaces::AllRuns), "x");
  EXPECT_EQ(DelimitedList::Value("|a", "a", "?", DelimitedList::Spaces::AllRuns), "?");
  // Without all-spaces only the first " =" run goes.
  EXPECT_EQ(DelimitedList::Value("|a  =1|b =2|", "b", "?", DelimitedList::Spaces::FirstRun), "?");
  EXPECT_EQ(DelimitedList::Value("|a  =1|b =2|", "a", "?", DelimitedList::Spaces::FirstRun), "1");
  EXPECT_EQ(DelimitedList::Value("|a  =1|b =2|", "b", "?", DelimitedList::Spaces::AllRuns), "2");
}

TEST(DelimitedList, JoinPairsLeavesOutTrailingEmptyItems) {
  // Pairs are joined by position. A missing value leaves "b=", and the trailing "|" items count as
  // absent.
  EXPECT_EQ(DelimitedList::JoinPairs("|a|b|", "|1|"), "|a=1|b=|");
  EXPECT_EQ(DelimitedList::JoinPairs("|a|b||", "|1|||"), "|a=1|b=|");
  // A value with no key gives "=y".
  EXPECT_EQ(DelimitedList::JoinPairs("|a|", "|x|y|"), "|a=x|=y|");
  EXPECT_EQ(DelimitedList::JoinPairs("|a||b|", "|1|"), "|a=1|=|b=|");  // only trailing ones go
  // When every item on both sides is empty, the result is an empty text.
  EXPECT_EQ(DelimitedList::JoinPairs("|||", "|"), "");
  EXPECT_EQ(DelimitedList::JoinPairs("|a|", "|x|y"), "|a=|");  // a malformed list has no items
}

TEST(DelimitedList, SetItem) {
  // An empty list is padded with empty items up to the index.
  EXPECT_EQ(DelimitedList::SetItem("", 2, "x"), "|||x|");
  EXPECT_EQ(DelimitedList::SetItem("|a|b|", 0, "z"), "|z|b|");
  EXPECT_EQ(DelimitedList::SetItem("|a|b|", 1, "x|y"), "*a*x|y*");  // item holds the delimiter: new one chosen
  EXPECT_EQ(DelimitedList::SetItem("*a*", 1, "b"), "*a*b*");        // the list keeps its own delimiter
}

TEST(DelimitedList, BuildingChoosesADelimiterNoItemContains) {
  EXPECT_EQ(DelimitedList::FromArray({"a", "b"}), "|a|b|");
  // "*" replaces "|" because the item "b|c" holds the pipe.
  EXPECT_EQ(DelimitedList::FromArray({"a", "b|c"}), "*a*b|c*");
  EXPECT_EQ(DelimitedList::FromArray({}), "");
  // Every candidate taken: the list keeps NUL as its delimiter and stays readable.
  std::string hard = DelimitedList::FromArray({"|*~^!@#$&\xFF"});
  // The result is 12 bytes: NUL, the ten characters, NUL.
  EXPECT_EQ(hard, std::string("\0|*~^!@#$&\xFF\0", 12));
  EXPECT_EQ(DelimitedList::Count(hard), 1);
  EXPECT_EQ(DelimitedList::Item(hard, 0, "?"), "|*~^!@#$&\xFF");
}

TEST(VersionText, VersionTextsCompareAsTexts) {
  EXPECT_EQ(VersionText("1,2,3", 3, 4), "001.002.003.000");
  EXPECT_EQ(VersionText("1.2.3.4", 1, 4), "1.2.3.4");
  // Text that is not a digit is ignored, so "v1.20 beta" yields parts 1 and 20.
  EXPECT_EQ(VersionText("v1.20 beta", 3, 2), "001.020");
  EXPECT_EQ(VersionText("1..3", 2, 3), "01.00.03");
  // A part too large for 64 bits counts as 0.
  EXPECT_EQ(VersionText("99999999999999999999.1", 2, 2), "00.01");
  EXPECT_EQ(VersionText("", 2, 2), "00.00");
  EXPECT_EQ(VersionText("1.2", 3, 0), "");
  // Zero padding makes "1.9" sort before "1.10".
  EXPECT_LT(VersionText("1.9", 4, 4), VersionText("1.10", 4, 4));
}
