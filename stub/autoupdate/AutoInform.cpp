/*
 * Splits an unscrambled inform file into its bar-delimited fields and drives the inform path
 * through an InformSystem: fetch, show the message, then record the version, marking the trace
 * between steps.
 */
#include "autoupdate/AutoInform.h"

#include "foundation/LogTexts.h"
#include "foundation/Scramble.h"

InformFileParts SplitInformFile(const std::string& content) {
  const std::string text = Unscramble(content);
  InformFileParts parts;
  // Head, token, field 2 and field 3 each end at a "|".
  size_t bars[4];
  size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    bars[i] = text.find('|', from);
    if (bars[i] == std::string::npos) {
      // Once one bar is missing, every later one counts as missing too: "h|t|x" gives the token
      // "t" and leaves field2, field3 and the message empty.
      for (int j = i; j < 4; ++j) bars[j] = std::string::npos;
      break;
    }
    from = bars[i] + 1;
  }
  auto between = [&](int a, int b) {
    if (bars[a] == std::string::npos || bars[b] == std::string::npos) return std::string();
    return text.substr(bars[a] + 1, bars[b] - bars[a] - 1);
  };
  parts.token = between(0, 1);
  parts.field2 = between(1, 2);
  parts.field3 = between(2, 3);
  if (bars[3] != std::string::npos) parts.message = text.substr(bars[3] + 1);
  return parts;
}

bool RunInform(const VerifiedRelease& release, InformSystem& system) {
  if (release.downloadUrl.empty() || release.informName.empty()) return false;
  system.Mark(kTraceInformChecked);
  const Result<std::string> content = system.FetchInformFile(release);
  if (!content) return false;
  system.Mark(kTraceInformShowing);
  if (!system.ShowNotice(release, SplitInformFile(content.Value()).message)) return false;
  // The version is recorded only after ShowNotice returns true, so a failed fetch or notice
  // records nothing.
  system.RecordVersion(release.versionNew);
  system.Mark(kTraceInformShown);
  return true;
}
