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
  EXPECT_EQ(SUB::IndexOf("|alpha|Beta|gamma|", "beta", false, -1), 1);
  EXPECT_EQ(SUB::IndexOf("|alpha|Beta|gamma|", " gamma ", false, -1), 2);  // trimmed search text
  EXPECT_EQ(SUB::IndexOf("|alpha|Beta|gamma|", "bet", false, -1), -1);
  EXPECT_EQ(SUB::IndexOf("|alpha|Beta|gamma|", "bet", true, -1), 1);
  EXPECT_EQ(SUB::IndexOf("", "a", false, -1), -1);
  EXPECT_EQ(SUB::IndexOf("|a|", "", false, -1), -1);
}

TEST(SUB, ContainsHonoursCaseAndTrimFlags) {
  EXPECT_TRUE(SUB::Contains("|a|B|", "b", true, false));
  EXPECT_FALSE(SUB::Contains("|a|B|", "b", false, false));
  EXPECT_TRUE(SUB::Contains("  |a|b| ", " b ", false, true));
  EXPECT_FALSE(SUB::Contains("|a|b|", "", true, true));
}

TEST(SUB, ValueFindsKeysAndCleansSpacesBeforeEquals) {
  const std::string list = "|Name = Joe|Age=3|";
  EXPECT_EQ(SUB::Value(list, "name", "?", "", true, true), " Joe");
  EXPECT_EQ(SUB::Value(list, "Agex", "?", "", true, true), "?");
  EXPECT_EQ(SUB::Value(list, "age", "?", "", true, true), "3");
  EXPECT_EQ(SUB::Value(list, "age", "?", "", true, false), "?");
  EXPECT_EQ(SUB::Value("|Age=|", "Age", "?", "<empty>", true, true), "<empty>");
  EXPECT_EQ(SUB::Value("| key=1|", "key", "?", "", true, true), "?");  // keys are not trimmed
  EXPECT_EQ(SUB::Value("|a=1|", "a=", "?", "", true, true), "1");
  EXPECT_EQ(SUB::Value("|==x|", "=", "?", "", true, true), "x");
  EXPECT_EQ(SUB::Value("|a", "a", "?", "", true, true), "?");
  // Without all-spaces only the first " =" run goes.
  EXPECT_EQ(SUB::Value("|a  =1|b =2|", "b", "?", "", false, true), "?");
  EXPECT_EQ(SUB::Value("|a  =1|b =2|", "a", "?", "", false, true), "1");
  EXPECT_EQ(SUB::Value("|a  =1|b =2|", "b", "?", "", true, true), "2");
}

TEST(SUB, KeysValuesAndPairs) {
  EXPECT_EQ(SUB::Keys("|a=1| b = 2 |c|", "=", true), "|a|b||");
  EXPECT_EQ(SUB::Values("|a=1| b = 2 |c|", "=", true), "|1|2||");
  std::string keys, values;
  SUB::SplitPairs("|a=1| b =2|", keys, values);
  EXPECT_EQ(keys, "|a| b |");
  EXPECT_EQ(values, "|1|2|");
  EXPECT_EQ(SUB::JoinPairs("|a|b|", "|1|", false), "|a=1|b=|");
  EXPECT_EQ(SUB::JoinPairs("|a|b||", "|1|||", true), "|a=1|b=|");
  EXPECT_EQ(SUB::JoinPairs("|a|", "|x|y|", false), "|a=x|=y|");
}

TEST(SUB, DeleteAndSetItem) {
  EXPECT_EQ(SUB::Delete("|a|b|c|", 5), "|a|b|c|");
  EXPECT_EQ(SUB::Delete("|a|b|c|", 1), "|a|c|");
  EXPECT_EQ(SUB::Delete("|a|b|c|", -1), "|a|b|c|");
  EXPECT_EQ(SUB::Delete("", 0), "");
  EXPECT_EQ(SUB::SetItem("", 2, "x"), "|||x|");
  EXPECT_EQ(SUB::SetItem("|a|b|", 0, "z"), "|z|b|");
  EXPECT_EQ(SUB::SetItem("|a|b|", 1, "x|y"), "*a*x|y*");  // item holds the delimiter: new one chosen
  EXPECT_EQ(SUB::SetItem("*a*", 1, "b"), "*a*b*");        // the list keeps its own delimiter
}

TEST(SUB, BuildingChoosesADelimiterNoItemContains) {
  EXPECT_EQ(SUB::FromArray({"a", "b|c"}, false), "*a*b|c*");
  EXPECT_EQ(SUB::FromArray({}, false), "");
  EXPECT_EQ(SUB::FromArray({"a", "A", "b"}, true), "|a|b|");
  std::string added = SUB::Add("|a|", {"x|y"}, false);
  EXPECT_EQ(added, "*a*x|y*");
  EXPECT_EQ(SUB::Add("|a|", {"b", "c"}, false), "|a|b|c|");
  EXPECT_EQ(SUB::Add("", {"b"}, false), "|b|");
  EXPECT_EQ(SUB::Add("|a|", {"A", "b"}, true), "|a|b|");
  // Every candidate taken: the list keeps NUL as its delimiter and stays readable.
  std::string hard = SUB::FromArray({"|*~^!@#$&\xFF"}, false);
  EXPECT_EQ(hard, std::string("\0|*~^!@#$&\xFF\0", 12));
  EXPECT_EQ(SUB::Count(hard), 1);
  EXPECT_EQ(SUB::Item(hard, 0, "?"), "|*~^!@#$&\xFF");
}

TEST(SUB, ReverseUniqueTrimEmptyAndDelimiters) {
  EXPECT_EQ(SUB::Reverse("|a|b|c|"), "|c|b|a|");
  EXPECT_EQ(SUB::Reverse(""), "");
  EXPECT_EQ(SUB::Unique("|a|A|b||a|", ""), "|a|b|");
  EXPECT_EQ(SUB::Unique("*a*A*", ""), "*a*");
  EXPECT_EQ(SUB::Unique("|a|a|", "|a|"), "|a|a|");
  EXPECT_EQ(SUB::TrimEmpty("|||a||b|||", true, false), "|||a||b|");
  EXPECT_EQ(SUB::TrimEmpty("|||a||b|||", false, true), "|a||b|||");
  EXPECT_EQ(SUB::TrimEmpty("|||", true, true), "");
  EXPECT_EQ(SUB::Normalize("", false), "");
  EXPECT_EQ(SUB::Normalize("*a*b*", false), "|a|b|");
  EXPECT_EQ(SUB::Wrap("x"), "|x|");
  EXPECT_EQ(SUB::Wrap("a|b"), "*a|b*");
  EXPECT_EQ(SUB::SetDelimiter("|a|b|", ':'), ":a:b:");
  EXPECT_EQ(SUB::SetDelimiter("", ':'), "");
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
