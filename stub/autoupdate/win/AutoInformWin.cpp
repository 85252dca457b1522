#include "autoupdate/win/AutoInformWin.h"

#include <windows.h>

#include "autoupdate/AgentState.h"
#include "autoupdate/AutoInform.h"
#include "autoupdate/StubAU.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/LinkedWindow.h"
#include "autoupdate/win/StubInformDlgWin.h"
#include "autoupdate/win/UpdatePipeline.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/TraceWin.h"

bool PerformAutoInform(UpdateAgent& agent, const VerifiedRelease& release) {
  AgentLog("PerformAutoInform() - START ");
  WriteTrace(PidText() + " ==== PerformAutoInform-1 ====");
  bool shown = false;
  const std::string& location = release.downloadUrl;
  const std::string& name = release.informName;
  if (!location.empty() && !name.empty()) {
    WriteTrace(PidText() + " ==== PerformAutoInform-2 ====");
    agent.State().currentOperation = kOperationDownload;
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 1);
    const StepResult inform = Fetch(agent, release, location, name, kKindInformFile);
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 2);
    if (inform.ok) {
      WriteTrace(PidText() + " ==== PerformAutoInform-3 ====");
      const std::string content = ReadFilePart(inform.path, 0, false, 0);
      const InformFileParts parts = SplitInformFile(content);
      const InstalledRelease& installed = agent.Installed();
      shown = ShowInformNotice(agent.WindowHandle(), installed.Text("s34"), installed.Text("s35"), parts.message,
                               release.informUrl, int(release.informWidth), int(release.informHeight), false,
                               installed.fontName, int(installed.fontSize), int(installed.charSet));
      if (shown) {
        agent.InstalledFile().WriteVersion(release.versionNew);
        WriteTrace(PidText() + " ==== PerformAutoInform-4 ====");
      }
    }
  }
  AgentLog("PerformAutoInform() - END " + BoolText(shown));
  return shown;
}
