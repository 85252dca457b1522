/*
 * Holds the update cycle's pure rules: timing tests for probes and re-asks, the six-step update
 * decision, and the building of question, notice and command-line texts. DecideRelease adapts an
 * installed release and an optional verified release into DecisionFacts, and DecideUpdate asks
 * those facts in a fixed order. Times are int64 seconds combined with SaturatingAdd, so a corrupt
 * stored time cannot wrap around. Versions, stamps and sizes are compared as their low 32 bits,
 * taken as signed.
 */
#include "autoupdate/UpdateRules.h"

#include <limits>

#include "foundation/DelimitedList.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"

// Keeps the low 32 bits and reads them as signed: 4294967301 gives 5, and 4294967295 gives -1.
int32_t Low32(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

int64_t SaturatingAdd(int64_t a, int64_t b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The limit is checked before adding, so the addition itself never overflows.
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

int ShotTimeStatus(bool probingEnabled, bool& forceCycle, bool testMode, int64_t storedInterval, int64_t probeLast,
                   int64_t now) {
  int status = kShotNotDue;
  if (probingEnabled || forceCycle) {
    // In test mode the interval becomes 5 seconds, but the stored value still drives the two
    // special cases below.
    const int64_t interval = testMode ? 5 : storedInterval;
    // A stored time far in the future or past must not wrap round.
    if (now >= SaturatingAdd(probeLast, interval)) status = kShotDue;
    // The later rules override the earlier ones. Interval 0 makes a due probe a one-time probe,
    // interval -1 stops timed probes, and a forced cycle is due regardless.
    if (storedInterval == 0 && status == kShotDue) status = kShotDueOnce;
    if (storedInterval == -1) status = kShotNotDue;
    if (forceCycle) status = kShotDue;
  }
  // The force flag is cleared even when nothing was due or probing was off, so it acts for one
  // call only.
  forceCycle = false;
  return status;
}

bool ReAskDue(int64_t reAskInterval, int64_t reAskLast, int64_t now) {
  // The comparison is strict: with interval 60 and last time 100, now = 160 is not yet due and 161
  // is.
  return reAskInterval > 0 && now > SaturatingAdd(reAskLast, reAskInterval);
}

bool SizeWithinTolerance(int64_t remote, int64_t expected) {
  // 32-bit values compared in 64 bits, so the difference cannot overflow.
  const int64_t difference = int64_t(Low32(remote)) - int64_t(Low32(expected));
  // The bounds are exclusive: a remote size of 1099 against an expected 1000 passes, and 1100
  // fails.
  return difference > -100 && difference < 100;
}

std::string DecisionReason(int code) { return DelimitedList::Item(kDecisionReasons, code, ""); }

int DecideUpdate(DecisionFacts& facts) {
  int code = kDecisionNoInfoFile;
  // Each step raises the code only when the previous step left it at its own level, so the result
  // counts how many tests passed in order.
  if (facts.InfoFetched()) code = kDecisionNoOriginal;
  // The installed version is read once: the .original file may be rewritten
  // during the decision, and two different readings could let a release
  // through that neither reading alone would.
  const int32_t versionOriginal = code == kDecisionNoOriginal ? Low32(facts.VersionOriginal()) : 0;
  // A version of 0 or below counts as no installed version.
  if (code == kDecisionNoOriginal && versionOriginal > 0) code = kDecisionTooEarly;
  if (code == kDecisionTooEarly &&
      (Low32(facts.StampNew()) != Low32(facts.StampOriginal()) || facts.ReAskDue() || facts.ManualCheck()))
    code = kDecisionNotHigher;
  // This is a signed comparison of the low 32 bits, so a new version that reads as negative is
  // never higher.
  if (code == kDecisionNotHigher && Low32(facts.VersionNew()) > versionOriginal) code = kDecisionNotValidFor;
  if (code == kDecisionNotValidFor && facts.ValidForVersion(versionOriginal)) code = kDecisionSizeMismatch;
  // The size test, which may contact the server, is reached only after every earlier test passed.
  if (code == kDecisionSizeMismatch && facts.UpdateSizeOK()) code = kDecisionInstall;
  return code;
}

int DecideRelease(const InstalledRelease& installed, const VerifiedRelease* release, int64_t now, bool manualCheck,
                  const std::function<bool()>& sizeOk) {
  // Facts holds references to the caller's values, so it lives only for the DecideUpdate call
  // below.
  class Facts : public DecisionFacts {
   public:
    Facts(const InstalledRelease& i, const VerifiedRelease* r, int64_t now, bool manual,
          const std::function<bool()>& sizeOk)
        : i_(i), r_(r), now_(now), manual_(manual), sizeOk_(sizeOk) {}
    bool InfoFetched() override { return r_ != nullptr; }
    int64_t VersionOriginal() override { return i_.Version(); }
    int64_t StampOriginal() override { return i_.Stamp(); }
    // This dereferences the release without a check. DecideUpdate calls it only after InfoFetched
    // returned true.
    int64_t StampNew() override { return r_->stamp; }
    bool ReAskDue() override { return ::ReAskDue(i_.ReAskInterval(), i_.ReAskLast(), now_); }
    bool ManualCheck() override { return manual_; }
    int64_t VersionNew() override { return r_->versionNew; }
    bool ValidForVersion(int32_t versionOriginal) override {
      return ValidVersionsContain(r_->validVersions, versionOriginal);
    }
    bool UpdateSizeOK() override { return sizeOk_(); }

   private:
    const InstalledRelease& i_;
    const VerifiedRelease* r_;
    int64_t now_;
    bool manual_;
    const std::function<bool()>& sizeOk_;
  } facts(installed, release, now, manualCheck, sizeOk);
  return DecideUpdate(facts);
}

std::string ReplaceProgName(const std::string& text, const std::string& name) {
  std::string result;
  size_t from = 0;
  static const std::string kMark = "PROG_NAME";
  for (;;) {
    // The search goes on after the inserted name, so a name containing PROG_NAME is not replaced
    // again. For example, "PROG_NAME is PROG_NAME" with name X gives "X is X".
    const size_t at = text.find(kMark, from);
    if (at == std::string::npos) break;
    result += text.substr(from, at - from) + name;
    from = at + kMark.size();
  }
  return result + text.substr(from);
}

std::string ProbeQuestionText(const std::string& a, const std::string& b, const std::string& c,
                              const std::string& location, bool testMode, const std::string& programName) {
  // The second part b is dropped for a location like "C:..." or one shorter than two characters.
  // Any other location keeps it.
  const bool drivePath = location.size() < 2 || location[1] == ':';
  const std::string text = a + (drivePath ? std::string() : b) + c + (testMode ? kTestModeNote : "");
  return ReplaceProgName(text, programName);
}

std::string DownloadMessageText(const DownloadTexts& t, bool confirmInstall, bool forceDownload,
                                const std::string& programName) {
  // The two switches choose one of four texts: confirm install with force gives
  // forcedDownloadThenInstall, and no switches give downloadOnly.
  const std::string second = confirmInstall ? (forceDownload ? t.forcedDownloadThenInstall : t.downloadThenInstall) : (forceDownload ? t.forcedDownload : t.downloadOnly);
  return ReplaceProgName(t.opening + second, programName);
}

std::string InstallMessageText(const std::string& s14, const std::string& s20, bool forceInstall,
                               const std::string& programName) {
  return ReplaceProgName(forceInstall ? s20 : s14, programName);
}

bool IsFolderSource(const std::string& source) {
  // The compare on a shorter string only compares what exists, so a one-character source is not a
  // folder.
  return (source.size() >= 2 && source[1] == ':') || source.compare(0, 2, "\\\\") == 0;
}

std::string DownloadAttentionText(bool cancelled, const std::string& source, const std::string& s3,
                                  const std::string& s4, const std::string& s5) {
  if (cancelled) return s3;
  return source + "<P><P>" + (IsFolderSource(source) ? s4 : s5);
}

const char* DownloadLabelKey(int kind) {
  switch (kind) {
    case kKindInfoFile: return "s31";
    case kKindUpdatePackage: return "s32";
    case kKindInformFile: return "s33";
    // An unknown kind gives an empty key.
    default: return "";
  }
}

ShutDownKind ParseShutDownMethod(const std::string& method) {
  if (method == "Issue a Message Box") return ShutDownKind::AskUser;
  if (method == "Using WM_CLOSE") return ShutDownKind::Close;
  if (method == "Using WM_QUIT") return ShutDownKind::Quit;
  if (method == "Using Terminate Process") return ShutDownKind::Terminate;
  if (method == "Don't Shut Down") return ShutDownKind::DontShutDown;
  // Any other text, including a difference in letter case, gives Other.
  return ShutDownKind::Other;
}

// Every kind but DontShutDown waits, Other included.
bool ShutDownWaits(ShutDownKind kind) { return kind != ShutDownKind::DontShutDown; }

ManualCheckNotice ManualCheckMessage(const ManualCheckInputs& in) {
  ManualCheckNotice notice;
  // Test mode skips both error branches and goes straight to the outcome text.
  if (!in.testMode && !in.connected) {
    notice.error = true;
    notice.text = in.s2 + (in.connectionError.empty() ? std::string() : "<P><P>" + in.connectionError);
  } else if (!in.testMode && !in.downloadError.empty()) {
    notice.error = true;
    notice.text = in.downloadError;
  } else {
    notice.text = in.outcome.empty() ? in.s21 : in.outcome;
    // Developer mode appends the decision code and its reason, for example "(3 - ...)".
    if (in.developerMode) notice.text += "<P><P>(" + IntToStr(in.code) + " - " + in.reason + ")   ";
  }
  return notice;
}

std::string OriginalInfoFileParameter(const std::string& infoFilePath) {
  return "/OriginalInfoFile=\"" + infoFilePath + "\"";
}

std::string RestartAgentCommand(const std::string& folder, const std::string& agentFileName,
                                const std::string& transientList) {
  // The folder must already end in a backslash, because nothing is inserted between it and the
  // file name.
  return folder + agentFileName + " /" + kRestartSwitch + "=" + kRestartValue + " /WAIT=10 /TRANSIENT=" + transientList;
}

bool TestModeInForce(const std::string& testMode, const std::string& testModeDate, const std::string& today) {
  return testMode == "1" && testModeDate == today;
}

bool TestModeReadDue(TestModeRead read, uint32_t nowTick, uint32_t lastTick) {
  // The unsigned difference survives the tick wrap: with now 5 and last 4294967290 the difference
  // is 11, so the read is not yet due.
  return read == TestModeRead::Now || uint32_t(nowTick - lastTick) > 30000u;
}
