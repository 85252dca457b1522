#include "autoupdate/Probe.h"

#include "autoupdate/UpdateRules.h"

bool UpdateDecision::Go() const { return code == kDecisionInstall; }

void RunProbe(ProbeSystem& system) {
  // The release is read once here; every later step takes these values. One
  // that fails its checks counts as not fetched: nothing of it is acted on,
  // not even its size probe; a manual check tells why.
  const Result<VerifiedRelease, ReleaseFetchFault> info = system.FetchRelease();
  const VerifiedRelease* release = info ? &info.Value() : nullptr;
  system.RecordProbeTime();
  const UpdateDecision decision = system.Decide(release);
  ReleaseOffer offer;
  if (decision.Go() && !release->inform) offer = system.Offer(*release);
  const bool go = decision.Go() && offer.outcome == ProbeOutcome::Offered;
  if (release) {
    const std::string why =
        decision.Go() ? std::string(ProbeOutcomeText(offer.outcome)) + " - " + offer.reason : decision.reason;
    system.SettleDownloadUnderWay(*release, go && !release->inform, go ? "another release is on offer" : why);
  }
  if (go) {
    system.Mark(ProbeMark::Start);
    UpdateEnd end = UpdateEnd::NotInstalled;
    if (release->inform) {
      system.Inform(*release);
    } else {
      end = system.Update(*release, offer.unasked ? Confirmations::Skipped : Confirmations::AsPublished);
    }
    // The release counts as handled once its cycle ended; one that was
    // interrupted is taken up by the next start, and one withdrawn during
    // its download is judged again when it is offered again.
    if (end == UpdateEnd::Installed || end == UpdateEnd::NotInstalled) system.RecordHandled(*release);
    if (end == UpdateEnd::Installed) system.RestartAgent();
    system.Mark(ProbeMark::End);
  }
  if (!system.ManualCheck()) return;
  system.EndManualCheck();
  if (!go)
    system.TellManualCheck(info ? std::string() : info.Detail(), decision,
                           decision.Go() ? ProbeOutcomeText(offer.outcome) : "");
}
