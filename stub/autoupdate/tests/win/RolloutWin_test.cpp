/*
 * Tests the rollout rules against a real .original file in a scratch folder. An installation id is
 * drawn once, kept, and replaced only when damaged. The channel comes from the switch when given,
 * which is then stored, or else from the stored value, with "stable" when neither is set. A
 * malformed channel is refused and not stored. The offer decides, from the information file's
 * [Release] section, whether this machine gets the release.
 */
#include "autoupdate/win/RolloutWin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/IniWin.h"

namespace {

// An installation's .original and information file in a fresh folder.
class RolloutFiles : public ::testing::Test {
 protected:
  // Every test starts from a .original that holds only VersionOriginal=4.
  void SetUp() override {
    ASSERT_TRUE(testsupport::WriteBytes(file_.Path(), "[OriginalSetup]\r\nVersionOriginal=4\r\n"));
  }
  void TearDown() override {
    DeleteFileA(file_.Path().c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  std::string Original(const char* key) { return ReadIniString(file_.Path(), "OriginalSetup", key, ""); }
  // dir_ is declared before file_, so it is initialised first and file_ can build its path from
  // it.
  std::string dir_ = testsupport::ScratchDir("rollout");
  InstalledReleaseFile file_{dir_ + "\\Tool.original"};
};

}  // namespace

TEST_F(RolloutFiles, InstallationIdDrawnOnceAndKept) {
  // The first call writes a new id under InstallationId.
  const std::string id = KeptInstallationId(file_, file_.Read());
  ASSERT_TRUE(IsInstallationId(id)) << id;
  EXPECT_EQ(Original("InstallationId"), id);
  EXPECT_EQ(KeptInstallationId(file_, file_.Read()), id);  // the same place in every rollout
  // Adding the id leaves the other keys untouched.
  EXPECT_EQ(Original("VersionOriginal"), "4");
  // A damaged id is replaced by a new random one.
  ASSERT_TRUE(WriteIniString(file_.Path(), "OriginalSetup", "InstallationId", "not-an-id"));
  const std::string fresh = KeptInstallationId(file_, file_.Read());
  EXPECT_TRUE(IsInstallationId(fresh));
  EXPECT_NE(fresh, id);
}

TEST_F(RolloutFiles, ChannelFromTheSwitchKeptElseTheInstallation) {
  Result<std::string, ChannelFault> channel = InstalledChannel(file_, file_.Read(), "");
  ASSERT_TRUE(channel.Ok());
  // With no switch and no stored channel, the result is "stable".
  EXPECT_EQ(channel.Value(), "stable");
  ASSERT_TRUE(WriteIniString(file_.Path(), "OriginalSetup", "Channel", "beta"));
  channel = InstalledChannel(file_, file_.Read(), "");
  ASSERT_TRUE(channel.Ok());
  EXPECT_EQ(channel.Value(), "beta");
  // A non-empty switch wins over the stored channel and is written back.
  channel = InstalledChannel(file_, file_.Read(), "nightly");
  ASSERT_TRUE(channel.Ok());
  EXPECT_EQ(channel.Value(), "nightly");
  EXPECT_EQ(Original("Channel"), "nightly");  // kept for later runs
  // A malformed switch fails with Malformed and leaves the stored channel as it was.
  channel = InstalledChannel(file_, file_.Read(), "..\\x");
  EXPECT_FALSE(channel.Ok());
  EXPECT_EQ(channel.Fault(), ChannelFault::Malformed);
  EXPECT_EQ(Original("Channel"), "nightly");
}

TEST_F(RolloutFiles, OfferFromTheInformationFileAtHand) {
  const struct {
    const char* release;  // [Release] lines
    int64_t installed;
    ProbeOutcome outcome;
    // The offer's outcome and its unasked flag are both checked.
    bool unasked;
  } cases[] = {
      {"", 4, ProbeOutcome::Offered, false},  // an older packager's file: every machine
      {"RolloutPercent=100\r\nHalted=0\r\nMinimumVersion=0\r\n", 4, ProbeOutcome::Offered, false},
      {"RolloutPercent=0\r\nHalted=0\r\nMinimumVersion=0\r\n", 4, ProbeOutcome::NotYetOffered, false},
      {"RolloutPercent=100\r\nHalted=1\r\nMinimumVersion=0\r\n", 4, ProbeOutcome::Halted, false},
      {"RolloutPercent=0\r\nHalted=0\r\nMinimumVersion=5\r\n", 4, ProbeOutcome::Offered, true},
  };
  for (const auto& c : cases) {
    std::string info = "[NewSetup]\r\nVersionNew=6\r\nStamp=6\r\n";
    // The [Release] section is added only for rows that give release lines.
    if (*c.release)
      info += std::string("[Release]\r\nChannel=stable\r\nIssuedAt=2026-12-13T00:00:00Z\r\n") + c.release;
    const Result<ReleaseInfo, InfoFileFault> read = ParseReleaseInfo(info);
    ASSERT_TRUE(read.Ok()) << read.Detail();
    // InstalledReleaseFrom parses the text directly, so only the shared file_ touches the disk.
    const InstalledRelease installed =
        InstalledReleaseFrom("[OriginalSetup]\r\nVersionOriginal=" + std::to_string(c.installed) + "\r\n");
    const ReleaseOffer offer = OfferToThisMachine(read.Value(), file_, installed);
    EXPECT_EQ(offer.outcome, c.outcome) << c.release << offer.reason;
    EXPECT_EQ(offer.unasked, c.unasked) << c.release;
  }
}
