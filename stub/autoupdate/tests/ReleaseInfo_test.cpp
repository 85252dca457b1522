/*
 * Tests ParseReleaseInfo and the VerifiedRelease built from it: refusing files with duplicate or
 * unknown sections and keys, the values the agent reads, switches with overrides, the inform flag,
 * the kept text and the download limit. The Verified helper parses text and converts it in one
 * step, so most tests start from raw information-file text.
 */
#include "autoupdate/ReleaseInfo.h"

#include <gtest/gtest.h>

#include "autoupdate/ReleaseCheck.h"

namespace {

// CRLF text with values that probe the reader: a size beyond 32 bits, a non-numeric Stamp,
// switches "yes" and " 1", a width without a height, and a key the agent does not read.
const char kRelease[] =
    "[NewSetup]\r\nDownloadURL_UPDATE=http://127.0.0.1/up\r\nNameOfUpdateFile=Update.exe\r\n"
    "SizeOfUpdateFile=5000000000\r\nVersionNew=102\r\nStamp=abc\r\nValidVersions=100,101\r\n"
    "RequestConfirmationBeforeDownload=yes\r\nRequestConfirmationBeforeInstall= 1\r\nBackgroundUpdate=1\r\n"
    "ShutDownMethod=Using WM_CLOSE\r\nRunningProcess=<InstallDir>\\app.exe\r\nUnreadKey=dropped\r\n"
    "[General]\r\nAutoInform=0\r\n[AutoInform]\r\nAutoInformW=500\r\n[Signature]\r\nECDSA_P256_SHA256=00ff\r\n";

// A parse failure is recorded as a test failure before the value is converted.
VerifiedRelease Verified(const std::string& text) {
  Result<ReleaseInfo, InfoFileFault> info = ParseReleaseInfo(text);
  EXPECT_TRUE(info.Ok()) << info.Detail();
  return VerifiedReleaseFrom(info.Value(), true);
}

}  // namespace

// Duplicates are found without letter case, and the detail names the second occurrence as written;
// an unknown section is refused. Empty text parses as a file with nothing in it.
TEST(ReleaseInfo, RefusesFilesThatCouldSayTwoThings) {
  struct Case {
    const char* text;
    InfoFileFault fault;
    const char* detail;
  } cases[] = {
      {"[NewSetup]\nVersionNew=2\n[NewSetup]\nVersionNew=9\n", InfoFileFault::DuplicateSection, "NewSetup"},
      {"[NewSetup]\nVersionNew=2\n[newsetup]\nRunningProcess=x\n", InfoFileFault::DuplicateSection, "newsetup"},
      {"[NewSetup]\nRunningProcess=a\nrunningprocess=b\n", InfoFileFault::DuplicateKey, "NewSetup.runningprocess"},
      {"[Signature]\nECDSA_P256_SHA256=1\nECDSA_P256_SHA256=2\n", InfoFileFault::DuplicateKey,
       "Signature.ECDSA_P256_SHA256"},
      {"[NewSetup]\nVersionNew=2\n[Engine]\nRun=evil.exe\n", InfoFileFault::UnknownSection, "Engine"},
  };
  for (const Case& c : cases) {
    Result<ReleaseInfo, InfoFileFault> info = ParseReleaseInfo(c.text);
    ASSERT_FALSE(info.Ok()) << c.text;
    EXPECT_EQ(info.Fault(), c.fault) << c.text;
    EXPECT_EQ(info.Detail(), c.detail);
  }
  EXPECT_TRUE(ParseReleaseInfo(kRelease).Ok());
  EXPECT_TRUE(ParseReleaseInfo("").Ok());
}

TEST(ReleaseInfo, VerifiedValuesAsTheAgentReadsThem) {
  const VerifiedRelease r = Verified(kRelease);
  EXPECT_EQ(r.downloadUrl, "http://127.0.0.1/up");
  EXPECT_EQ(r.updateName, "Update.exe");
  // 5000000000 needs 64 bits, so the size is not cut to 32.
  EXPECT_EQ(r.AnnouncedSize(), 5000000000);
  EXPECT_EQ(r.versionNew, 102);
  EXPECT_EQ(r.stamp, 0);  // not a number
  EXPECT_EQ(r.shutDownMethod, "Using WM_CLOSE");
  EXPECT_EQ(r.runningProcess, "<InstallDir>\\app.exe");
  EXPECT_FALSE(r.inform);
  EXPECT_EQ(r.informWidth, 500);
  // No height was given, so informHeight keeps its default.
  EXPECT_EQ(r.informHeight, 360);
  // 255 in every override slot leaves each switch to the release.
  const uint8_t none[kOverrideCount] = {255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_FALSE(SwitchOn(&r, kConfirmDownload, none));  // "yes" is not "1"
  EXPECT_TRUE(SwitchOn(&r, kConfirmInstall, none));    // " 1": the reader strips the space
  EXPECT_TRUE(SwitchOn(&r, kBackgroundUpdate, none));
  EXPECT_FALSE(SwitchOn(&r, kAskBeforeProbe, none));
}

// The override for a switch sits at index switch - 1: 255 defers to the release, 1 turns it on,
// any other value turns it off. With no release only an override of 1 turns a switch on.
TEST(ReleaseInfo, OverridesApplyWhenASwitchIsAsked) {
  const VerifiedRelease r =
      Verified("[NewSetup]\nRequestConfirmationBeforeDownload=1\nRestartProcess=1\nRequestConfirmationBeforeInstallForce=1\n");
  uint8_t overrides[kOverrideCount] = {255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_TRUE(SwitchOn(&r, kConfirmDownload, overrides));
  overrides[kConfirmDownload - 1] = 0;
  EXPECT_FALSE(SwitchOn(&r, kConfirmDownload, overrides));
  overrides[kAskBeforeProbe - 1] = 1;
  EXPECT_TRUE(SwitchOn(nullptr, kAskBeforeProbe, overrides));  // no release: only an override sets it
  EXPECT_FALSE(SwitchOn(nullptr, kRestartProcess, overrides));
  overrides[kRestartProcess - 1] = 7;  // anything but 1 is off
  EXPECT_FALSE(SwitchOn(&r, kRestartProcess, overrides));
  EXPECT_TRUE(SwitchOn(&r, kConfirmInstallForce, overrides));
}

// The value is read as a number equal to 1, so leading zeros, a space, a plus sign and a hex
// prefix pass; trailing text, 2 or words fail.
TEST(ReleaseInfo, InformReleaseAsANumber) {
  for (const char* on : {"1", "01", " 1", "+1", "0x1"}) {
    EXPECT_TRUE(IsInformRelease(on)) << on;
    EXPECT_TRUE(Verified(std::string("[General]\nAutoInform=") + on + "\n").inform) << on;
  }
  for (const char* off : {"", "0", "2", "1x", "yes"}) EXPECT_FALSE(IsInformRelease(off)) << off;
}

// keptText holds only the keys the agent reads; parsed again it gives the same canonical bytes and
// signature, and converting it again gives the same kept text.
TEST(ReleaseInfo, KeptCopyHoldsOnlyTheValuesReadAndVerifiesTheSame) {
  const VerifiedRelease r = Verified(kRelease);
  EXPECT_EQ(r.keptText.find("UnreadKey"), std::string::npos);
  Result<ReleaseInfo, InfoFileFault> original = ParseReleaseInfo(kRelease);
  Result<ReleaseInfo, InfoFileFault> kept = ParseReleaseInfo(r.keptText);
  ASSERT_TRUE(kept.Ok()) << kept.Detail();
  const InfoValue before = [&](const std::string& s, const std::string& k) { return original.Value().Value(s, k); };
  const InfoValue after = [&](const std::string& s, const std::string& k) { return kept.Value().Value(s, k); };
  // What the signature covers is the same, and so is the signature.
  EXPECT_EQ(CanonicalInfoBytes(after), CanonicalInfoBytes(before));
  EXPECT_EQ(after(kSignatureSection, kSignatureKey), "00ff");
  EXPECT_EQ(VerifiedReleaseFrom(kept.Value(), true).keptText, r.keptText);
}

// With a digest announced the limit is the exact size; without one it is the size plus the size
// test's tolerance, so 5000 gives 5099. The largest int64 stays as it is rather than wrapping, no
// size gives 0, and an inform release uses its inform file's size.
TEST(ReleaseInfo, DownloadStopsAtTheAnnouncedSize) {
  struct Case {
    const char* text;
    int64_t limit;
  } cases[] = {
      {"[NewSetup]\nSizeOfUpdateFile=5000\nSHA256OfUpdateFile=ab\n", 5000},  // signed: exactly
      {"[NewSetup]\nSizeOfUpdateFile=5000\n", 5099},                          // the size test's tolerance
      {"[NewSetup]\nSizeOfUpdateFile=9223372036854775807\n", 9223372036854775807},
      {"[NewSetup]\n", 0},
      {"[General]\nAutoInform=1\n[AutoInform]\nSizeOfInformFile=70\nSHA256OfInformFile=cd\n", 70},
  };
  for (const Case& c : cases) EXPECT_EQ(Verified(c.text).DownloadLimit(), c.limit) << c.text;
}
