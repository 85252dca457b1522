// The update cycle's rules that need no system: when a probe is due, the
// six ordered tests of the update decision and their reasons, the re-ask
// and size tests, the texts of the questions and notices, the shut-down
// methods, the test-mode rules and the agent's restart command line. The
// cycle itself is in autoupdate/win/UpdateCycleWin.h.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "autoupdate/InstalledRelease.h"
#include "autoupdate/ReleaseInfo.h"

// Versions, stamps and sizes are used as signed 32-bit values.
int32_t Low32(int64_t value);
// a + b, held at the int64 limits instead of overflowing.
int64_t SaturatingAdd(int64_t a, int64_t b);

// Whether a probe (a "shot": fetch the information file and decide) is due.
enum ShotStatus : int {
  kShotNotDue = 0,
  kShotDue = 1,
  kShotDueOnce = 2,  // due, then no more timed probes (interval 0)
};
// A ShotStatus. forceCycle is cleared.
// storedInterval is ProbeSecondsInterval as stored; in test mode the
// interval is 5 seconds.
int ShotTimeStatus(bool probingEnabled, bool& forceCycle, bool testMode, int64_t storedInterval, int64_t probeLast,
                   int64_t now);

// ReAskSecondsInterval > 0 and now > ReAskSecondsLast + interval.
bool ReAskDue(int64_t reAskInterval, int64_t reAskLast, int64_t now);
// |remote - expected| < 100.
bool SizeWithinTolerance(int64_t remote, int64_t expected);

// The decision's code: how many of its tests passed, in order; each code
// below kDecisionInstall names the test that failed.
enum DecisionCode : int {
  kDecisionNoInfoFile = 0,    // the information file did not arrive
  kDecisionNoOriginal = 1,    // no installed version in the .original file
  kDecisionTooEarly = 2,      // same release stamp, no re-ask due, no manual check
  kDecisionNotHigher = 3,     // the version on offer is not higher
  kDecisionNotValidFor = 4,   // the installed version is not among ValidVersions
  kDecisionSizeMismatch = 5,  // the file on offer is not of the announced size
  kDecisionInstall = 6,       // every test passed: the update goes ahead
};
// The reason list of the decision, item code = reason of code.
constexpr const char kDecisionReasons[] =
    "|Error downloading .INFO file|Error reading .ORIGINAL file|Too early for retesting|"
    "New version is not higher then old version|\"Valid for version\" mismatch|Download file size error|OK|";
std::string DecisionReason(int code);

// What the decision asks, one question per test; a question is asked only
// when every earlier test passed.
class DecisionFacts {
 public:
  virtual bool InfoFetched() = 0;
  virtual int64_t VersionOriginal() = 0;
  virtual int64_t StampOriginal() = 0;
  virtual int64_t StampNew() = 0;
  virtual bool ReAskDue() = 0;
  virtual bool ManualCheck() = 0;
  virtual int64_t VersionNew() = 0;
  virtual bool ValidForVersion(int32_t versionOriginal) = 0;
  virtual bool UpdateSizeOK() = 0;

 protected:
  ~DecisionFacts() = default;
};
// The number of tests passed (a DecisionCode).
int DecideUpdate(DecisionFacts& facts);
// The decision over one probe's values: release is null when no verified
// information file arrived; sizeOk (which may ask the server) is asked
// only when every earlier test passed.
int DecideRelease(const InstalledRelease& installed, const VerifiedRelease* release, int64_t now, bool manualCheck,
                  const std::function<bool()>& sizeOk);

// The question asked before a probe: a + b + c + d with PROG_NAME replaced;
// b is left out for a location that is a drive path (or shorter than two
// characters), d is the test-mode note, only in test mode.
constexpr const char kTestModeNote[] = "<P><P><T><B>PLEASE NOTE</B> - You are now running in <B>Test Mode</B>!";
std::string ProbeQuestionText(const std::string& a, const std::string& b, const std::string& c,
                              const std::string& location, bool testMode, const std::string& programName);

// Every "PROG_NAME" (case-sensitive) replaced by name.
std::string ReplaceProgName(const std::string& text, const std::string& name);

// The texts of section AutoUpdate that build the download question.
struct DownloadTexts {
  std::string opening, downloadOnly, downloadThenInstall, forcedDownload, forcedDownloadThenInstall;
};
std::string DownloadMessageText(const DownloadTexts& t, bool confirmInstall, bool forceDownload,
                                const std::string& programName);
std::string InstallMessageText(const std::string& s14, const std::string& s20, bool forceInstall,
                               const std::string& programName);

// The notice after a failed confirmed download: s3 when cancelled, else the
// source with s4 (a drive or network path) or s5.
std::string DownloadAttentionText(bool cancelled, const std::string& source, const std::string& s3,
                                  const std::string& s4, const std::string& s5);
// A source on a drive ("X:...") or a network share ("\\...").
bool IsFolderSource(const std::string& source);

// Download kinds and their status-label keys (the defaults are
// AutoUpdateDefault's).
enum DownloadKind { kKindInfoFile = 1, kKindUpdatePackage = 2, kKindInformFile = 3 };
const char* DownloadLabelKey(int kind);

// AskUser: a message box asks the user to end the program, until it is gone.
enum class ShutDownKind { AskUser, Close, Quit, Terminate, DontShutDown, Other };
// Compared exactly with the five method names.
ShutDownKind ParseShutDownMethod(const std::string& method);
bool ShutDownWaits(ShutDownKind kind);

// What a manual check that found nothing tells the user.
struct ManualCheckInputs {
  bool testMode = false;
  bool connected = true;
  std::string connectionError;  // the platform's text when not connected
  std::string downloadError;    // the information file's download error
  std::string s2, s21;
  std::string outcome;  // said instead of s21 when a newer release is not installed here (not offered yet, halted)
  bool developerMode = false;
  int code = 0;
  std::string reason;
};
struct ManualCheckNotice {
  bool error = false;  // an error box, else an attention notice
  std::string text;
};
ManualCheckNotice ManualCheckMessage(const ManualCheckInputs& in);

// "/OriginalInfoFile=" + the path in double quotes.
std::string OriginalInfoFileParameter(const std::string& infoFilePath);
// The switch a restarting agent passes to its next start, so that the new
// X_ copy is made even while the old one's window still exists.
constexpr char kRestartSwitch[] = "_ZZ";
// /CHANNEL=NAME: an administrator moves the installation to another channel
// (kept in its .original from then on).
constexpr char kChannelSwitch[] = "CHANNEL";
constexpr char kRestartValue[] = "99";
// folder (with its backslash) + agent file name + " /_ZZ=99 /WAIT=10 /TRANSIENT=" + list
// (kRestartSwitch=kRestartValue).
std::string RestartAgentCommand(const std::string& folder, const std::string& agentFileName,
                                const std::string& transientList);

// Test mode: TestMode "1" and TestModeDate equal to today's DateText.
bool TestModeInForce(const std::string& testMode, const std::string& testModeDate, const std::string& today);
// When the test-mode settings are read: now, or only when the last read is
// old enough.
enum class TestModeRead { WhenDue, Now };
// The registry is read again when asked now or more than 30 s after the
// last call (tick counts wrap at 2^32).
bool TestModeReadDue(TestModeRead read, uint32_t nowTick, uint32_t lastTick);
// Machine-wide: the agent runs elevated, and a value any user may write would
// let that user choose what it installs.
constexpr const char kTestModeKey[] = "HKEY_LOCAL_MACHINE\\Software\\Halvoren\\Brelok\\AutoUpdate";
