/*
 * Tests the switch readers. CommandLineTail removes the program's own path from a command line,
 * and ParamList, ParamValue, ParamInt and ParamPresent then read "/name=value" switches from what
 * is left. Names match without regard to case, and the switch character can be chosen.
 */
#include "foundation/Switches.h"

#include <gtest/gtest.h>

TEST(Switches, TailDropsTheProgramNameHoweverItWasWritten) {
  const std::string path = "C:\\Setups\\My Setup.exe";
  // The program is recognised quoted or bare, in any case, or by its file name alone; a first word
  // naming another program stays in the tail, and surrounding spaces are dropped.
  const struct { const char* commandLine; const char* tail; } cases[] = {
      {"\"C:\\Setups\\My Setup.exe\" /a=1", "/a=1"},
      {"\"c:\\setups\\MY SETUP.EXE\"  /a=1 ", "/a=1"},
      {"C:\\Setups\\My Setup.exe /hide", "/hide"},
      {"\"C:\\Setups\\My Setup.exe\" x", ""},  // one character alone is no tail
      {"\"C:\\Setups\\My Setup.exe\"", ""},
      {"My Setup.exe /b", "/b"},
      {"other.exe /c", "other.exe /c"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineTail(c.commandLine, path), c.tail) << c.commandLine;
}

TEST(Switches, ParamListSplitsAtSpaceSwitch) {
  // The result opens with two separators and closes with one, and quotes around a value are
  // removed; with '-' as switch character, "/b=2" stays part of the value of a.
  EXPECT_EQ(ParamList("/a=1 /b=\"x y\"", '/', '|'), "||a=1|b=x y|");
  EXPECT_EQ(ParamList("-a=1 /b=2", '-', '|'), "||a=1 /b=2|");
}

TEST(Switches, ValuesQuotedEmptyMissingAndDashed) {
  const std::string tail = "/SpanDiskFName1=\"C:\\My Disk\\set up.001\" /OriginExe= /hide /WAIT=10 /Bad -mode=fast";
  const struct { const char* name; const char* value; } cases[] = {
      {"SpanDiskFName1", "C:\\My Disk\\set up.001"},
      {"/spandiskfname1", "C:\\My Disk\\set up.001"},
      {"OriginExe", ""},       // written with nothing after "="
      {"hide", "?"},           // written without "="
      {"Bad", "?"},
      {"-Bad", "?"},
      {"Missing", "?"},
      {"", "?"},
      {"-mode", "fast"},
      {"mode", "?"},           // "-mode" is no "/" switch
      {"WAIT", "10"},
  };
  // A value ends only at a space followed by its own switch character.
  EXPECT_EQ(ParamValue("/a=1 -b=2", "a", "?"), "1 -b=2");
  // A leading "/" on the name is optional, but a dash switch is found only when "-" is given. A
  // switch with nothing after "=" yields "", while one without "=" yields the default.
  for (const auto& c : cases) EXPECT_EQ(ParamValue(tail, c.name, "?"), c.value) << c.name;
  EXPECT_EQ(ParamInt(tail, "WAIT", -1), 10);
  EXPECT_EQ(ParamInt(tail, "OriginExe", -1), -1);
  // "x2" is no number, so the default comes back.
  EXPECT_EQ(ParamInt("/STOP=x2", "STOP", -1), -1);
  EXPECT_EQ(ParamInt("/STOP = 3", "STOP", -1), 3);  // spaces before "=" are dropped
}

TEST(Switches, HasParamNeedsTheWholeSwitch) {
  EXPECT_TRUE(ParamPresent("/hide /x=1", "/HIDE"));
  EXPECT_TRUE(ParamPresent("/x=1 /hide", " /hide "));
  // "/hidden" does not count as "/hide", and an empty tail finds nothing.
  EXPECT_FALSE(ParamPresent("/hidden", "/hide"));
  EXPECT_FALSE(ParamPresent("", "/hide"));
}
