/*
 * Tests the record of an update under way. PendingDownloadOf fills it from a verified release and
 * a folder, PendingUpdateText writes it and ParsePendingUpdate reads it back. IsPendingFor says
 * whether a stored record still belongs to a freshly fetched release, and JudgeInterruptedEngine
 * decides whether an install engine that stopped unobserved got as far as installing. Release
 * parses the same info text on every call, so records made from one call match another.
 */
#include "autoupdate/PendingUpdate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

VerifiedRelease Release() {
  Result<ReleaseInfo, InfoFileFault> info = ParseReleaseInfo(
      "[NewSetup]\nDownloadURL_UPDATE=http://site/up\nNameOfUpdateFile=Update.exe\nSizeOfUpdateFile=4096\n"
      "SHA256OfUpdateFile=ab12\nVersionNew=3\nStamp=77\n");
  return VerifiedReleaseFrom(info.Value(), true);
}

}  // namespace

TEST(PendingUpdate, RecordReadsBackAsWritten) {
  // The install record copies the download record and adds the engine fields, so one loop checks
  // that both phases round trip.
  PendingUpdate download = PendingDownloadOf(Release(), "C:\\Temp\\DOWNLOAD_0123456789ABCDEF");
  PendingUpdate install = download;
  install.phase = PendingPhase::Install;
  install.engineFolder = "C:\\Temp\\SETUP_0123456789ABCDEF";
  install.engineProcessId = 4242;
  install.engineStartTime = 133000000000000000;
  install.engineAtom = "QzggBzltkzByqcQfjuhUqKvpvqb1234";
  install.bootTime = 13300000000;
  for (const PendingUpdate& written : {download, install}) {
    Result<PendingUpdate> read = ParsePendingUpdate(PendingUpdateText(written));
    ASSERT_TRUE(read.Ok()) << read.Detail();
    const PendingUpdate& back = read.Value();
    EXPECT_EQ(back.phase, written.phase);
    EXPECT_EQ(back.folder, written.folder);
    // 77, 3 and "ab12" are the values written in Release's info text.
    EXPECT_EQ(back.stamp, 77);
    EXPECT_EQ(back.versionNew, 3);
    EXPECT_EQ(back.updateSha256, "ab12");
    EXPECT_EQ(back.engineFolder, written.engineFolder);
    EXPECT_EQ(back.engineProcessId, written.engineProcessId);
    EXPECT_EQ(back.engineStartTime, written.engineStartTime);
    EXPECT_EQ(back.engineAtom, written.engineAtom);
    EXPECT_EQ(back.bootTime, written.bootTime);
    EXPECT_TRUE(IsPendingFor(back, Release()));
  }
}

TEST(PendingUpdate, IncompleteRecordsAreRefused) {
  const std::string whole = PendingUpdateText(PendingDownloadOf(Release(), "C:\\Temp\\DOWNLOAD_1"));
  // without removes the first occurrence of a line and otherwise returns the text unchanged, which
  // is why each line's presence is asserted before its removal is tested.
  auto without = [&](const std::string& line) {
    std::string text = whole;
    const size_t at = text.find(line);
    return at == std::string::npos ? text : text.erase(at, line.size());
  };
  EXPECT_TRUE(ParsePendingUpdate(whole).Ok());
  for (const char* line : {"Phase=download\r\n", "Folder=C:\\Temp\\DOWNLOAD_1\r\n", "Name=Update.exe\r\n",
                           "DownloadURL=http://site/up\r\n"}) {
    ASSERT_NE(whole.find(line), std::string::npos) << line;
    EXPECT_FALSE(ParsePendingUpdate(without(line)).Ok()) << line;
  }
  std::string unknown = whole;
  // find is case-sensitive, so the first "download" is the phase value, not the DOWNLOAD folder or
  // the DownloadURL key.
  unknown.replace(unknown.find("download"), 8, "finished");
  EXPECT_FALSE(ParsePendingUpdate(unknown).Ok());
  EXPECT_FALSE(ParsePendingUpdate("").Ok());
}

TEST(PendingUpdate, ContinuedOnlyForTheSameRelease) {
  const PendingUpdate pending = PendingDownloadOf(Release(), "C:\\Temp\\DOWNLOAD_1");
  // Each change alters one field of a fresh release; any single difference ends the match.
  const std::function<void(VerifiedRelease&)> changes[] = {
      [](VerifiedRelease& r) { r.stamp = 78; },
      [](VerifiedRelease& r) { r.versionNew = 4; },
      [](VerifiedRelease& r) { r.downloadUrl = "http://other/up"; },
      [](VerifiedRelease& r) { r.updateName = "Other.exe"; },
      [](VerifiedRelease& r) { r.updateSize = "4097"; },
      [](VerifiedRelease& r) { r.updateSha256 = "cd34"; },
  };
  EXPECT_TRUE(IsPendingFor(pending, Release()));
  int n = 0;
  for (const auto& change : changes) {
    VerifiedRelease other = Release();
    change(other);
    EXPECT_FALSE(IsPendingFor(pending, other)) << "change " << n++;
  }
}

TEST(PendingUpdate, InterruptedEngineJudgedByAtomAndInstalledVersion) {
  PendingUpdate pending = PendingDownloadOf(Release(), "C:\\Temp\\DOWNLOAD_1");
  pending.phase = PendingPhase::Install;
  pending.engineAtom = "atom";
  // The rows show that an installed version of 3 or more means installed in any case; with the old
  // version, a consumed atom counts only within the same boot.
  struct Case {
    const char* what;
    bool sameBoot, atomLeft;
    int64_t versionOriginal;
    EngineVerdict verdict;
  } cases[] = {
      {"atom consumed, version not yet written", true, false, 2, EngineVerdict::Installed},
      {"atom left, nothing written", true, true, 2, EngineVerdict::NotInstalled},
      {"the engine wrote the new version", true, true, 3, EngineVerdict::Installed},
      {"after a restart of the machine every atom is gone", false, false, 2, EngineVerdict::NotInstalled},
      {"after a restart the version still tells", false, false, 3, EngineVerdict::Installed},
      {"a later version installed meanwhile", false, true, 5, EngineVerdict::Installed},
  };
  for (const Case& c : cases) {
    EngineEvidence evidence;
    evidence.sameBoot = c.sameBoot;
    evidence.atomLeft = c.atomLeft;
    evidence.versionOriginal = c.versionOriginal;
    EXPECT_EQ(JudgeInterruptedEngine(pending, evidence), c.verdict) << c.what;
  }
  // Without a recorded atom (the engine's start was not recorded) only
  // the version tells.
  pending.engineAtom.clear();
  // atomLeft keeps its default here; an unrecorded atom is not read as consumed, else this would
  // come out installed like the first row.
  EngineEvidence none;
  none.sameBoot = true;
  none.versionOriginal = 2;
  EXPECT_EQ(JudgeInterruptedEngine(pending, none), EngineVerdict::NotInstalled);
}
