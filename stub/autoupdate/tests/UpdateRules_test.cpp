/*
 * Tests the pure rules behind an automatic update. They cover when a probe or a re-ask is due, how
 * much a downloaded size may differ, the ordered chain of checks in DecideUpdate, and the texts,
 * shutdown names, command lines and test-mode rules built around them. DecideUpdate is driven
 * through FakeFacts, which answers from fields and logs every question it is asked. From that log
 * the tests see which facts were read and how often. Table-driven tests attach each row's
 * description to its expectations, so a failure names the case.
 */
#include "autoupdate/UpdateRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

// In this table a result of 1 means probe, 0 means not now, and 2 appears only with interval 0 and
// no force. The due test is elapsed >= interval: last = now - 60 with interval 60 gives 1, but now
// - 59 gives 0. In test mode a positive interval acts as 5 seconds, so now - 5 probes and now - 4
// does not. Interval 0 still means once and -1 still means never. Force turns every row into an
// ordinary probe.
TEST(ShotTimeStatus, TableOfTimes) {
  // A fixed "now" keeps every row independent of the real clock.
  const int64_t now = 4005988200;
  struct Case {
    const char* what;
    bool probing, force, testMode;
    int64_t interval, last;
    int expected;
  } cases[] = {
      {"interval passed", true, false, false, 60, now - 60, 1},
      {"one second early", true, false, false, 60, now - 59, 0},
      {"daily, probed an hour ago", true, false, false, 86400, now - 3600, 0},
      {"daily, probed an hour ago, forced", true, true, false, 86400, now - 3600, 1},
      {"interval 0: once", true, false, false, 0, now, 2},
      {"interval 0, last in the future", true, false, false, 0, now + 10, 0},
      {"interval 0 forced: an ordinary probe", true, true, false, 0, now, 1},
      {"interval -1: never", true, false, false, -1, 0, 0},
      {"interval -1 forced", true, true, false, -1, 0, 1},
      {"probing disabled", false, false, false, 60, 0, 0},
      {"probing disabled but forced", false, true, false, 60, now, 1},
      {"test mode: 5 s", true, false, true, 86400, now - 5, 1},
      {"test mode: 4 s", true, false, true, 86400, now - 4, 0},
      {"test mode, interval 0 stays once", true, false, true, 0, now - 5, 2},
      {"test mode, interval -1 stays never", true, false, true, -1, now - 5, 0},
      {"huge last time does not wrap", true, false, false, 60, std::numeric_limits<int64_t>::max(), 0},
      {"huge interval does not wrap", true, false, false, std::numeric_limits<int64_t>::max(), now, 0},
      {"most negative last time", true, false, false, -5, std::numeric_limits<int64_t>::min(), 1},
  };
  for (const Case& c : cases) {
    // ShotTimeStatus takes force by reference, so a writable copy is passed and checked
    // afterwards.
    bool force = c.force;
    EXPECT_EQ(ShotTimeStatus(c.probing, force, c.testMode, c.interval, c.last, now), c.expected) << c.what;
    // The call is expected to clear the force flag in every row, so a force is used up by one
    // decision.
    EXPECT_FALSE(force) << c.what;
  }
}

// ReAskDue(interval, last, now) is never due for an interval of zero or below, and otherwise only
// when now - last is strictly greater than the interval: 1000 - 900 = 100 is not due, 1000 - 899 =
// 101 is.
TEST(ReAskDue, StrictlyAfterTheInterval) {
  EXPECT_FALSE(ReAskDue(0, 0, 1000));       // 0: never again
  EXPECT_FALSE(ReAskDue(-10, 0, 1000));
  EXPECT_FALSE(ReAskDue(100, 900, 1000));   // equal is not past
  EXPECT_TRUE(ReAskDue(100, 899, 1000));
  // A maximal interval must not overflow into "due".
  EXPECT_FALSE(ReAskDue(std::numeric_limits<int64_t>::max(), 1, 1000));
}

// The tolerance is below 100 bytes either way: 1099 and 901 match 1000, while 1100 and 900 do not.
TEST(UpdateSize, WithinNinetyNineBytes) {
  EXPECT_TRUE(SizeWithinTolerance(1099, 1000));
  EXPECT_FALSE(SizeWithinTolerance(1100, 1000));
  EXPECT_TRUE(SizeWithinTolerance(901, 1000));
  EXPECT_FALSE(SizeWithinTolerance(900, 1000));
  EXPECT_FALSE(SizeWithinTolerance(-1, 1000));  // the remote file was not found
  // 32-bit values far apart do not overflow into a match.
  EXPECT_FALSE(SizeWithinTolerance(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  // Only the low 32 bits count.
  EXPECT_TRUE(SizeWithinTolerance((int64_t(1) << 32) + 5, 5));
}

namespace {

// Answers from a table and records which questions were asked.
struct FakeFacts : DecisionFacts {
  // The defaults pass every check (original 7, new 8, different stamps, valid, size OK), so each
  // case changes just one field away from code 6.
  bool fetched = true;
  int64_t versionOriginal = 7, stampOriginal = 1, stampNew = 2, versionNew = 8;
  bool reAsk = false, manual = false, valid = true, sizeOk = true;
  // Question names in the order DecideUpdate asked them.
  std::vector<std::string> asked;
  // The comma operator logs the question first and then yields the stored answer.
  bool InfoFetched() override { return asked.push_back("fetched"), fetched; }
  // Each reading may differ, as the file behind it may change meanwhile.
  std::vector<int64_t> laterVersionOriginals;
  // Returns the current value and only then moves to the next queued one, so a second call within
  // one decision would see a different number.
  int64_t VersionOriginal() override {
    asked.push_back("vo");
    const int64_t now = versionOriginal;
    if (!laterVersionOriginals.empty()) {
      versionOriginal = laterVersionOriginals.front();
      laterVersionOriginals.erase(laterVersionOriginals.begin());
    }
    return now;
  }
  int64_t StampOriginal() override { return asked.push_back("so"), stampOriginal; }
  int64_t StampNew() override { return asked.push_back("sn"), stampNew; }
  bool ReAskDue() override { return asked.push_back("reask"), reAsk; }
  bool ManualCheck() override { return asked.push_back("manual"), manual; }
  int64_t VersionNew() override { return asked.push_back("vn"), versionNew; }
  // Records the version DecideUpdate passed, so a test can tell which reading it used.
  int32_t validAskedFor = 0;
  bool ValidForVersion(int32_t version) override { return asked.push_back("valid"), validAskedFor = version, valid; }
  bool UpdateSizeOK() override { return asked.push_back("size"), sizeOk; }
  // Linear search of the log; the order and count of questions do not matter here.
  bool Asked(const std::string& q) const {
    for (const auto& a : asked)
      if (a == q) return true;
    return false;
  }
};

}  // namespace

// The codes rank the checks in the order they run: info file fetched (0), original version above
// zero (1), stamp changed (2), new version higher (3), valid for the installed version (4), size
// within tolerance (5), and 6 when all pass. An unchanged stamp is still accepted when a re-ask is
// due or the check is manual.
TEST(DecideUpdate, EachTestInOrderWithItsReason) {
  struct Case {
    const char* what;
    void (*set)(FakeFacts&);
    int code;
    const char* reason;
  } cases[] = {
      {"info file not fetched", [](FakeFacts& f) { f.fetched = false; }, 0, "Error downloading .INFO file"},
      {"no .original", [](FakeFacts& f) { f.versionOriginal = 0; }, 1, "Error reading .ORIGINAL file"},
      {"negative original", [](FakeFacts& f) { f.versionOriginal = -3; }, 1, "Error reading .ORIGINAL file"},
      {"same stamp", [](FakeFacts& f) { f.stampNew = f.stampOriginal; }, 2, "Too early for retesting"},
      {"same version", [](FakeFacts& f) { f.versionNew = 7; }, 3, "New version is not higher then old version"},
      {"older version", [](FakeFacts& f) { f.versionNew = 6; }, 3, "New version is not higher then old version"},
      {"not valid for", [](FakeFacts& f) { f.valid = false; }, 4, "\"Valid for version\" mismatch"},
      {"size", [](FakeFacts& f) { f.sizeOk = false; }, 5, "Download file size error"},
      {"all pass", [](FakeFacts&) {}, 6, "OK"},
      {"same stamp, re-ask due", [](FakeFacts& f) { f.stampNew = f.stampOriginal, f.reAsk = true; }, 6, "OK"},
      {"same stamp, manual check", [](FakeFacts& f) { f.stampNew = f.stampOriginal, f.manual = true; }, 6, "OK"},
      // Versions count as signed 32-bit numbers.
      {"original above 2^31 reads negative", [](FakeFacts& f) { f.versionOriginal = 0x80000000LL; }, 1,
       "Error reading .ORIGINAL file"},
      {"new version wraps below", [](FakeFacts& f) { f.versionNew = (int64_t(1) << 32) + 1; }, 3,
       "New version is not higher then old version"},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case keeps the question log from carrying over between rows.
    FakeFacts facts;
    c.set(facts);
    const int code = DecideUpdate(facts);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(DecisionReason(code), c.reason) << c.what;
    // A later test is not even asked once an earlier one failed: the size
    // test may reach the network.
    EXPECT_EQ(facts.Asked("size"), code >= 5) << c.what;
    EXPECT_EQ(facts.Asked("valid"), code >= 4) << c.what;
  }
}

// VersionOriginal first returns 7 and would return 0 on any later call. With the new version also
// 7 the result is 3, not higher. The count of "vo" shows that one reading served every check.
TEST(DecideUpdate, InstalledVersionIsReadOnce) {
  // The .original file rewritten during the decision: a first reading of 7
  // and a later one of 0 (the file half written) must not add up to "install".
  FakeFacts facts;
  facts.versionNew = 7;
  facts.laterVersionOriginals = {0, 0};
  EXPECT_EQ(DecideUpdate(facts), 3);
  EXPECT_EQ(std::count(facts.asked.begin(), facts.asked.end(), "vo"), 1);

  FakeFacts valid;
  // The first reading is 7 and a second one would be 3. All checks pass, and ValidForVersion
  // receives 7, the single reading.
  valid.laterVersionOriginals = {3};
  EXPECT_EQ(DecideUpdate(valid), 6);
  EXPECT_EQ(valid.validAskedFor, 7);  // the version the other tests saw
}

TEST(DecideUpdate, ReasonListHasSevenItems) {
  EXPECT_EQ(DecisionReason(0), "Error downloading .INFO file");
  EXPECT_EQ(DecisionReason(6), "OK");
  // Any code past 6 has no reason and yields an empty string.
  EXPECT_EQ(DecisionReason(7), "");
}

TEST(UpdateTexts, ProbeQuestion) {
  // The three parts are joined and PROG_NAME is replaced with the program name.
  EXPECT_EQ(ProbeQuestionText("Check PROG_NAME", " on the web", "?", "http://x/", false, "Tool"),
            "Check Tool on the web?");
  // A drive path leaves the second part out, and so does a location too short to tell.
  EXPECT_EQ(ProbeQuestionText("a", "b", "c", "C:\\updates", false, "T"), "ac");
  EXPECT_EQ(ProbeQuestionText("a", "b", "c", "x", false, "T"), "ac");
  EXPECT_EQ(ProbeQuestionText("a", "b", "c", "\\\\server\\share", false, "T"), "abc");
  // With test mode on, kTestModeNote follows the joined text.
  EXPECT_EQ(ProbeQuestionText("PROG_NAME", "", "", "http://x", true, "T"), std::string("T") + kTestModeNote);
}

TEST(UpdateTexts, ProgNameIsCaseSensitiveAndEverywhere) {
  // Only the exact upper-case token is replaced, and every occurrence of it.
  EXPECT_EQ(ReplaceProgName("PROG_NAME and PROG_NAME, not prog_name", "Tool"), "Tool and Tool, not prog_name");
  // Inserted text is not scanned again, so a name containing PROG_NAME stays as given.
  EXPECT_EQ(ReplaceProgName("PROG_NAME", "PROG_NAME!"), "PROG_NAME!");  // no repeated replacement
  EXPECT_EQ(ReplaceProgName("", "x"), "");
}

// The first text is always kept, and one of four suffixes follows it. (confirmInstall, force)
// picks s12 for false/false, s13 for true/false, s18 for false/true and s19 for true/true.
// InstallMessageText picks its second text only when force is set.
TEST(UpdateTexts, DownloadAndInstallQuestions) {
  const DownloadTexts t{"A PROG_NAME.", " s12", " s13", " s18", " s19"};
  struct Case {
    bool confirmInstall, force;
    const char* expected;
  } cases[] = {
      {false, false, "A Tool. s12"}, {true, false, "A Tool. s13"},
      {false, true, "A Tool. s18"},  {true, true, "A Tool. s19"},
  };
  for (const Case& c : cases) EXPECT_EQ(DownloadMessageText(t, c.confirmInstall, c.force, "Tool"), c.expected);
  EXPECT_EQ(InstallMessageText("Install PROG_NAME?", "PROG_NAME will be installed", false, "Tool"), "Install Tool?");
  EXPECT_EQ(InstallMessageText("Install PROG_NAME?", "PROG_NAME will be installed", true, "Tool"),
            "Tool will be installed");
}

TEST(UpdateTexts, DownloadAttention) {
  // With the first argument true, only the third text is returned.
  EXPECT_EQ(DownloadAttentionText(true, "http://h/p.exe", "Aborted", "nf", "ud"), "Aborted");
  // Otherwise the location is followed by "<P><P>" and then the fourth text for drive and UNC
  // paths, or the fifth text for any other location.
  EXPECT_EQ(DownloadAttentionText(false, "C:\\u\\p.exe", "Aborted", "nf", "ud"), "C:\\u\\p.exe<P><P>nf");
  EXPECT_EQ(DownloadAttentionText(false, "\\\\srv\\u\\p.exe", "Aborted", "nf", "ud"), "\\\\srv\\u\\p.exe<P><P>nf");
  EXPECT_EQ(DownloadAttentionText(false, "http://h/p.exe", "Aborted", "nf", "ud"), "http://h/p.exe<P><P>ud");
}

TEST(UpdateTexts, DownloadLabels) {
  // Label numbers 1 to 3 map to keys s31 to s33, and AutoUpdateDefault supplies each key's
  // fallback text.
  EXPECT_STREQ(DownloadLabelKey(1), "s31");
  EXPECT_STREQ(AutoUpdateDefault(DownloadLabelKey(1)), "Downloading INFO File...");
  EXPECT_STREQ(DownloadLabelKey(2), "s32");
  EXPECT_STREQ(AutoUpdateDefault(DownloadLabelKey(2)), "Downloading UPDATE File...");
  EXPECT_STREQ(DownloadLabelKey(3), "s33");
  EXPECT_STREQ(AutoUpdateDefault(DownloadLabelKey(3)), "Downloading INFORM File...");
}

TEST(ShutDownMethods, ExactNames) {
  // Parsing is an exact, case-sensitive match of the whole string.
  EXPECT_EQ(ParseShutDownMethod("Issue a Message Box"), ShutDownKind::AskUser);
  EXPECT_EQ(ParseShutDownMethod("Using WM_CLOSE"), ShutDownKind::Close);
  EXPECT_EQ(ParseShutDownMethod("Using WM_QUIT"), ShutDownKind::Quit);
  EXPECT_EQ(ParseShutDownMethod("Using Terminate Process"), ShutDownKind::Terminate);
  EXPECT_EQ(ParseShutDownMethod("Don't Shut Down"), ShutDownKind::DontShutDown);
  // Case changes, trailing spaces, partial names and the empty string all fall to Other.
  for (const char* other : {"", "using wm_close", "Using WM_CLOSE ", "Terminate"})
    EXPECT_EQ(ParseShutDownMethod(other), ShutDownKind::Other) << other;
  // Of the kinds checked, only DontShutDown skips waiting; Other waits as well.
  EXPECT_FALSE(ShutDownWaits(ShutDownKind::DontShutDown));
  EXPECT_TRUE(ShutDownWaits(ShutDownKind::Other));
  EXPECT_TRUE(ShutDownWaits(ShutDownKind::Terminate));
}

// Precedence is: no connection (unless in test mode), then a download error, then a non-empty
// outcome, and last s21. Only the first two set error.
TEST(ManualCheck, WhatTheUserIsTold) {
  ManualCheckInputs in;
  in.s2 = "Not on line";
  in.s21 = "No new version";
  in.code = 3;
  in.reason = "New version is not higher then old version";

  ManualCheckInputs offline = in;
  offline.connected = false;
  offline.connectionError = "No route";
  ManualCheckNotice n = ManualCheckMessage(offline);
  EXPECT_TRUE(n.error);
  // The connection error follows s2 after "<P><P>" and is left out when it is empty.
  EXPECT_EQ(n.text, "Not on line<P><P>No route");
  offline.connectionError.clear();
  EXPECT_EQ(ManualCheckMessage(offline).text, "Not on line");
  offline.testMode = true;  // test mode never blames the connection
  EXPECT_FALSE(ManualCheckMessage(offline).error);

  ManualCheckInputs failed = in;
  failed.downloadError = "URL --- File Not Found !";
  n = ManualCheckMessage(failed);
  EXPECT_TRUE(n.error);
  EXPECT_EQ(n.text, "URL --- File Not Found !");

  n = ManualCheckMessage(in);
  EXPECT_FALSE(n.error);
  EXPECT_EQ(n.text, "No new version");
  in.developerMode = true;
  // Developer mode appends "(code - reason)" and three spaces after s21.
  EXPECT_EQ(ManualCheckMessage(in).text, "No new version<P><P>(3 - New version is not higher then old version)   ");

  // A newer release this machine is not offered yet is not "up to date".
  ManualCheckInputs waiting = in;
  waiting.developerMode = false;
  waiting.outcome = "a new release is not yet offered to this machine";
  n = ManualCheckMessage(waiting);
  EXPECT_FALSE(n.error);
  EXPECT_EQ(n.text, "a new release is not yet offered to this machine");
  waiting.connected = false;  // the connection's fault still comes first
  EXPECT_EQ(ManualCheckMessage(waiting).text, "Not on line");
}

TEST(AgentCommandLines, SetupParameterAndRestart) {
  // The path is wrapped in double quotes, so a space in it stays one argument.
  EXPECT_EQ(OriginalInfoFileParameter("C:\\App Dir\\Tool.Update.info"), "/OriginalInfoFile=\"C:\\App Dir\\Tool.Update.info\"");
  // Directory and file are joined with no separator added, so the directory must end in a
  // backslash. The fixed switches follow, with the transient list passed unchanged.
  EXPECT_EQ(RestartAgentCommand("C:\\App\\", "Agent.exe", "|255|255|255|255|255|255|255|255|"),
            "C:\\App\\Agent.exe /_ZZ=99 /WAIT=10 /TRANSIENT=|255|255|255|255|255|255|255|255|");
}

TEST(TestMode, OnlyOnTheDayWritten) {
  // Test mode needs the switch to be exactly "1" and the written day text to equal today's
  // exactly. Spaces, letter case or an empty day turn it off.
  EXPECT_TRUE(TestModeInForce("1", "12-DEC-2026", "12-DEC-2026"));
  EXPECT_FALSE(TestModeInForce("1", "11-DEC-2026", "12-DEC-2026"));
  EXPECT_FALSE(TestModeInForce("1", "", "12-DEC-2026"));
  EXPECT_FALSE(TestModeInForce("0", "12-DEC-2026", "12-DEC-2026"));
  EXPECT_FALSE(TestModeInForce("1 ", "12-DEC-2026", "12-DEC-2026"));
  EXPECT_FALSE(TestModeInForce("1", "12-dec-2026", "12-DEC-2026"));
}

TEST(TestMode, RegistryReadEveryThirtySeconds) {
  // Now always reads. WhenDue reads only when more than 30000 ms have passed, so 31000 - 1000 =
  // 30000 is not enough but 30001 is.
  EXPECT_TRUE(TestModeReadDue(TestModeRead::Now, 1000, 1000));
  EXPECT_FALSE(TestModeReadDue(TestModeRead::WhenDue, 31000, 1000));
  EXPECT_TRUE(TestModeReadDue(TestModeRead::WhenDue, 31001, 1000));
  // The tick count wraps after 49.7 days.
  EXPECT_FALSE(TestModeReadDue(TestModeRead::WhenDue, 5000, 0xFFFFF000u));
  EXPECT_TRUE(TestModeReadDue(TestModeRead::WhenDue, 40000, 0xFFFFF000u));
}
