/*
 * Maps raw Windows version numbers plus 64-bit and server flags to a version text, a short name
 * and a flag bit. The tests also cover correcting a report capped at 6.3 from a kernel version
 * string, the Windows 8 check, and the centering arithmetic for a window. The name table below
 * drives both the per-row check and the flag-bit check.
 */
#include "foundation/OSName.h"

#include <gtest/gtest.h>

namespace {

// Platform 0, 1 and 2 rows stand for Win32s, the 9x family and NT, judging by the names they
// expect.
struct NameCase {
  uint32_t platform, major, minor, build;
  bool is64, isServer;
  const char* version;
  const char* name;
  uint32_t flag;
};

// Every row of the name table and both overrides, in their order.
const NameCase kNameCases[] = {
    {0, 3, 10, 0, false, false, "3.10", "32S", 0},
    {1, 4, 0, 950, false, false, "4.0", "95", 1},
    {1, 4, 10, 1998, false, false, "4.10", "98", 2},
    {1, 4, 90, 3000, false, false, "4.90", "ME", 4},
    {1, 4, 10, 3000, false, false, "4.90", "ME", 4},
    {1, 4, 10, (4u << 24) | (10u << 16) | 2222, false, false, "4.10", "98", 2},
    {1, 4, 3, 0, false, false, "4.3", "9x", 1},
    {2, 4, 0, 1381, false, false, "4.0", "NT", 0x8},
    {2, 5, 0, 2195, false, false, "5.0", "2000", 0x10},
    {2, 5, 1, 2600, false, false, "5.1", "XP", 0x20},
    {2, 5, 2, 3790, false, false, "5.2", "2003", 0x40},
    {2, 6, 0, 6002, false, false, "6.0", "Vista", 0x80},
    {2, 6, 1, 7601, false, false, "6.1", "7", 0x400},
    {2, 6, 2, 9200, false, false, "6.2", "8", 0x8000},
    {2, 6, 3, 9600, false, false, "6.3", "8.1", 0x40000},
    {2, 10, 0, 19045, false, false, "10.0", "10", 0x200000},
    {2, 3, 51, 1057, false, false, "3.51", "NTx", 8},
    {2, 11, 0, 1, false, false, "11.0", "NTx", 8},
    // 64-bit
    {2, 5, 1, 2600, true, false, "5.1", "XP", 0x20},
    {2, 5, 2, 3790, true, false, "5.2", "XP.64", 0x100},
    {2, 6, 0, 6002, true, false, "6.0", "Vista.64", 0x200},
    {2, 6, 1, 7601, true, false, "6.1", "7.64", 0x800},
    {2, 6, 2, 9200, true, false, "6.2", "8.64", 0x10000},
    {2, 6, 3, 9600, true, false, "6.3", "8.1.64", 0x80000},
    {2, 10, 0, 19045, true, false, "10.0", "10.64", 0x400000},
    {2, 11, 0, 1, true, false, "11.0", "NTx", 8},
    // servers, 64-bit
    {2, 5, 2, 3790, true, true, "5.2", "XP.64", 0x100},
    {2, 6, 0, 6002, true, true, "6.0", "2008.64", 0x2000},
    {2, 6, 1, 7601, true, true, "6.1", "2008R2.64", 0x4000},
    {2, 6, 2, 9200, true, true, "6.2", "2012.64", 0x20000},
    {2, 6, 3, 9600, true, true, "6.3", "2012R2.64", 0x100000},
    {2, 10, 0, 17763, true, true, "10.0", "10.64", 0x400000},
    // servers, 32-bit
    {2, 5, 2, 3790, false, true, "5.2", "2003", 0x40},
    {2, 6, 0, 6002, false, true, "6.0", "2008", 0x1000},
    {2, 6, 1, 7601, false, true, "6.1", "7", 0x400},
    // the 9x family and Win32s ignore both flags
    {1, 4, 10, 1998, true, true, "4.10", "98", 2},
    {0, 3, 10, 0, true, true, "3.10", "32S", 0},
};

}  // namespace

// For the 9x family only the low 16 bits of the build count: 2222 in the high-word row still gives
// "98", while build 3000 turns 4.10 into ME "4.90". NT versions outside the table, such as 3.51 or
// 11.0, share "NTx" and flag 8. The 64-bit and server flags change names only from 5.2 on.
TEST(OSName, EveryRowAndOverride) {
  for (const NameCase& c : kNameCases) {
    OSVersionNumbers v;
    v.platform = c.platform;
    v.major = c.major;
    v.minor = c.minor;
    v.build = c.build;
    const OSNameInfo info = OSNameFor(v, c.is64, c.isServer);
    SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.platform) + ":" + std::to_string(c.major) + "." +
                 std::to_string(c.minor) + " 64=" + std::to_string(c.is64) + " server=" + std::to_string(c.isServer));
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.flag, c.flag);
  }
}

TEST(OSName, BuildAndServicePack) {
  // Brace initialisation takes major, minor, build and platform in that order, unlike the field
  // order used in the table loop.
  OSVersionNumbers v{6, 1, 7601, kPlatformNT};
  // Blanks and tabs around the service pack text are trimmed.
  OSNameInfo info = OSNameFor(v, false, false, "  Service Pack 1 \t");
  EXPECT_EQ(info.servicePack, "Service Pack 1");
  EXPECT_EQ(info.build, 7601u);
  // The 9x family keeps its version in the high word of the build.
  v = {4, 10, (4u << 24) | (10u << 16) | 2222, kPlatformWin9x};
  EXPECT_EQ(OSNameFor(v, false, false).build, 2222u);
}

// Flags 0, 1 and 8 belong to several names, so only the other flags must be single bits. Their
// union 0x7FFFFF shows that every bit from 0x1 to 0x400000 is used by some row.
TEST(OSName, FlagsAreDistinctBits) {
  uint32_t seen = 0;
  for (const NameCase& c : kNameCases) {
    if (c.flag == 0 || c.flag == 1 || c.flag == 8) continue;  // shared by several names
    EXPECT_EQ(c.flag & (c.flag - 1), 0u) << c.name;
  }
  for (const NameCase& c : kNameCases) seen |= c.flag;
  EXPECT_EQ(seen, 0x7FFFFFu);
}

TEST(OSName, KernelVersionCorrectsCappedReports) {
  const OSVersionNumbers capped{6, 3, 9600, kPlatformNT};
  // A 6.3 report is replaced by the first three numbers of the kernel text, and the platform is
  // kept.
  OSVersionNumbers v = CorrectOSVersion(capped, "10.0.19041.1");
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.build, 19041u);
  EXPECT_EQ(v.platform, kPlatformNT);
  EXPECT_EQ(OSNameFor(v, false, false).name, "10");
  EXPECT_EQ(OSNameFor(v, true, false).name, "10.64");

  // Reports below 6.3 (and those with minor < 3) are taken as they are.
  const OSVersionNumbers seven{6, 1, 7601, kPlatformNT};
  // A 10.0 report is not lowered by a 6.3 kernel version either.
  EXPECT_EQ(CorrectOSVersion(seven, "10.0.19041.1").major, 6u);
  const OSVersionNumbers ten{10, 0, 19045, kPlatformNT};
  EXPECT_EQ(CorrectOSVersion(ten, "6.3.9600.0").major, 10u);

  // A kernel version that cannot be read leaves the record alone.
  for (const char* bad : {"", "10.0", "10.x.1", "a.b.c.d", "..."}) {
    v = CorrectOSVersion(capped, bad);
    EXPECT_EQ(v.major, 6u) << bad;
    EXPECT_EQ(v.minor, 3u) << bad;
    EXPECT_EQ(v.build, 9600u) << bad;
  }
  // A true 8.1 stays 8.1.
  v = CorrectOSVersion(capped, "6.3.9600.17415");
  EXPECT_EQ(OSNameFor(v, false, false).name, "8.1");
}

TEST(OSName, Win8OrLater) {
  // True needs the NT platform and at least 6.2; a 10.0 on the 9x platform is false.
  EXPECT_FALSE(IsWin8OrLaterFor({6, 1, 0, kPlatformNT}));
  EXPECT_TRUE(IsWin8OrLaterFor({6, 2, 0, kPlatformNT}));
  EXPECT_TRUE(IsWin8OrLaterFor({6, 3, 0, kPlatformNT}));
  EXPECT_TRUE(IsWin8OrLaterFor({10, 0, 0, kPlatformNT}));
  EXPECT_FALSE(IsWin8OrLaterFor({5, 2, 0, kPlatformNT}));
  EXPECT_FALSE(IsWin8OrLaterFor({10, 0, 0, kPlatformWin9x}));
}

TEST(OSName, CenterInAreaRoundsTowardZero) {
  int x = 0, y = 0;
  // The third and fourth arguments are the right and bottom edges: x = left + (right - left -
  // width) / 2 = (1024 - 301) / 2 = 361.
  CenterInArea(0, 0, 1024, 768, 301, 200, x, y);
  EXPECT_EQ(x, 361);  // 723 / 2
  EXPECT_EQ(y, 284);
  CenterInArea(10, 20, 110, 70, 100, 50, x, y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  // A window larger than the area: negative half-widths round toward zero.
  CenterInArea(0, 0, 100, 100, 103, 105, x, y);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -2);
}
