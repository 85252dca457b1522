/*
 * Tests that a probe sends If-None-Match and If-Modified-Since only when the local copy matches
 * the stored record's length and CRC-32, and how a background rate in KB/s becomes a byte cap.
 */
#include "autoupdate/InfoFileProbe.h"

#include <gtest/gtest.h>

TEST(InfoFileProbe, ConditionsOnlyForTheCopyTheRecordDescribes) {
  const std::string copy = "[NewSetup]\r\nVersionNew=5\r\n";
  InfoCopyRecord record;
  record.etag = "\"1b-9\"";
  record.lastModified = "Wed, 09 Dec 2026 14:30:00 GMT";
  record.length = int64_t(copy.size());
  record.crc = CopyChecksum(copy);
  // (copy at hand, conditions sent)
  struct Case {
    std::string copy;
    bool conditional;
  } cases[] = {
      {copy, true},
      {"[NewSetup]\r\nVersionNew=6\r\n", false},  // same length, other bytes
      {copy + " ", false},
      {"", false},  // no copy: nothing to fall back on
  };
  for (const auto& c : cases) {
    DownloadOptions options;
    // Presetting a stale tag shows that a mismatching copy clears the conditions rather than
    // leaving old ones in place.
    options.ifNoneMatch = "stale";
    SetProbeConditions(record, c.copy, options);
    EXPECT_EQ(options.ifNoneMatch, c.conditional ? record.etag : "") << c.copy;
    EXPECT_EQ(options.ifModifiedSince, c.conditional ? record.lastModified : "") << c.copy;
  }
  EXPECT_EQ(CopyChecksum("123456789"), 0xCBF43926u);  // the CRC-32 check value
}

TEST(InfoFileProbe, BackgroundRate) {
  // 2048 KB/s times 1024 gives 2097152 bytes per second; a negative rate takes the default and a
  // huge one is held at UINT32_MAX.
  EXPECT_EQ(BackgroundBytesPerSecond(2048), 2097152u);
  EXPECT_EQ(BackgroundBytesPerSecond(0), 0u);  // no cap
  EXPECT_EQ(BackgroundBytesPerSecond(-1), BackgroundBytesPerSecond(kDefaultBackgroundRateKBps));
  EXPECT_EQ(BackgroundBytesPerSecond(int64_t(1) << 40), UINT32_MAX);
}
