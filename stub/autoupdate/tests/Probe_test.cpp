/*
 * Tests the order in which RunProbe calls a ProbeSystem. FakeProbe logs each call it receives as a
 * line and answers with the fields a case sets, and each test compares the log with the expected
 * lines. Every run starts with fetch, probe time and a decision. What follows depends on whether a
 * release came, the decision code, the offer's outcome, whether the release only informs, how the
 * update ended and whether a manual check is open.
 */
#include "autoupdate/Probe.h"

#include "autoupdate/UpdateRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the probe asks of the system; answers as the case says.
class FakeProbe : public ProbeSystem {
 public:
  Result<VerifiedRelease, ReleaseFetchFault> FetchRelease() override {
    log.push_back("fetch");
    // The fetch error text reaches TellManualCheck, so "no route" shows up in a manual check's
    // tell line.
    if (!fetched) return Fail(ReleaseFetchFault::Failed, "no route");
    return release;
  }
  void RecordProbeTime() override { log.push_back("probe time"); }
  UpdateDecision Decide(const VerifiedRelease* r) override {
    log.push_back(r ? "decide" : "decide without release");
    // The reason comes from DecisionReason for the code, which is the text the dropped-download
    // lines carry when the decision is not to install.
    return {decision, DecisionReason(decision)};
  }
  ReleaseOffer Offer(const VerifiedRelease&) override {
    log.push_back("offer");
    return offer;
  }
  void SettleDownloadUnderWay(const VerifiedRelease&, bool goesOn, const std::string& why) override {
    // A download that goes on logs no reason; a dropped one logs the reason given.
    log.push_back(std::string(goesOn ? "download goes on" : "download dropped: ") + (goesOn ? "" : why));
  }
  void Inform(const VerifiedRelease&) override { log.push_back("inform"); }
  UpdateEnd Update(const VerifiedRelease&, Confirmations confirmations) override {
    log.push_back(confirmations == Confirmations::Skipped ? "update unasked" : "update");
    return end;
  }
  void RecordHandled(const VerifiedRelease&) override { log.push_back("handled"); }
  void RestartAgent() override { log.push_back("restart"); }
  // Read only, not logged, so asking whether a check is manual leaves no trace in the log.
  bool ManualCheck() override { return manual; }
  void EndManualCheck() override { log.push_back("window gone"); }
  void TellManualCheck(const std::string& fetchError, const UpdateDecision& d, const std::string& o) override {
    log.push_back("tell [" + fetchError + "] " + std::to_string(d.code) + " [" + o + "]");
  }
  // Marks are ignored, so the log holds only the calls the cases check.
  void Mark(ProbeMark) override {}

  // The defaults make the plain path: a release fetched, an install decision, a default offer and
  // an installed end.
  bool fetched = true;
  VerifiedRelease release;
  int decision = kDecisionInstall;
  ReleaseOffer offer;
  UpdateEnd end = UpdateEnd::Installed;
  bool manual = false;
  std::vector<std::string> log;
};

// The reason given here follows " - " after the outcome's own sentence in the dropped-download
// line.
ReleaseOffer Offer(ProbeOutcome outcome, bool unasked, const char* reason) {
  ReleaseOffer offer;
  offer.outcome = outcome;
  offer.unasked = unasked;
  offer.reason = reason;
  return offer;
}

}  // namespace

// Per the rows, only an installed end restarts the agent; a manual check closes its window after
// the rest and tells only when it went no further, naming a halt without the offer's reason.
TEST(Probe, FromTheReleaseToTheRestart) {
  const std::vector<std::string> head = {"fetch", "probe time", "decide"};
  struct Case {
    const char* what;
    bool fetched, inform, manual;
    int decision;
    ReleaseOffer offer;
    UpdateEnd end;
    std::vector<std::string> rest;  // after fetch, probe time, decide (when a release came)
  } cases[] = {
      {"installed, then the agent restarts", true, false, false, kDecisionInstall, {}, UpdateEnd::Installed,
       {"offer", "download goes on", "update", "handled", "restart"}},
      {"failed or declined: handled, no restart", true, false, false, kDecisionInstall, {}, UpdateEnd::NotInstalled,
       {"offer", "download goes on", "update", "handled"}},
      {"interrupted: not handled, taken up by the next start", true, false, false, kDecisionInstall, {},
       UpdateEnd::Interrupted, {"offer", "download goes on", "update"}},
      {"withdrawn during the download: not handled", true, false, false, kDecisionInstall, {},
       UpdateEnd::Withdrawn, {"offer", "download goes on", "update"}},
      {"below the minimum version: no confirmations", true, false, false, kDecisionInstall,
       Offer(ProbeOutcome::Offered, true, "below"), UpdateEnd::Installed,
       {"offer", "download goes on", "update unasked", "handled", "restart"}},
      {"halted: nothing recorded, the download under way dropped", true, false, false, kDecisionInstall,
       Offer(ProbeOutcome::Halted, false, "Halted=1"), UpdateEnd::Installed,
       {"offer",
        "download dropped: the new release is halted by its publisher; the installed version is kept - Halted=1"}},
      {"not yet offered here", true, false, false, kDecisionInstall,
       Offer(ProbeOutcome::NotYetOffered, false, "rollout 0%"), UpdateEnd::Installed,
       {"offer", "download dropped: a new release is not yet offered to this machine - rollout 0%"}},
      {"not higher: the decision's reason drops a download", true, false, false, kDecisionNotHigher, {},
       UpdateEnd::Installed, {"download dropped: New version is not higher then old version"}},
      {"inform: no offer asked, shown and handled", true, true, false, kDecisionInstall, {}, UpdateEnd::Installed,
       {"download dropped: another release is on offer", "inform", "handled"}},
      {"manual check that went no further tells why", true, false, true, kDecisionTooEarly, {},
       UpdateEnd::Installed,
       {"download dropped: Too early for retesting", "window gone", "tell [] 2 []"}},
      {"manual check of a halted release names the halt", true, false, true, kDecisionInstall,
       Offer(ProbeOutcome::Halted, false, "Halted=1"), UpdateEnd::Installed,
       {"offer",
        "download dropped: the new release is halted by its publisher; the installed version is kept - Halted=1",
        "window gone",
        "tell [] 6 [the new release is halted by its publisher; the installed version is kept]"}},
      {"manual check that installed tells nothing more", true, false, true, kDecisionInstall, {},
       UpdateEnd::Installed, {"offer", "download goes on", "update", "handled", "restart", "window gone"}},
  };
  for (const Case& c : cases) {
    // A fresh fake per case keeps logs and settings apart.
    FakeProbe probe;
    probe.fetched = c.fetched;
    probe.release.inform = c.inform;
    probe.manual = c.manual;
    probe.decision = c.decision;
    probe.offer = c.offer;
    probe.end = c.end;
    RunProbe(probe);
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(probe.log, expected) << c.what;
  }
}

// Without a release no offer or settling call is made; a manual check still closes its window and
// passes on the fetch error.
TEST(Probe, WithoutAVerifiedReleaseNothingIsActedOn) {
  // A download under way waits: the probe knows nothing new of its release.
  for (bool manual : {false, true}) {
    FakeProbe probe;
    probe.fetched = false;
    probe.decision = kDecisionNoInfoFile;
    probe.manual = manual;
    RunProbe(probe);
    std::vector<std::string> expected = {"fetch", "probe time", "decide without release"};
    if (manual) expected.insert(expected.end(), {"window gone", "tell [no route] 0 []"});
    EXPECT_EQ(probe.log, expected);
  }
}
