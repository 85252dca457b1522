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
#include "net/win/UpdateSettingsWin.h"

bool PerformAutoInform(UpdateAgent& agent) {
  AgentLog("PerformAutoInform() - START ");
  WriteTrace(PidText() + " ==== PerformAutoInform-1 ====");
  bool shown = false;
  const std::string location = DownloadURL_UPDATE();
  const std::string name = NameOfInformFile();
  if (!location.empty() && !name.empty()) {
    WriteTrace(PidText() + " ==== PerformAutoInform-2 ====");
    agent.State().currentOperation = kOperationDownload;
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 1);
    const StepResult inform = Fetch(agent, location, name, kKindInformFile);
    NotifyLinkedWindow(agent.State(), kNotifyDownload, 2);
    if (inform.ok) {
      WriteTrace(PidText() + " ==== PerformAutoInform-3 ====");
      const std::string content = ReadFilePart(inform.path, 0, false, 0);
      const InformFileParts parts = SplitInformFile(content);
      shown = ShowInformNotice(agent.WindowHandle(), AutoUpdateText("s34", AutoUpdateDefault("s34")),
                               AutoUpdateText("s35", AutoUpdateDefault("s35")), parts.message, DownloadURL_INFORM(),
                               int(AutoInformW()), int(AutoInformH()), false, MsgBoxFontName(),
                               int(MsgBoxFontSize()), int(MsgBoxCharSet()));
      if (shown) {
        WriteVersionOriginal(VersionNew());
        WriteTrace(PidText() + " ==== PerformAutoInform-4 ====");
      }
    }
  }
  AgentLog("PerformAutoInform() - END " + BoolText(shown));
  return shown;
}
