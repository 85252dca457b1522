/*
 * Tests the language layer: the code-to-name table, the user language set through
 * SetUserPrimaryLanguage, ChooseLanguageEntry choosing one entry of a language block, and key
 * lookup through LangStringOf and EntryValue. The chosen entry is kept for the whole process, and
 * PackageDescriptor reads Charset, FontSize, FontName and strings through it. For that reason
 * LanguageTest clears the choice and sets language 9 (ENGLISH) around each test. Entry and
 * LanguageBlock build the block bytes, where \x01 separates the name and pairs and \x02 separates
 * entries.
 */
#include "package/LanguageTexts.h"

#include <gtest/gtest.h>

#include <string>

#include "package/PackageDescriptor.h"
#include "package/tests/PackageTestBytes.h"

namespace {

// Entry("English", "a=1;b=2") gives "\x01English\x01a=1\x01b=2\x01"; empty pairs leave just the
// name between separators.
std::string Entry(const std::string& name, const std::string& pairs) {
  std::string e = "\x01" + name + "\x01";
  for (char c : pairs) e += c == ';' ? '\x01' : c;
  if (!pairs.empty()) e += '\x01';
  return e;
}

// A leading \x02, then each entry followed by \x02.
std::string LanguageBlock(std::initializer_list<std::string> entries) {
  std::string b = "\x02";
  for (const std::string& e : entries) b += e + "\x02";
  return b;
}

// Restores the process-wide choice around each test.
class LanguageTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetLanguageChoice();
    SetUserPrimaryLanguage(9);
  }
  void TearDown() override {
    ResetLanguageChoice();
    SetUserPrimaryLanguage(9);
  }
};

}  // namespace

TEST(LanguageNames, TableIsSearchedInOrderBySubstring) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{9, "ENGLISH"},  {7, "GERMAN"},   {1, "ARABIC"},  {12, "FRENCH"},
               {52, "CHINESE(SIMPLIFIED)"},      {26, "CROATIAN"}, {2052, "CHINESE(SIMPLIFIED)"},
               {3098, "SERBIAN(CYRILIC)"},       {99, ""},        {0, ""}};
  for (const auto& c : cases) EXPECT_EQ(LanguageNameOf(c.code), c.name) << c.code;
}

TEST_F(LanguageTest, UserLanguageFollowsThePrimaryLanguage) {
  EXPECT_EQ(UserLanguageName(), "ENGLISH");
  SetUserPrimaryLanguage(12);
  EXPECT_EQ(UserLanguageName(), "FRENCH");
  SetUserPrimaryLanguage(0);  // the locale gave none
  EXPECT_EQ(UserLanguageName(), "ENGLISH");
}

TEST_F(LanguageTest, ChoiceRules) {
  const std::string english = Entry("English", "s1=Extracting");
  // The spaces around " french " still let a French user match it.
  const std::string french = Entry(" french ", "s1=Extraction");
  const std::string german = Entry("German", "s1=Entpacken");
  const struct {
    const char* what;
    int user;
    std::string block;
    std::string want;
  } cases[] = {
      {"single entry of another language on English", 9, LanguageBlock({german}), german},
      {"French user, English and French", 12, LanguageBlock({english, french}), french},
      {"language not in the table", 99, LanguageBlock({english, french}), english},
      {"no match and no English", 7 + 30, LanguageBlock({french, german}), "*"},
      {"German user finds German", 7, LanguageBlock({french, german}), german},
      {"empty block", 9, "", "*"},
      {"no entries", 9, "\x02", "*"},
  };
  for (const auto& c : cases) {
    SetUserPrimaryLanguage(c.user);
    EXPECT_EQ(ChooseLanguageEntry(c.block), c.want) << c.what;
  }
}

TEST_F(LanguageTest, LookupRulesAndDefaults) {
  const std::string block = LanguageBlock({Entry("English", "s3 = text;s2=;FontSize=x;Charset=177;s1=One")});
  EXPECT_EQ(LangStringOf(block, "s3", "d"), " text");  // spaces before "=" go, the value keeps its own
  EXPECT_EQ(LangStringOf(block, "s2", "d"), "");       // present but empty: empty, not the default
  EXPECT_EQ(LangStringOf(block, "S1", "d"), "One");    // case ignored
  EXPECT_EQ(LangStringOf(block, "s4", "d"), "d");
  EXPECT_EQ(LangStringOf(block, "s", "d"), "d");       // no prefix matches
}

namespace {

PackageDescriptor Descriptor(const std::string& languageBlock) {
  // The language block is the first header block; "|||||" fills the second.
  MemorySource source(pkgtest::Package("", pkgtest::HeaderBlock(languageBlock) + pkgtest::HeaderBlock("|||||"), PackageTrailer()));
  return PackageDescriptor(source);
}

}  // namespace

TEST_F(LanguageTest, DescriptorKeysAndTheirDefaults) {
  const PackageDescriptor none = Descriptor("");
  EXPECT_EQ(none.Charset(), 0);
  EXPECT_EQ(none.FontSize(), 8);
  EXPECT_EQ(none.FontName(), "Tahoma");
  EXPECT_EQ(none.LangString("s8", DefaultLangString("s8")),
            "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue");
  EXPECT_EQ(DefaultLangString("BtnText"), "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|");
  EXPECT_EQ(DefaultLangString("s9"), "");
  // Every key of the table has its default.
  const std::string keys = kLanguageKeys;
  // kLanguageKeys starts with '|' and ends each key with '|', so the walk starts at 1 and takes
  // the text up to the next bar.
  for (size_t at = 1; at < keys.size();) {
    const size_t next = keys.find('|', at);
    EXPECT_NE(DefaultLangString(keys.substr(at, next - at)), "") << keys.substr(at, next - at);
    at = next + 1;
  }

  // none's choice is cached, so it is cleared before the next descriptor's block can be chosen.
  ResetLanguageChoice();
  const PackageDescriptor hebrew = Descriptor(LanguageBlock({Entry("English", "Charset=177;FontSize=x;FontName=Arial")}));
  EXPECT_EQ(hebrew.Charset(), 177);
  EXPECT_EQ(hebrew.FontSize(), 8);  // not a number
  EXPECT_EQ(hebrew.FontName(), "Arial");
}

TEST_F(LanguageTest, OneEntryForTheWholeProcess) {
  const PackageDescriptor first = Descriptor(LanguageBlock({Entry("English", "s0=First")}));
  const PackageDescriptor second = Descriptor(LanguageBlock({Entry("English", "s0=Second;s1=Only here")}));
  EXPECT_EQ(first.LangString("s0", "d"), "First");
  // The second descriptor still answers from the first entry chosen, so its own s1 is never seen.
  EXPECT_EQ(second.LangString("s0", "d"), "First");
  EXPECT_EQ(second.LangString("s1", "d"), "d");

  // A choice that gave "*" is not repeated either.
  ResetLanguageChoice();
  SetUserPrimaryLanguage(7);
  const PackageDescriptor unusable = Descriptor(LanguageBlock({Entry("French", "s0=F"), Entry("Dutch", "s0=D")}));
  // A German user with only French and Dutch gets "*", and from then on every descriptor, even
  // first, returns defaults.
  EXPECT_EQ(unusable.LangString("s0", "d"), "d");
  EXPECT_EQ(first.LangString("s0", "d"), "d");
}

TEST_F(LanguageTest, LargeHostileBlocksStayLinear) {
  // Millions of entries and of spaces before "=": one pass each.
  std::string block = "\x02";
  // 500000 entries named "x" that match nothing.
  for (int i = 0; i < 500000; ++i) block += "\x01x\x02";
  EXPECT_EQ(ChooseLanguageEntry(block), "*");
  std::string entry = "\x01" "English\x01";
  // 500000 stray " =" pairs before the real key.
  for (int i = 0; i < 500000; ++i) entry += " =";
  entry += "\x01s1   =  one\x01";
  EXPECT_EQ(EntryValue(entry, "s1", "d"), "  one");
  EXPECT_EQ(EntryValue(entry, "s2", "d"), "d");
}
