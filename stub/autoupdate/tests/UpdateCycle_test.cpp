/*
 * Tests RunUpdate, the cycle that asks, fetches, installs and restarts through an
 * UpdateCycleSystem, along with DecideRelease and UpdateEndLine. FakeSystem answers questions from
 * a queue, fails the fetch on demand, returns a set installation and logs each call, so each case
 * compares the ordered log, the failing step and the exit code. Texts come from kTexts, whose
 * PROG_NAME becomes the release's ProgramName, Tool.
 */
#include "autoupdate/UpdateCycle.h"

#include "autoupdate/UpdateRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Records what the cycle asks of the system; answers as the case says.
class FakeSystem : public UpdateCycleSystem {
 public:
  explicit FakeSystem(const VerifiedRelease& release) : release_(release) {}
  // Switches are read through ::SwitchOn on every ask, so overrides changed mid-cycle take effect.
  bool SwitchOn(UpdateSwitch which) override { return ::SwitchOn(&release_, which, overrides); }
  bool AskYesNo(MsgCaptionStyle style, const std::string& text) override {
    log.push_back("ask " + std::to_string(int(style)) + " " + text);
    if (onAsk) onAsk();
    // With no answers left a question counts as yes.
    const bool answer = answers.empty() || answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return answer;
  }
  void ShowAttention(MsgCaptionStyle style, const std::string& text) override {
    log.push_back("notice " + std::to_string(int(style)) + " " + text);
  }
  Result<void, UpdateStep> FetchPackage() override {
    log.push_back("fetch");
    if (fetchFailure) return Fail(*fetchFailure, "why");
    return {};
  }
  Installation Install() override {
    log.push_back("install");
    return installation;
  }
  void StartProgram(const std::string& path) override { log.push_back("start " + path); }
  void Mark(int) override {}

  uint8_t overrides[kOverrideCount] = {255, 255, 255, 255, 255, 255, 255, 255};
  std::vector<bool> answers;    // of the questions, in order (yes when none left)
  std::function<void()> onAsk;  // something that happens while a question is up
  std::optional<UpdateStep> fetchFailure;
  Installation installation;
  std::vector<std::string> log;

 private:
  // Held by reference, so the release must outlive the fake.
  const VerifiedRelease& release_;
};

// A release with an update to fetch and the given switch lines; the second argument to
// VerifiedReleaseFrom is false here.
VerifiedRelease Release(const std::string& switches) {
  Result<ReleaseInfo, InfoFileFault> info = ParseReleaseInfo(
      "[NewSetup]\nDownloadURL_UPDATE=http://site/up\nNameOfUpdateFile=Update.exe\nProgramName=Tool\n" + switches);
  return VerifiedReleaseFrom(info.Value(), false);
}

// s11 with s12 or s13 makes the download question, s12 when install will not be asked and s13 when
// it will; s14 is the install question; s16 alone is the end notice and s16 with s17 the restart
// question.
const InstalledRelease kTexts = InstalledReleaseFrom(
    "[AutoUpdate]\ns11=Get PROG_NAME?\ns12=(then installed)\ns13=(then asked)\ns14=Install PROG_NAME?\n"
    "s16=PROG_NAME is up to date.\ns17=<P>Restart it?\n");

// A successful installation with engine exit code 0 whose program is restartable when restart is
// true.
Installation Installed(bool restart) {
  Installation i;
  i.installed = true;
  i.program = "C:\\App\\tool.exe";
  i.restart = restart;
  i.engineExitCode = 0;
  return i;
}

}  // namespace

// Log entries are ask or notice with style number and text, fetch, install, and start with a path.
// A declined question stops at its step; a forced download shows a notice instead of asking. The
// restart question follows install only with InformFinish, otherwise the program starts at once. A
// manual check asks nothing and ends with the notice.
TEST(UpdateCycle, ConfirmationsRefusalsAndRestart) {
  struct Case {
    const char* what;
    const char* switches;
    bool manual;
    std::vector<bool> answers;
    const char* fetchStep;
    bool installed, restart;
    std::vector<std::string> log;
    const char* step;
  } cases[] = {
      {"no confirmations", "", false, {}, "", true, false, {"fetch", "install"}, ""},
      {"download declined", "RequestConfirmationBeforeDownload=1\n", false, {false}, "", true, false,
       {"ask 0 Get Tool?(then installed)"}, "confirm-download"},
      {"download forced: a notice, no question", "RequestConfirmationBeforeDownload=1\n"
       "RequestConfirmationBeforeDownloadForce=1\n", false, {}, "", true, false,
       {"notice 2 Get Tool?", "fetch", "install"}, ""},
      {"fetch refused", "", false, {}, "verify", true, false, {"fetch"}, "verify"},
      {"installation declined", "RequestConfirmationBeforeInstall=1\n", false, {false}, "", true, false,
       {"fetch", "ask 0 Install Tool?"}, "confirm-install"},
      {"both asked, both yes", "RequestConfirmationBeforeDownload=1\nRequestConfirmationBeforeInstall=1\n", false,
       {true, true}, "", true, false, {"ask 0 Get Tool?(then asked)", "fetch", "ask 0 Install Tool?", "install"}, ""},
      {"engine failed", "InformFinish=1\n", false, {}, "", false, false, {"fetch", "install"}, "install"},
      {"restart agreed", "InformFinish=1\n", false, {true}, "", true, true,
       {"fetch", "install", "ask 1 Tool is up to date.<P>Restart it?", "start C:\\App\\tool.exe"}, ""},
      {"restart refused", "InformFinish=1\n", false, {false}, "", true, true,
       {"fetch", "install", "ask 1 Tool is up to date.<P>Restart it?"}, ""},
      {"restart untold", "", false, {}, "", true, true, {"fetch", "install", "start C:\\App\\tool.exe"}, ""},
      {"manual check: no confirmation, the end told",
       "RequestConfirmationBeforeDownload=1\nRequestConfirmationBeforeInstall=1\n", true, {}, "", true, false,
       {"fetch", "install", "notice 1 Tool is up to date."}, ""},
  };
  for (const Case& c : cases) {
    const VerifiedRelease release = Release(c.switches);
    FakeSystem system(release);
    system.answers = c.answers;
    // Only "verify" fails the fetch, and the fake gives the detail "why".
    if (std::string(c.fetchStep) == "verify") system.fetchFailure = UpdateStep::Verify;
    system.installation = Installed(c.restart);
    system.installation.installed = c.installed;
    // The outcome carries the engine's exit code only when the install step fails; every other
    // case expects -1.
    if (!c.installed) system.installation.engineExitCode = 3;
    const UpdateOutcome outcome =
        RunUpdate(release, kTexts, c.manual ? CheckStart::Manual : CheckStart::Timed, system);
    EXPECT_EQ(system.log, c.log) << c.what;
    EXPECT_EQ(outcome.Installed() ? "" : UpdateStepText(outcome.result.Fault()), std::string(c.step)) << c.what;
    if (std::string(c.step) == "verify") {
      EXPECT_EQ(outcome.result.Detail(), "why") << c.what;
    }
    EXPECT_EQ(outcome.exitCode, std::string(c.step) == "install" ? 3 : -1) << c.what;
  }
}

TEST(UpdateCycle, OverridesAreReadWhenASwitchIsAsked) {
  const VerifiedRelease release =
      Release("RequestConfirmationBeforeDownload=1\nRequestConfirmationBeforeInstall=1\n");
  // While the download question is up, a linked application turns the
  // install question off: it is not asked.
  FakeSystem system(release);
  system.installation = Installed(false);
  system.onAsk = [&] { system.overrides[kConfirmInstall - 1] = 0; };
  EXPECT_TRUE(RunUpdate(release, kTexts, CheckStart::Timed, system).Installed());
  // The install question is missing because the override set during the download question was read
  // after it.
  EXPECT_EQ(system.log, (std::vector<std::string>{"ask 0 Get Tool?(then asked)", "fetch", "install"}));
  // An override of the command line turns the published question off, and
  // one set to 1 asks what the release does not.
  FakeSystem other(release);
  other.overrides[kConfirmDownload - 1] = 0;
  other.overrides[kConfirmInstall - 1] = 0;
  other.overrides[kInformFinish - 1] = 1;
  other.installation = Installed(false);
  EXPECT_TRUE(RunUpdate(release, kTexts, CheckStart::Timed, other).Installed());
  // InformFinish forced on with no restart gives only the end notice.
  EXPECT_EQ(other.log, (std::vector<std::string>{"fetch", "install", "notice 1 Tool is up to date."}));
}

// A release with neither update name nor address fails at the Release step before any system call.
TEST(UpdateCycle, NothingToFetchFailsFirst) {
  Result<ReleaseInfo, InfoFileFault> info = ParseReleaseInfo("[NewSetup]\nVersionNew=2\n");
  const VerifiedRelease release = VerifiedReleaseFrom(info.Value(), false);
  FakeSystem system(release);
  const UpdateOutcome outcome = RunUpdate(release, kTexts, CheckStart::Timed, system);
  EXPECT_EQ(outcome.result.Fault(), UpdateStep::Release);
  EXPECT_TRUE(system.log.empty());
}

TEST(UpdateCycle, DecisionOverTheProbesValues) {
  // Installed: original version 7, stamp 100, re-ask interval 60 seconds, last asked at 1000.
  const InstalledRelease installed =
      InstalledReleaseFrom("[OriginalSetup]\nVersionOriginal=7\nStamp=100\nReAskSecondsInterval=60\nReAskSecondsLast=1000\n");
  auto release = [](const std::string& values) {
    return VerifiedReleaseFrom(ParseReleaseInfo("[NewSetup]\n" + values).Value(), false);
  };
  const VerifiedRelease newer = release("VersionNew=8\nStamp=101\n");
  struct Case {
    const char* what;
    const InstalledRelease installed;
    const VerifiedRelease* release;
    int64_t now;
    bool manual, sizeOk;
    int code;
    bool sizeAsked;
  } cases[] = {
      {"no verified release", installed, nullptr, 2000, false, true, kDecisionNoInfoFile, false},
      {"nothing installed", InstalledReleaseFrom(""), &newer, 2000, false, true, kDecisionNoOriginal, false},
      {"install", installed, &newer, 2000, false, true, kDecisionInstall, true},
      {"size differs", installed, &newer, 2000, false, false, kDecisionSizeMismatch, true},
  };
  for (const Case& c : cases) {
    bool asked = false;
    // The size callback runs only when the release would otherwise be installed.
    const int code = DecideRelease(c.installed, c.release, c.now, c.manual, [&] { return asked = true, c.sizeOk; });
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(asked, c.sizeAsked) << c.what;
  }
  // The same stamp waits for the re-ask time or a manual check.
  const VerifiedRelease same = release("VersionNew=8\nStamp=100\n");
  auto yes = [] { return true; };
  // Same stamp: 1060 is not past 1000 + 60 and waits, 1061 is; a manual check skips the wait.
  EXPECT_EQ(DecideRelease(installed, &same, 1060, false, yes), kDecisionTooEarly);
  EXPECT_EQ(DecideRelease(installed, &same, 1061, false, yes), kDecisionInstall);
  EXPECT_EQ(DecideRelease(installed, &same, 1060, true, yes), kDecisionInstall);
  const VerifiedRelease older = release("VersionNew=7\nStamp=101\n");
  // Version 7 is not above the installed 7.
  EXPECT_EQ(DecideRelease(installed, &older, 2000, false, yes), kDecisionNotHigher);
  const VerifiedRelease otherBase = release("VersionNew=8\nStamp=101\nValidVersions=5,6\n");
  // ValidVersions 5,6 does not list the installed 7.
  EXPECT_EQ(DecideRelease(installed, &otherBase, 2000, false, yes), kDecisionNotValidFor);
}

// Success prints Result=TRUE alone. A failure adds step, reason with CR and LF each turned into a
// space, and exitcode, where -1 prints none.
TEST(UpdateCycle, EndLineNamesStepReasonAndExitCode) {
  auto line = [](Result<void, UpdateStep> result, int64_t exitCode) {
    return UpdateEndLine(UpdateOutcome{std::move(result), exitCode});
  };
  EXPECT_EQ(line({}, 0), "PerformAutoUpdate() - END    Result=TRUE");
  EXPECT_EQ(line(Fail(UpdateStep::Install, "the setup engine did not report success"), 3),
            "PerformAutoUpdate() - END    Result=FALSE step=install reason=the setup engine did not report success "
            "exitcode=3");
  EXPECT_EQ(line(Fail(UpdateStep::Download, "a\r\nb"), -1),
            "PerformAutoUpdate() - END    Result=FALSE step=download reason=a  b exitcode=none");
  EXPECT_EQ(line(Fail(UpdateStep::ConfirmDownload, "x"), -1),
            "PerformAutoUpdate() - END    Result=FALSE step=confirm-download reason=x exitcode=none");
  EXPECT_EQ(line(Fail(UpdateStep::Install, "x"), 0),
            "PerformAutoUpdate() - END    Result=FALSE step=install reason=x exitcode=0");
}
