#include "autoupdate/InstalledRelease.h"

#include <gtest/gtest.h>

TEST(InstalledRelease, MissingFileReadsAsDefaults) {
  const InstalledRelease r = InstalledReleaseFrom("");
  for (int64_t value : {r.probeInterval, r.probeLast, r.reAskInterval, r.reAskLast, r.version, r.stamp, r.charSet})
    EXPECT_EQ(value, 0);
  EXPECT_EQ(r.maxBackgroundRate, -1);
  EXPECT_EQ(r.fontName, "Tahoma");
  EXPECT_EQ(r.fontSize, 8);
  EXPECT_EQ(r.buttonTexts, "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|");
  EXPECT_EQ(r.errorCaption, "Error");
  EXPECT_EQ(r.confirmCaption, "Confirm");
  EXPECT_EQ(r.attentionCaption, "Attention");
  EXPECT_EQ(r.Text("s3"), "File Download Aborted!");
  EXPECT_EQ(r.Text("s31"), "Downloading INFO File...");
  EXPECT_EQ(r.Text("s11"), "");
}

TEST(InstalledRelease, ValuesAsStored) {
  const InstalledRelease r = InstalledReleaseFrom(
      "[OriginalSetup]\r\nVersionOriginal=101\r\nStamp=abc\r\nProgramName=Tool\r\nProbeSecondsInterval=-1\r\n"
      "MaxBackgroundRate=0\r\n[Directories]\r\nTargetDir=C:\\Tool\r\n[UnInstall]\r\nStartUpLink=C:\\l.lnk\r\n"
      "[MsgBox]\r\nFontSize=11\r\nError=\r\n[AutoUpdate]\r\ns11=Get PROG_NAME?\r\ns3=Stopped.\r\n");
  EXPECT_EQ(r.version, 101);
  EXPECT_EQ(r.stamp, 0);  // not a number
  EXPECT_EQ(r.programName, "Tool");
  EXPECT_EQ(r.probeInterval, -1);
  EXPECT_EQ(r.maxBackgroundRate, 0);
  EXPECT_EQ(r.targetDir, "C:\\Tool");
  EXPECT_EQ(r.startUpLink, "C:\\l.lnk");
  EXPECT_EQ(r.fontSize, 11);
  EXPECT_EQ(r.errorCaption, "Error");  // empty reads as the default
  EXPECT_EQ(r.Text("s11", ""), "Get PROG_NAME?");
  EXPECT_EQ(r.Text("s3"), "Stopped.");
}
