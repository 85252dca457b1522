/*
 * Runs the auto-inform step for one release by handing RunInform an AgentInformSystem, whose
 * overrides connect each of its needs to the agent. Fetching goes through the agent's download
 * pipeline into a private temporary folder. The notice is shown in the agent's window with the
 * installed release's texts and font. The shown version goes to the installed-release file, and
 * marks go to the trace. PerformAutoInform brackets the run with agent-log lines, and the end line
 * carries whether a notice was shown.
 */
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

namespace {

class AgentInformSystem : public InformSystem {
 public:
  explicit AgentInformSystem(UpdateAgent& agent) : agent_(agent) {}
  Result<std::string> FetchInformFile(const VerifiedRelease& release) override {
    // Marks the agent as downloading and sends the linked window kNotifyDownload with 1 here and
    // with 2 after the fetch, on success and failure alike.
    agent_.State().currentOperation = kOperationDownload;
    NotifyLinkedWindow(agent_.State(), kNotifyDownload, 1);
    // Fetched into a folder of this cycle's own, as an update package is.
    PrivateDirectory downloads;
    std::string content;
    // The result starts as the folder-creation failure with the system error text, so that is what
    // comes back when Create fails. Otherwise it becomes Fetch's failure detail, a read failure,
    // or the whole file read from offset 0 to its size.
    Result<std::string> fetched = Fail("no private download folder: " + GetLastErrorText());
    if (downloads.Create(GetTempDir(Backslash::Without), "DOWNLOAD_", AccessOfThisRun())) {
      const Result<VerifiedFile, UpdateStep> inform =
          Fetch(agent_, release, release.downloadUrl, release.informName, kKindInformFile, downloads.Path());
      if (!inform)
        fetched = Fail(inform.Detail());
      else if (!ReadExact(*inform.Value(), 0, inform.Value()->Size(), content))
        fetched = Fail(release.informName + " --- cannot be read");
      else
        fetched = content;
    }
    NotifyLinkedWindow(agent_.State(), kNotifyDownload, 2);
    // inform lives only inside the if block, so it is gone before the folder is removed; Remove
    // runs on every path.
    downloads.Remove();
    return fetched;
  }
  bool ShowNotice(const VerifiedRelease& release, const std::string& message) override {
    const InstalledRelease& installed = agent_.Installed();
    return ShowInformNotice(agent_.WindowHandle(), installed.Text("s34"), installed.Text("s35"), message,
                            release.informUrl, int(release.informWidth), int(release.informHeight),
                            TextDirection::LeftToRight,
                            installed.FontName(), int(installed.FontSize()), int(installed.CharSet()));
  }
  // The version lands in the installed-release file under the key VersionOriginal.
  void RecordVersion(int64_t version) override { agent_.InstalledFile().WriteVersion(version); }
  void Mark(const char* mark) override { WriteTraceWithPid(mark); }

 private:
  UpdateAgent& agent_;
};

}  // namespace

bool PerformAutoInform(UpdateAgent& agent, const VerifiedRelease& release) {
  AgentLog(kLogInformStart);
  WriteTraceWithPid(kTraceInformStart);
  AgentInformSystem system(agent);
  const bool shown = RunInform(release, system);
  AgentLog(kLogInformEnd + BoolText(shown));
  return shown;
}
