/*
 * Tests InstalledReleaseFile. Reading a missing file yields version 0 and creates nothing. Each
 * Write call stores one value that Read returns. The last probe time is stored as readable date
 * text, not as raw seconds.
 */
#include "autoupdate/win/InstalledReleaseFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "autoupdate/UpdateSettings.h"
#include "foundation/Calendar.h"
#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/IniWin.h"
#include "foundation/win/ClockAndLocale.h"

TEST(InstalledReleaseFile, WritesAreReadBackWithReadableTimes) {
  const std::string dir = testsupport::ScratchDir("installed");
  const InstalledReleaseFile file(dir + "\\Tool.original");
  EXPECT_EQ(file.Read().Version(), 0);
  // Read must not create the file as a side effect.
  EXPECT_FALSE(testsupport::Exists(file.Path()));  // reading creates nothing
  file.WriteProbeSecondsLast(4005988200);
  file.WriteReAskSecondsLast(4005988201);
  file.WriteProbeSecondsInterval(3600);
  file.WriteReAskSecondsInterval(60);
  file.WriteVersion(102);
  file.WriteStamp(7);
  const InstalledRelease r = file.Read();
  EXPECT_EQ(r.ProbeLast(), 4005988200);
  EXPECT_EQ(r.ReAskLast(), 4005988201);
  EXPECT_EQ(r.ProbeInterval(), 3600);
  EXPECT_EQ(r.ReAskInterval(), 60);
  EXPECT_EQ(r.Version(), 102);
  EXPECT_EQ(r.Stamp(), 7);
  // The key holds DateTimeText of the seconds converted to days, not the number itself.
  EXPECT_EQ(ReadIniString(file.Path(), "OriginalSetup", "__ProbeSecondsLast", ""),
            DateTimeText(" ", 4005988200 / 86400.0));
  // The exact text is checked only when the user's time separator is a colon, because DateTimeText
  // uses the locale's separators.
  if (UserDateSeparators().time == ':') {
    EXPECT_EQ(ReadIniString(file.Path(), "OriginalSetup", "__ProbeSecondsLast", ""), "09-DEC-2026 14:30:00");
  }
  DeleteFileA(file.Path().c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(InstalledReleaseFile, NowInSeconds) {
  const int64_t before = SecondsFromDateTime(NowDateTime());
  const int64_t now = NowSeconds();
  // The two readings may differ by the time that passes between them, allowed up to 2 seconds.
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 2);
}
