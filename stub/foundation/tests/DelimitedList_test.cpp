#include "foundation/DelimitedList.h"

#include <gtest/gtest.h>

TEST(SUB, CountsOnlyItemsOfWellFormedLists) {
  const struct { const char* list; int count; } cases[] = {
      {"", 0}, {"|", 0}, {"|a", 0}, {"||", 1}, {"|a|b|c|", 3}, {"|a|b", 0}, {"*a|b*", 1}};
  for (const auto& c : cases) EXPECT_EQ(SUB::Count(c.list), c.count) << c.list;
}

TEST(SUB, ItemTakesOnlyClosedNonEmptyItems) {
  EXPECT_EQ(SUB::Item("|a||c|", 1, "x"), "x");
  EXPECT_EQ(SUB::Item("|a||c|", -1, "x"), "c");
  EXPECT_EQ(SUB::Item("|a|b", 0, "x"), "a");
  EXPECT_EQ(SUB::Item("|a|b", 1, "x"), "x");
  EXPECT_EQ(SUB::Item("|a|b", -1, "x"), "x");  // not well-formed: no last item
  EXPECT_EQ(SUB::Item(std::string(1, '\0'), 0, "x"), "x");
  EXPECT_EQ(SUB::Item("|a|", 7, "x"), "x");
  EXPECT_EQ(SUB::Item("|a|", -5, "x"), "x");
  EXPECT_EQ(SUB::ItemInt("|12|x|-7|", 0, 99), 12);
  EXPECT_EQ(SUB::ItemInt("|12|x|-7|", 1, 99), 99);
  EXPECT_EQ(SUB::ItemInt("|12|x|-7|", 2, 99), -7);
}

TEST(SUB, IndexOfMatchesWholeItemsCaseInsensitively) {
  EXPECT_EQ(SUB::IndexOf("|alpha|Beta|gamma|", "beta", -1), 1);
  EXPECT_EQ(SUB::IndexOf("|alpha|Beta|gamma|", " gamma ", -1), 2);  // trimmed search text
  EXPECT_EQ(SUB::IndexOf("|alpha|Beta|gamma|", "bet", -1), -1);
  EXPECT_EQ(SUB::IndexOf("", "a", -1), -1);
  EXPECT_EQ(SUB::IndexOf("|a|", "", -1), -1);
}

TEST(SUB, ContainsWholeTrimmedItemsInAnyCase) {
  const struct { const char* list; const char* text; bool found; } cases[] = {
      {"|a|B|", "b", true}, {"  |a|b| ", " b ", true}, {"|ab|", "a", false},
      {"|a|b|", "", false}, {"", "a", false},          {"*a|b*", "a|b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::Contains(c.list, c.text), c.found) << c.list << " " << c.text;
}

TEST(SUB, ValueFindsKeysAndCleansSpacesBeforeEquals) {
  const std::string list = "|Name = Joe|Age=3|";
  EXPECT_EQ(SUB::Value(list, "name", "?", true), " Joe");
  EXPECT_EQ(SUB::Value(list, "Agex", "?", true), "?");
  EXPECT_EQ(SUB::Value(list, "age", "?", true), "3");
  EXPECT_EQ(SUB::Value("|Age=|", "Age", "?", true), "");
  EXPECT_EQ(SUB::Value("| key=1|", "key", "?", true), "?");  // keys are not trimmed
  EXPECT_EQ(SUB::Value("|a=1|", "a=", "?", true), "1");
  EXPECT_EQ(SUB::Value("|==x|", "=", "?", true), "x");
  EXPECT_EQ(SUB::Value("|a", "a", "?", true), "?");
  // Without all-spaces only the first " =" run goes.
  EXPECT_EQ(SUB::Value("|a  =1|b =2|", "b", "?", false), "?");
  EXPECT_EQ(SUB::Value("|a  =1|b =2|", "a", "?", false), "1");
  EXPECT_EQ(SUB::Value("|a  =1|b =2|", "b", "?", true), "2");
}

TEST(SUB, JoinPairsLeavesOutTrailingEmptyItems) {
  EXPECT_EQ(SUB::JoinPairs("|a|b|", "|1|"), "|a=1|b=|");
  EXPECT_EQ(SUB::JoinPairs("|a|b||", "|1|||"), "|a=1|b=|");
  EXPECT_EQ(SUB::JoinPairs("|a|", "|x|y|"), "|a=x|=y|");
  EXPECT_EQ(SUB::JoinPairs("|a||b|", "|1|"), "|a=1|=|b=|");  // only trailing ones go
  EXPECT_EQ(SUB::JoinPairs("|||", "|"), "");
  EXPECT_EQ(SUB::JoinPairs("|a|", "|x|y"), "|a=|");  // a malformed list has no items
}

TEST(SUB, SetItem) {
  EXPECT_EQ(SUB::SetItem("", 2, "x"), "|||x|");
  EXPECT_EQ(SUB::SetItem("|a|b|", 0, "z"), "|z|b|");
  EXPECT_EQ(SUB::SetItem("|a|b|", 1, "x|y"), "*a*x|y*");  // item holds the delimiter: new one chosen
  EXPECT_EQ(SUB::SetItem("*a*", 1, "b"), "*a*b*");        // the list keeps its own delimiter
}

TEST(SUB, BuildingChoosesADelimiterNoItemContains) {
  EXPECT_EQ(SUB::FromArray({"a", "b"}), "|a|b|");
  EXPECT_EQ(SUB::FromArray({"a", "b|c"}), "*a*b|c*");
  EXPECT_EQ(SUB::FromArray({}), "");
  // Every candidate taken: the list keeps NUL as its delimiter and stays readable.
  std::string hard = SUB::FromArray({"|*~^!@#$&\xFF"});
  EXPECT_EQ(hard, std::string("\0|*~^!@#$&\xFF\0", 12));
  EXPECT_EQ(SUB::Count(hard), 1);
  EXPECT_EQ(SUB::Item(hard, 0, "?"), "|*~^!@#$&\xFF");
}

TEST(VersionText, VersionTextsCompareAsTexts) {
  EXPECT_EQ(VersionText("1,2,3", 3, 4), "001.002.003.000");
  EXPECT_EQ(VersionText("1.2.3.4", 1, 4), "1.2.3.4");
  EXPECT_EQ(VersionText("v1.20 beta", 3, 2), "001.020");
  EXPECT_EQ(VersionText("1..3", 2, 3), "01.00.03");
  EXPECT_EQ(VersionText("99999999999999999999.1", 2, 2), "00.01");
  EXPECT_EQ(VersionText("", 2, 2), "00.00");
  EXPECT_EQ(VersionText("1.2", 3, 0), "");
  EXPECT_LT(VersionText("1.9", 4, 4), VersionText("1.10", 4, 4));
}
