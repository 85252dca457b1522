/*
 * Tests the update settings kept in two INI files, an info file and an original file, whose names
 * and folder come from SetUpdateSettingsNames. A fixture points them at a scratch folder and binds
 * an array of switch overrides that, once set, take precedence over the info file. It restores
 * both afterwards so other tests see neither. The tests cover paths, defaults for absent files,
 * parsing of stored values, overrides, writes with readable time copies, and the seconds clock.
 */
#include "net/win/UpdateSettingsWin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/Calendar.h"
#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/IniWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/UtilsWin.h"
#include "net/UpdateSettings.h"

namespace {

// Settings files in a fresh folder; overrides restored afterwards.
class UpdateSettingsFiles : public ::testing::Test {
 protected:
  // Every override starts as kNotOverridden, so each switch falls through to the files until a
  // test sets one.
  void SetUp() override {
    dir_ = testsupport::ScratchDir("settings");
    SetUpdateSettingsNames("Tool.Update.info", "Tool.original", dir_);
    for (uint8_t& o : overrides_) o = kNotOverridden;
    // The array is bound by address, so later writes to overrides_ are seen by the getters.
    BindSwitchOverrides(&overrides_);
  }
  void TearDown() override {
    // Both files are deleted before the folder, since RemoveDirectoryA fails on a folder that is
    // not empty.
    DeleteFileA(InfoFilePath().c_str());
    DeleteFileA(OriginalFilePath().c_str());
    RemoveDirectoryA(dir_.c_str());
    SetUpdateSettingsNames("", "");
    BindSwitchOverrides(nullptr);
  }
  std::string dir_;
  uint8_t overrides_[kOverrideCount] = {};
};

}  // namespace

TEST_F(UpdateSettingsFiles, PathsInTheGivenFolder) {
  EXPECT_EQ(InfoFilePath(), dir_ + "\\Tool.Update.info");
  EXPECT_EQ(OriginalFilePath(), dir_ + "\\Tool.original");
  SetUpdateSettingsNames("Tool.Update.info", "Tool.original");
  // With no folder the file sits beside the executable; GetExeDir(true) already ends in the
  // separator.
  EXPECT_EQ(InfoFilePath(), GetExeDir(true) + "Tool.Update.info");
  SetUpdateSettingsNames("", "");
  EXPECT_EQ(InfoFilePath(), "");
  EXPECT_EQ(VersionOriginal(), 0);
  EXPECT_EQ(MsgBoxFontName(), "Tahoma");
}

TEST_F(UpdateSettingsFiles, MissingFilesReadAsDefaults) {
  for (int64_t value : {ProbeSecondsInterval(), ProbeSecondsLast(), ReAskSecondsInterval(), ReAskSecondsLast(),
                        VersionOriginal(), StampOriginal(), MsgBoxCharSet()}) {
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(MsgBoxFontName(), "Tahoma");
  EXPECT_EQ(MsgBoxFontSize(), 8);
  EXPECT_EQ(MsgBoxBtnText(), "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|");
  EXPECT_EQ(MsgBoxError(), "Error");
  EXPECT_EQ(MsgBoxConfirm(), "Confirm");
  EXPECT_EQ(MsgBoxAttention(), "Attention");
  // The second argument is the default: s11 has an empty one, unlike s3 and s31.
  EXPECT_EQ(AutoUpdateText("s3", AutoUpdateDefault("s3")), "File Download Aborted!");
  EXPECT_EQ(AutoUpdateText("s31", AutoUpdateDefault("s31")), "Downloading INFO File...");
  EXPECT_EQ(AutoUpdateText("s11", AutoUpdateDefault("s11")), "");
  EXPECT_EQ(DownloadURL_UPDATE(), "");
  EXPECT_EQ(AutoInformW(), 360);
  EXPECT_EQ(AutoInformH(), 360);
  EXPECT_FALSE(RequestConfirmationBeforeDownload());
  EXPECT_FALSE(AskBeforeProbe());
  EXPECT_FALSE(testsupport::Exists(OriginalFilePath()));  // reading creates nothing
}

TEST_F(UpdateSettingsFiles, ValuesAsStored) {
  // The getters read these values from the original file; the download and new-setup values below
  // come from the info file.
  ASSERT_TRUE(testsupport::WriteBytes(OriginalFilePath(),
                                      "[OriginalSetup]\r\nVersionOriginal=101\r\nStamp=abc\r\nProgramName=Tool\r\n"
                                      "[Directories]\r\nTargetDir=C:\\Tool\r\n[MsgBox]\r\nFontSize=11\r\n"
                                      "[AutoUpdate]\r\ns11=Get PROG_NAME?\r\n"));
  ASSERT_TRUE(testsupport::WriteBytes(
      InfoFilePath(),
      "[NewSetup]\r\nDownloadURL_UPDATE=http://127.0.0.1/up\r\nSizeOfUpdateFile=5000000000\r\nVersionNew=102\r\n"
      "ValidVersions=100,101\r\nRequestConfirmationBeforeDownload=yes\r\nRequestConfirmationBeforeInstall= 1\r\n"
      "BackgroundUpdate=1\r\nShutDownMethod=Using WM_CLOSE\r\n[General]\r\nAutoInform=1\r\n"
      "[AutoInform]\r\nAutoInformW=500\r\n"));
  EXPECT_EQ(VersionOriginal(), 101);
  EXPECT_EQ(StampOriginal(), 0);  // not a number
  EXPECT_EQ(OriginalProgramName(), "Tool");
  EXPECT_EQ(TargetDir(), "C:\\Tool");
  EXPECT_EQ(MsgBoxFontSize(), 11);
  EXPECT_EQ(AutoUpdateText("s11", ""), "Get PROG_NAME?");
  EXPECT_EQ(DownloadURL_UPDATE(), "http://127.0.0.1/up");
  // This size is beyond 32 bits, so it must be kept whole as a 64-bit value.
  EXPECT_EQ(SizeOfUpdateFile(), 5000000000);
  EXPECT_EQ(VersionNew(), 102);
  EXPECT_TRUE(ValidVersionsContain(ValidVersions(), int32_t(VersionOriginal())));
  EXPECT_FALSE(RequestConfirmationBeforeDownload());  // "yes" is not "1"
  EXPECT_TRUE(RequestConfirmationBeforeInstall());    // " 1": the reader strips the space
  EXPECT_TRUE(BackgroundUpdate());
  EXPECT_EQ(ShutDownMethod(), "Using WM_CLOSE");
  EXPECT_EQ(AutoInform(), 1);
  EXPECT_EQ(AutoInformW(), 500);
  // Only the width is stored, so the height keeps its default of 360.
  EXPECT_EQ(AutoInformH(), 360);
}

TEST_F(UpdateSettingsFiles, OverridesWinOverTheFile) {
  ASSERT_TRUE(testsupport::WriteBytes(InfoFilePath(),
                                      "[NewSetup]\r\nRequestConfirmationBeforeDownload=1\r\nRestartProcess=1\r\n"
                                      "RequestConfirmationBeforeInstallForce=1\r\n"));
  // The file's 1 holds while the override at index 1 is unset.
  EXPECT_TRUE(RequestConfirmationBeforeDownload());
  // The bound array is read at each call, as the agent commands change it.
  overrides_[1] = 0;
  EXPECT_FALSE(RequestConfirmationBeforeDownload());
  overrides_[0] = 1;
  EXPECT_TRUE(AskBeforeProbe());
  overrides_[5] = 7;  // anything but 1 is off
  EXPECT_FALSE(RestartProcess());
  EXPECT_TRUE(RequestConfirmationBeforeInstallForce());
  // Fields map to the array from index 0: the 0 in the eighth field turns
  // RequestConfirmationBeforeInstallForce off, and the non-number at index 1 leaves that slot as
  // it was.
  ApplyTransientList("|1|x|255|255|255|255|255|0|", overrides_);
  EXPECT_FALSE(RequestConfirmationBeforeInstallForce());
  EXPECT_FALSE(RequestConfirmationBeforeDownload());  // "x" kept the 0
}

TEST_F(UpdateSettingsFiles, TimesAreWrittenWithReadableCopies) {
  // This time exceeds the 32-bit signed range, so it is read and written as a 64-bit number.
  WriteProbeSecondsLast(4005988200);
  WriteReAskSecondsLast(4005988201);
  WriteProbeSecondsInterval(3600);
  WriteVersionOriginal(102);
  WriteStampOriginal(7);
  ASSERT_TRUE(testsupport::Exists(OriginalFilePath()));  // created by the first write
  EXPECT_EQ(ProbeSecondsLast(), 4005988200);
  // Beside the time, a key prefixed with two underscores holds readable text: DateTimeText of the
  // seconds divided by 86400, a day count with its fraction.
  EXPECT_EQ(ReadIniString(OriginalFilePath(), "OriginalSetup", "__ProbeSecondsLast", ""),
            DateTimeText(" ", 4005988200 / 86400.0));
  EXPECT_EQ(ReAskSecondsLast(), 4005988201);
  EXPECT_EQ(ProbeSecondsInterval(), 3600);
  EXPECT_EQ(VersionOriginal(), 102);
  EXPECT_EQ(StampOriginal(), 7);
  // With the usual separators, the documented text.
  if (UserDateSeparators().time == ':') {
    EXPECT_EQ(ReadIniString(OriginalFilePath(), "OriginalSetup", "__ProbeSecondsLast", ""), "09-DEC-2026 14:30:00");
  }
}

TEST_F(UpdateSettingsFiles, NowInSeconds) {
  const int64_t before = SecondsFromDateTime(NowDateTime());
  const int64_t now = NowSeconds();
  // The current time is taken before NowSeconds, so now cannot be earlier, and two seconds allow
  // for the clock crossing a second boundary between the calls.
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 2);
}
