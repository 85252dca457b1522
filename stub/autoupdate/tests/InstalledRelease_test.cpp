/*
 * Tests reading the installed release's settings from INI text: empty text gives the defaults, and
 * stored values come back with numbers parsed and empty entries replaced by their defaults.
 */
#include "autoupdate/InstalledRelease.h"

#include <gtest/gtest.h>

TEST(InstalledRelease, MissingFileReadsAsDefaults) {
  const InstalledRelease r = InstalledReleaseFrom("");
  for (int64_t value : {r.ProbeInterval(), r.ProbeLast(), r.ReAskInterval(), r.ReAskLast(), r.Version(), r.Stamp(), r.CharSet()})
    EXPECT_EQ(value, 0);
  // The unset rate reads as -1, not 0, so it stays apart from a stored 0, which
  // BackgroundBytesPerSecond treats as no cap.
  EXPECT_EQ(r.MaxBackgroundRate(), -1);
  EXPECT_EQ(r.FontName(), "Tahoma");
  EXPECT_EQ(r.FontSize(), 8);
  EXPECT_EQ(r.ButtonTexts(), "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|");
  EXPECT_EQ(r.ErrorCaption(), "Error");
  EXPECT_EQ(r.ConfirmCaption(), "Confirm");
  EXPECT_EQ(r.AttentionCaption(), "Attention");
  EXPECT_EQ(r.Text("s3"), "File Download Aborted!");
  EXPECT_EQ(r.Text("s31"), "Downloading INFO File...");
  EXPECT_EQ(r.Text("s11"), "");
}

TEST(InstalledRelease, ValuesAsStored) {
  const InstalledRelease r = InstalledReleaseFrom(
      "[OriginalSetup]\r\nVersionOriginal=101\r\nStamp=abc\r\nProgramName=Tool\r\nProbeSecondsInterval=-1\r\n"
      "MaxBackgroundRate=0\r\n[Directories]\r\nTargetDir=C:\\Tool\r\n[UnInstall]\r\nStartUpLink=C:\\l.lnk\r\n"
      "[MsgBox]\r\nFontSize=11\r\nError=\r\n[AutoUpdate]\r\ns11=Get PROG_NAME?\r\ns3=Stopped.\r\n");
  EXPECT_EQ(r.Version(), 101);
  EXPECT_EQ(r.Stamp(), 0);  // not a number
  EXPECT_EQ(r.ProgramName(), "Tool");
  // A stored -1 comes back as it is, not replaced by a default.
  EXPECT_EQ(r.ProbeInterval(), -1);
  EXPECT_EQ(r.MaxBackgroundRate(), 0);
  EXPECT_EQ(r.TargetDir(), "C:\\Tool");
  EXPECT_EQ(r.StartUpLink(), "C:\\l.lnk");
  EXPECT_EQ(r.FontSize(), 11);
  EXPECT_EQ(r.ErrorCaption(), "Error");  // empty reads as the default
  // PROG_NAME comes back unreplaced; reading the text substitutes nothing.
  EXPECT_EQ(r.Text("s11", ""), "Get PROG_NAME?");
  EXPECT_EQ(r.Text("s3"), "Stopped.");
}
