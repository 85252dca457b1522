/*
 * Ties the setup flow's pure helpers to exact strings and choices, so that a change in formatting,
 * command building or matching shows up at once. Most tests are tables of input and expected
 * output. The last test builds tiny packages in memory with the pkgtest helpers and reads them
 * through PackageDescriptor over a MemorySource, so that IsSpanOfPackage compares real
 * descriptors.
 */
#include "package/SetupFlow.h"

#include <gtest/gtest.h>

#include "foundation/Scramble.h"
#include "package/PackageDescriptor.h"
#include "package/PackageFormat.h"
#include "package/PackageSource.h"
#include "package/tests/PackageTestBytes.h"

// The decimals follow the size in megabytes: three below 1 MB, two from 1 to 10, and one above 10.
// Negatives print as 0.000. 1048575 bytes is just under 1 MB and rounds to 1.000 with three
// decimals, exactly 1048576 switches to two, 10485760 still has two, and one byte more drops to
// one.
TEST(SetupFlow, FormatMBPicksDecimalsByMagnitude) {
  struct Case {
    double bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.000"},          {-5, "0.000"},         {524288, "0.500"},   {1048575, "1.000"},
      {1048576, "1.00"},     {10485760, "10.00"},   {10485761, "10.0"},  {1572864000, "1500.0"},
      {3 * 1048576.0 + 5000, "3.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatMB(c.bytes), c.text) << c.bytes;
  // The second argument replaces the decimal point. Here 2.5 MB prints with a comma.
  EXPECT_EQ(FormatMB(1048576 * 2.5, ','), "2,50");
}

// The switch loses its value up to the next space, and that space too, so the next switch closes
// up. A quoted value with spaces goes whole while the space before the switch stays. Matching is
// case-sensitive, and only the first occurrence is removed.
TEST(SetupFlow, RemoveSwitchTakesItsValueAndTheSpaceBeforeTheNextSwitch) {
  struct Case {
    const char* command;
    const char* switchText;
    const char* result;
  };
  const Case cases[] = {
      {"e.exe /a=1 /SpanCdLvl=2 /b", "/SpanCdLvl=", "e.exe /a=1 /b"},
      {"e.exe /a=1 /SpanDiskFName1=\"C:\\x y\\s.exe.001\"", "/SpanDiskFName1=", "e.exe /a=1 "},
      {"e.exe /a=1", "/SpanCdLvl=", "e.exe /a=1"},
      {"e.exe /spancdlvl=2 /b", "/SpanCdLvl=", "e.exe /spancdlvl=2 /b"},  // case-sensitive
      {"e.exe /SpanCdLvl=2 /SpanCdLvl=3", "/SpanCdLvl=", "e.exe /SpanCdLvl=3"},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveSwitch(c.command, c.switchText), c.result) << c.command;
}

TEST(SetupFlow, EngineCommandLine) {
  EngineCommandInputs in;
  in.directory = "C:\\Temp\\SETUP_7\\";
  in.launchEntry = "setup.exe* /extra";
  in.parameters = "/a=1 /b=\"x y\"";
  in.threadTag = "_123";
  in.programPath = "D:\\Setup.exe";
  // launchEntry is split at '*'. The name before it joins the directory, the rest follows the
  // parameters, and /TH_ID= and /OriginExe= come last.
  EXPECT_EQ(EngineCommand(in),
            "C:\\Temp\\SETUP_7\\setup.exe /a=1 /b=\"x y\" /extra /TH_ID=_123 /OriginExe=\"D:\\Setup.exe\"");

  // The Y_ copy: span switches go, /OriginExe= stays once.
  in.directory = "C:\\Temp\\SETUP_7";
  // A directory without a trailing backslash gets one, and an entry with no '*' is taken whole as
  // the file name.
  in.launchEntry = "sub\\setup.exe";
  in.parameters = "/x /SpanCdLvl=2 /SpanDiskFName1=\"D:\\Setup.exe.001\" /OriginExe=\"D:\\Setup.exe\"";
  // The kept /OriginExe= stays where it was among the parameters, before /TH_ID=, and
  // /AutoUpdateProg ends the line.
  in.autoUpdateProg = true;
  EXPECT_EQ(EngineCommand(in),
            "C:\\Temp\\SETUP_7\\sub\\setup.exe /x /OriginExe=\"D:\\Setup.exe\" /TH_ID=_123 /AutoUpdateProg");

  in.parameters = "";
  in.autoUpdateProg = false;
  // With empty parameters there is exactly one space between the file name and /TH_ID=.
  in.launchEntry = "run.exe*";
  EXPECT_EQ(EngineCommand(in), "C:\\Temp\\SETUP_7\\run.exe /TH_ID=_123 /OriginExe=\"D:\\Setup.exe\"");
}

TEST(SetupFlow, EngineFileNameMustStayInsideTheDirectory) {
  // The name is cut at '*' and trimmed, and forward slashes become backslashes.
  EXPECT_EQ(EngineFileName("setup.exe* /x"), "setup.exe");
  EXPECT_EQ(EngineFileName(" a/b.exe *"), "a\\b.exe");
  // A parent step, a drive path, a UNC path, a name with '|', an empty entry and a bare '*' all
  // give an empty name.
  for (const char* bad : {"..\\cmd.exe*", "C:\\Windows\\cmd.exe*", "|a.txt|0|*x", "", "*", "\\\\server\\x.exe*"})
    EXPECT_EQ(EngineFileName(bad), "") << bad;
}

TEST(SetupFlow, ExtractionNoticeTexts) {
  NoticeTexts t;
  t.s2 = "Extract to (<DRIVE>)<P>";
  t.s3 = "Limited Free Space! (<DRIVE>)<P>";
  t.s4 = "need <SPACE_REQ> MB<P>";
  t.s5 = "free <SPACE_AVAIL> MB<P>";
  t.s6 = "Continue?";
  // The notice is empty only when the flag is off and the space is enough. With the flag on, a
  // roomy drive still gets the s2 notice, with <DRIVE> upper-cased and the sizes in FormatMB form.
  EXPECT_EQ(ExtractionNotice(false, 100, 200, "c:\\temp", t), "");
  EXPECT_EQ(ExtractionNotice(true, 1048576, 20 * 1048576.0, "c:\\temp", t),
            "Extract to (C:)<P>need 1.00 MB<P>free 20.0 MB<P>Continue?");
  // Need equal to the free space is already too little.
  EXPECT_EQ(ExtractionNotice(false, 500, 500, "d:\\t", t),
            "Limited Free Space! (D:)<P>need 0.000 MB<P>free 0.000 MB<P>Continue?");
  // 600 bytes is 0.00057 MB and rounds to 0.001, while 500 bytes rounds to 0.000. An empty path
  // leaves the drive empty.
  EXPECT_EQ(ExtractionNotice(true, 600, 500, "", t), "Limited Free Space! ()<P>need 0.001 MB<P>free 0.000 MB<P>Continue?");
}

TEST(SetupFlow, NamesAndDrives) {
  // The tag is '_' followed by the number in decimal.
  EXPECT_EQ(ThreadTag(4660), "_4660");
  const struct {
    const char* exe;
    bool ours;
  } places[] = {
      {"C:\\Temp\\SETUP_0123456789ABCDEF\\Y_Setup.exe", true},
      {"SETUP_FEDCBA9876543210\\Y_x.exe", true},
      {"C:\\Temp\\SETUP_0123456789ABCDEF\\Setup.exe", false},
      {"C:\\Temp\\SETUP_0123456789ABCDEF\\sub\\Y_Setup.exe", false},
      {"C:\\Temp\\SETUP_0123456789abcdef\\Y_Setup.exe", false},
      {"C:\\Temp\\SETUP_0123456789ABCDE\\Y_Setup.exe", false},
      {"C:\\Temp\\SETUP_0123456789ABCDEF0\\Y_Setup.exe", false},
      {"C:\\Downloads\\Y_Setup.exe", false},
      {"Y_Setup.exe", false},
  };
  // Only a Y_ file directly inside a directory named SETUP_ plus exactly sixteen upper-case hex
  // digits counts, and a relative path may qualify. Lower case, fifteen or seventeen digits, or a
  // deeper subdirectory do not count.
  for (const auto& p : places) EXPECT_EQ(IsSpanCopyPlace(p.exe), p.ours) << p.exe;
  // The result is the index of the largest entry, the first one on a tie, and -1 when no entry is
  // above zero.
  const double tie[3] = {5, 9, 9};
  EXPECT_EQ(RoomiestDrive(tie, 3), 1);
  const double none[3] = {0, 0, 0};
  EXPECT_EQ(RoomiestDrive(none, 3), -1);
  const double first[3] = {7, 0, -1};
  EXPECT_EQ(RoomiestDrive(first, 3), 0);
}

TEST(SetupFlow, InternetAgentBytesDropASignatureAndMarkTheAgentByte) {
  std::string image = pkgtest::ExeImage(20000);
  // The 32-bit value at offset 252, inside the zeroed run ExeImage leaves, gives the length to
  // keep. With 19000 of 20000, the image is cut to 19000 bytes and the byte five before the new
  // end becomes 1.
  image.replace(252, 4, pkgtest::U32(19000));
  const std::string cut = InternetAgentBytes(image);
  ASSERT_EQ(cut.size(), 19000u);
  EXPECT_EQ(cut[19000 - 5], 1);
  // More than 10000 bytes after the marker: nothing is cut.
  image.replace(252, 4, pkgtest::U32(5000));
  EXPECT_EQ(InternetAgentBytes(image).size(), 20000u);
  // An image too short to hold that value comes back unchanged.
  EXPECT_EQ(InternetAgentBytes("abc"), "abc");
}

namespace {

// A package with a language block and the settings block given.
PackageDescriptor DescriptorWith(const std::string& settings, bool intact = true) {
  PackageTrailer t;
  // Two header blocks, the language block and then the settings. Package fills in the trailer's
  // magic, data start and length.
  t.headerBlocks = 2;
  std::string bytes = pkgtest::Package(
      "", pkgtest::HeaderBlock("\x02\x01" "English\x01s0=T\x01\x02") + pkgtest::HeaderBlock(settings), t);
  if (!intact) bytes[bytes.size() - 1] ^= 0x55;  // the trailer's magic
  MemorySource source(bytes);
  return PackageDescriptor(source);
}

std::string SettingsOf(const std::string& site, const std::string& agent, const std::string& token,
                       const std::string& key) {
  // Each field is closed by '|' after a leading '|': site, site plus /App.info, agent, token, a 0,
  // and then the pinned key only when one is given.
  return "|" + site + "|" + site + "/App.info|" + agent + "|" + token + "|0|" + (key.empty() ? "" : key + "|");
}

}  // namespace

// Acceptance needs an intact package and the same update site, agent, token and pinned key. The
// tokens match when they encode the same text, so a different EncodeToken seed still passes.
TEST(SetupFlow, ASpanFileMustBeOneOfTheRunningPackage) {
  const std::string site = "http://updates.example/app";
  const PackageDescriptor program = DescriptorWith(SettingsOf(site, "X_App.exe", EncodeToken("app-1", 4), "ab12"));
  const struct {
    const char* what;
    std::string settings;
    bool intact;
    bool accepted;
  } cases[] = {
      {"same, token stored with another seed", SettingsOf(site, "X_App.exe", EncodeToken("app-1", 9), "ab12"), true,
       true},
      {"other token", SettingsOf(site, "X_App.exe", EncodeToken("app-2", 4), "ab12"), true, false},
      {"no token", SettingsOf(site, "X_App.exe", "", "ab12"), true, false},
      {"other update site", SettingsOf("http://evil.example/app", "X_App.exe", EncodeToken("app-1", 4), "ab12"), true,
       false},
      {"other agent", SettingsOf(site, "X_Evil.exe", EncodeToken("app-1", 4), "ab12"), true, false},
      {"other pinned key", SettingsOf(site, "X_App.exe", EncodeToken("app-1", 4), "cd34"), true, false},
      {"no pinned key", SettingsOf(site, "X_App.exe", EncodeToken("app-1", 4), ""), true, false},
      {"no package at all", SettingsOf(site, "X_App.exe", EncodeToken("app-1", 4), "ab12"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSpanOfPackage(program, DescriptorWith(c.settings, c.intact)), c.accepted) << c.what;
  }
  // Neither has a token: none is the same as none.
  const PackageDescriptor plain = DescriptorWith(SettingsOf(site, "", "", ""));
  EXPECT_TRUE(IsSpanOfPackage(plain, DescriptorWith(SettingsOf(site, "", "", ""))));
  // One side with a token and the other without is refused.
  EXPECT_FALSE(IsSpanOfPackage(plain, DescriptorWith(SettingsOf(site, "", EncodeToken("app-1", 4), ""))));
}
