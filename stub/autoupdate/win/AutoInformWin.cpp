#include "autoupdate/win/AutoInformWin.h"

#include <windows.h>

#include "autoupdate/AgentState.h"
#include "autoupdate/AutoInform.h"
#include "autoupdate/UpdateRules.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/LinkedWindow.h"
#include "autoupdate/win/StubInformDlgWin.h"
#include "autoupdate/win/UpdatePipeline.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/PrivateDirectory.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"

bool PerformAutoInform(UpdateAgent& agent, const VerifiedRelease& release) {
  AgentLog(kLogInformStart);
  WriteTrace(PidText() + kTraceInformStart);
  bool shown = false;
  const std::string& location = release.downloadUrl;
  const std::string& name = release.informName;
  if (!location.empty() && !name.empty()) {
    WriteTrace(PidText() + kTraceInformChecked);
    agent.State().currentOperation = kOperationDownload;
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 1);
    // Fetched into a folder of this cycle's own, as an update package is.
    PrivateDirectory downloads;
    std::string content;
    bool fetched = false;
    if (downloads.Create(GetTempDir(false), "DOWNLOAD_", IsElevated())) {
      const Result<VerifiedFile, UpdateStep> inform =
          Fetch(agent, release, location, name, kKindInformFile, downloads.Path());
      fetched = inform.Ok() && ReadExact(*inform.Value(), 0, inform.Value()->Size(), content);
    }
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 2);
    downloads.Remove();
    if (fetched) {
      WriteTrace(PidText() + kTraceInformShowing);
      const InformFileParts parts = SplitInformFile(content);
      const InstalledRelease& installed = agent.Installed();
      shown = ShowInformNotice(agent.WindowHandle(), installed.Text("s34"), installed.Text("s35"), parts.message,
                               release.informUrl, int(release.informWidth), int(release.informHeight), false,
                               installed.FontName(), int(installed.FontSize()), int(installed.CharSet()));
      if (shown) {
        agent.InstalledFile().WriteVersion(release.versionNew);
        WriteTrace(PidText() + kTraceInformShown);
      }
    }
  }
  AgentLog(kLogInformEnd + BoolText(shown));
  return shown;
}
