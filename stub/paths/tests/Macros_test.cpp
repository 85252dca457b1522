/*
 * Checks the shared macro rules against a fake value source with fixed folders, names and clock,
 * so every expected string can be written out by hand. The fake's clock is 9 December 2026
 * 14:30:05, with "." and ":" as separators. Its FullPath wraps its input in "FULL(...)", so a test
 * can see which part of a text was turned into a full path. Values missing from the fake's table
 * come back empty, and several cases use this to show what the suffix alone produces.
 */
#include "paths/Macros.h"

#include <gtest/gtest.h>

#include <map>

#include "foundation/Calendar.h"

namespace {

struct DirCase {
  const char* text;
  const char* expected;
};

// Values named after what they stand for, so a wrong lookup shows.
class FakeSource : public MacroSource {
 public:
  // Keys left out here, such as StartMenuDir or the run-time folders, make Value below return "".
  std::map<MacroValue, std::string> values = {
      {MacroValue::InstallFolder, "C:\\App"},         {MacroValue::CommonFolder, "C:\\Common"},
      {MacroValue::AuxiliaryFolder, "C:\\Aux"},       {MacroValue::WindowsDir, "C:\\Windows"},
      {MacroValue::SystemDir, "C:\\Windows\\system32"}, {MacroValue::System16Dir, "C:\\Windows\\system"},
      {MacroValue::TempDir, "C:\\Temp"},              {MacroValue::OriginDir, "D:\\Origin"},
      {MacroValue::ProgramDir, "E:\\Prog"},           {MacroValue::LoggedUserName, "logged"},
      {MacroValue::RegisteredOwner, "owner"},         {MacroValue::RegisteredOrganization, "org"},
      {MacroValue::ComputerName, "box"},              {MacroValue::DomainName, "dom"},
      {MacroValue::MyDocumentsDir, "C:\\Users\\me\\Documents"}, {MacroValue::ProgramFilesDir, "C:\\Program Files"},
  };
  // Counts each Value call per key, so a test can prove that only the values a text uses are
  // looked up.
  std::map<MacroValue, int> asked;
  std::string Value(MacroValue which) override {
    ++asked[which];
    auto it = values.find(which);
    return it == values.end() ? "" : it->second;
  }
  DateMacroClock Clock() override {
    DateMacroClock clock;
    DateTimeParts p;
    p.year = 2026, p.month = 12, p.day = 9, p.hour = 14, p.minute = 30, p.second = 5;
    // The month is counted from 1 here, while monthNames below is indexed from 0 with January
    // first.
    EncodeDateTime(p, clock.now);
    clock.separators.date = '.';
    clock.separators.time = ':';
    const char* names[] = {"January", "February", "March",     "April",   "May",      "June",
                           "July",    "August",   "September", "October", "November", "December"};
    for (int m = 0; m < 12; ++m) clock.monthNames[m] = names[m];
    return clock;
  }
  // Marks the path instead of resolving it, so expected strings stay the same on every machine.
  std::string FullPath(const std::string& path) override { return "FULL(" + path + ")"; }
};

std::string Expand(const std::string& text, DotSteps dots = DotSteps::Expand,
                   FolderMacros folders = FolderMacros::Expand) {
  FakeSource source;
  // Always uses the backslash suffix and, by default, runs both optional expansion steps.
  return ExpandMacroText(text, "\\", dots, folders, source);
}

}  // namespace

TEST(ReplaceDirMacro, SuffixDecisionAtTheFirstOccurrence) {
  // In the list case, the delimiter after the first occurrence drops the suffix everywhere, even
  // before "x". In the mixed-case line, the "x" after the first occurrence adds the suffix
  // everywhere, even at the end of the text.
  const DirCase cases[] = {
      {"<InstallDir>bin\\a.exe", "C:\\App\\bin\\a.exe"},  // followed by a relative path
      {"<InstallDir>", "C:\\App"},                        // ends the text
      {"<InstallDir> /x", "C:\\App /x"},                  // followed by a space
      {"|<InstallDir>|<InstallDir>x|", "|C:\\App|C:\\Appx|"},  // list delimiter: no suffix anywhere
      {"<installdir>x;<INSTALLDIR>", "C:\\App\\x;C:\\App\\"},   // any case; decision of the first holds
      {"a<InstallDir><TempDir>", "aC:\\App\\<TempDir>"},  // "<" is never a delimiter
      {"x<InstallDir>x", "xC:\\App\\x"},                  // letters are never delimiters
      {";<InstallDir>;", ";C:\\App;"},
      {"no macro", "no macro"},
  };
  for (const DirCase& c : cases) EXPECT_EQ(ReplaceDirMacro(c.text, "<InstallDir>", "C:\\App", "\\"), c.expected) << c.text;
}

TEST(ReplaceMacro, EveryOccurrenceAnyCase) {
  EXPECT_EQ(ReplaceMacro("<a>-<A>-<b>", "<A>", "1"), "1-1-<b>");
  EXPECT_EQ(ReplaceMacro("", "<A>", "1"), "");
}

TEST(DateMacro, PatternsWithLocaleSeparatorsAndNames) {
  FakeSource source;
  const DateMacroClock clock = source.Clock();
  // Only "#" shows the date separator and the month name, and only "7" shows the time separator;
  // the other patterns join their parts with "-". The day count is 26 years since 2000 with 7 leap
  // days, giving 9497, plus the 342 days from 1 January to 9 December 2026.
  const struct {
    char f;
    const char* expected;
  } cases[] = {
      {'#', "09.December.2026"}, {'1', "09-12-26"}, {'2', "12-09-26"}, {'3', "26-12-09"}, {'4', "09-12-2026"},
      {'5', "12-09-2026"},       {'6', "2026-12-09"}, {'7', "2026-12-09 14:30:05"},
      {'0', "9839"},  // days from 1 Jan 2000 to 9 Dec 2026
      {'8', ""},      {'x', ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DateMacroValue(c.f, clock), c.expected) << c.f;
}

TEST(DateMacro, FirstMacroWithAClosingBracket) {
  FakeSource source;
  const DateMacroClock clock = source.Clock();
  // The second case shows that case is ignored and that every copy of the found macro is replaced.
  // "<Date=9> <Date=4>" shows that an unknown first macro ends the search and leaves even the
  // valid one after it.
  const DirCase cases[] = {
      {"log_<Date=4>.txt", "log_09-12-2026.txt"},
      {"<date=6>/<DATE=6>", "2026-12-09/2026-12-09"},
      {"<Date=9>", "<Date=9>"},                  // unknown code: unchanged
      {"<Date=4", "<Date=4"},                    // no ">" after it
      {"<Date=4x>", "<Date=4x>"},                // ">" not right after the code
      {"<Date=9> <Date=4>", "<Date=9> <Date=4>"},  // only the first one is looked at
      {"<Date=>", "<Date=>"},
  };
  for (const DirCase& c : cases) EXPECT_EQ(ExpandDateMacro(c.text, clock), c.expected) << c.text;
}

TEST(ExpandMacroText, InstallDirEdgeCases) {
  // Covers each folder macro family through the full expansion with suffix "\\". A missing value
  // leaves only the suffix, as in "<RunTimeDir_3>a" and "<StartMenuDir>a", while an unrecognised
  // macro name stays in the text. "<AbsoluteDir>" disappears before an absolute path.
  const DirCase cases[] = {
      {"<InstallDir>bin\\tool.exe", "C:\\App\\bin\\tool.exe"},
      {"<InstallDir>\\tool.exe", "C:\\App\\tool.exe"},  // the doubled "\" collapses
      {"<InstallDir>", "C:\\App"},
      {"<InstallDir> -x", "C:\\App -x"},
      {"|<InstallDir>|<TempDir>|", "|C:\\App|C:\\Temp|"},
      {"<tempdir>a.tmp", "C:\\Temp\\a.tmp"},
      {"<Application Folder>x.exe <InstallDir>y", "C:\\App\\x.exe y"},  // the older macro wins
      {"<Windows Directory>notepad.exe;<InstallDir>", "C:\\Windows\\notepad.exe;"},
      {"<InstallCommonDir>a;<InstallAuxDir>b", "C:\\Common\\a;C:\\Aux\\b"},
      {"<InstallDrive>x <WinDisk>", "C:\\x C:"},
      {"<OriginDrive>|<OriginDisk>", "D:\\|D:"},
      {"<WinSysDir>a <WinSys32Dir>b <WinSys16Dir>c", "C:\\Windows\\system32\\a C:\\Windows\\system32\\b C:\\Windows\\system\\c"},
      {"<SrcDir>a <ServiceDir>b <OriginDir>c", "E:\\Prog\\a E:\\Prog\\b D:\\Origin\\c"},
      {"<AbsoluteDir>C:\\x", "C:\\x"},
      {"<RunTimeDir_3>a", "\\a"},  // no run-time folders: the suffix alone
      {"<RunTimeDir_9>a", "<RunTimeDir_9>a"},
      {"<StartMenuDir>a", "\\a"},  // missing registry value
      {"<ProgramFilesDir>Tool\\t.exe", "C:\\Program Files\\Tool\\t.exe"},
      {"<MyDocumentsDir>f.txt", "C:\\Users\\me\\Documents\\f.txt"},
      {"<Unknown>x", "<Unknown>x"},
      {"C:\\a\\\\b", "C:\\a\\\\b"},  // nothing replaced: no collapsing
  };
  for (const DirCase& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
}

TEST(ExpandMacroText, PlainReplacements) {
  // Name macros come from the source. The exit-code and disk-space macros give "0", while the
  // entered and selected values and the uninstaller path give "" in this expansion.
  const DirCase cases[] = {
      {"<LoggedUserName>/<UserName>/<CompanyName>/<ComputerName>/<CurrentDomainName>", "logged/owner/org/box/dom"},
      {"<LastExecutableExitCode><ReqFreeDiskSpaceMB>", "00"},
      {"[<EnteredUserName><EnteredSerialNum><ProgramVersion><SelectedLanguage>]", "[]"},
      {"<UnInstallExePath>", ""},
  };
  for (const DirCase& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
}

TEST(ExpandMacroText, FolderMacrosOnlyWhenAsked) {
  // With folder macros kept, the folder macro stays literal while the plain name replacement still
  // happens; the second check shows the date macro still runs too.
  EXPECT_EQ(Expand("<InstallDir>a <UserName>", DotSteps::Expand, FolderMacros::Keep), "<InstallDir>a owner");
  EXPECT_EQ(Expand("<Date=6>", DotSteps::Expand, FolderMacros::Keep), "2026-12-09");
}

TEST(ExpandMacroText, ValuesAreAskedOnlyWhenUsed) {
  FakeSource source;
  ExpandMacroText("<InstallDir>x", "\\", DotSteps::Expand, FolderMacros::Expand, source);
  // A single map entry proves no other value was looked up, and the count of 1 proves the install
  // folder was read once for this single occurrence.
  EXPECT_EQ(source.asked.size(), 1u);
  EXPECT_EQ(source.asked[MacroValue::InstallFolder], 1);
}

TEST(ExpandMacroText, DotStepsBecomeFullPaths) {
  // A ".." step at the start of an item or after a backslash triggers FullPath, while ".." inside
  // a name, as in "C:\\a..b", does not. In a delimited list each item is handled alone, so only
  // the item with the step is wrapped.
  const DirCase cases[] = {
      {"C:\\a\\..\\b", "FULL(C:\\a\\..\\b)"},
      {"..\\b", "FULL(..\\b)"},
      {"<InstallDir>..\\x.exe", "FULL(C:\\App\\..\\x.exe)"},
      {"C:\\a..b", "C:\\a..b"},
      {"|C:\\a\\..\\b|C:\\c|", "|FULL(C:\\a\\..\\b)|C:\\c|"},
      {",x,..\\y,", ",x,FULL(..\\y),"},
  };
  for (const DirCase& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
  // With DotSteps::Keep the step stays in the text.
  EXPECT_EQ(Expand("C:\\a\\..\\b", DotSteps::Keep), "C:\\a\\..\\b");
}

TEST(ParentFolder, FolderPartWithoutBackslash) {
  // All repeated backslashes before the last name are removed, and a one-level path like
  // "C:\\Users" yields the bare drive "C:".
  const DirCase cases[] = {
      {"C:\\Users\\me\\Documents", "C:\\Users\\me"}, {"C:\\Users", "C:"}, {"C:\\a\\\\b", "C:\\a"}, {"name", ""},
  };
  for (const DirCase& c : cases) EXPECT_EQ(ParentFolder(c.text), c.expected) << c.text;
}
