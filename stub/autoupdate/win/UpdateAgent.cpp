#include "autoupdate/win/UpdateAgent.h"

#include "autoupdate/StubAU.h"
#include "foundation/Calendar.h"
#include "foundation/win/RegistryWin.h"
#include "foundation/win/UtilsWin.h"
#include "msgbox/win/BMsgBoxWin.h"
#include "net/win/InetHTTPWin.h"
#include "net/win/UpdateSettingsWin.h"

namespace {

int CharSet() { return int(MsgBoxCharSet()); }

}  // namespace

UpdateAgent::UpdateAgent(const TGFileInfo& descriptor, SetupWindow& window, AgentState& state)
    : descriptor_(descriptor),
      window_(window),
      state_(state),
      transferDisplay_(&window),
      progress_(transferDisplay_, ProgBarPause) {
  SetUpdateSettingsNames(descriptor.InfoFileName(), descriptor.OriginalFileName());
}

HWND UpdateAgent::WindowHandle() { return window_.Handle(); }

void UpdateAgent::ShowWindow(bool visible) {
  if (!visible) window_.WaitUntilSeen();
  window_.Show(visible);
}

void UpdateAgent::SetLabel(const std::string& text) {
  window_.SetLabel(text, MsgBoxFontName(), CharSet(), int(MsgBoxFontSize()));
}

void UpdateAgent::ProgressRestart(int range) { window_.Restart(range); }

void UpdateAgent::ProgressStep() { window_.Step(); }

TProgBar* UpdateAgent::TransferProgress() { return &progress_; }

bool UpdateAgent::RefreshTestMode(bool forced) {
  const uint32_t now = GetTickCount();
  if (TestModeReadDue(forced, now, testCheckTime_)) {
    const std::string mode = ReadRegString(kTestModeKey, "TestMode", "0", false);
    const std::string date = ReadRegString(kTestModeKey, "TestModeDate", "", false);
    testLocation_ = ReadRegString(kTestModeKey, "TestModeURL", "", false);
    testMode_ = TestModeInForce(mode, date, DateText(NowDateTime()));
  }
  testCheckTime_ = now;
  return testMode_;
}

bool UpdateAgent::ManualCheckRunning() const { return state_.updateCycleMode == kCycleManual; }

void UpdateAgent::ShowError(const std::string& text) {
  ShowMsgError(0, text, MsgBoxError(), CharSet(), MsgBoxBtnText());
}

void UpdateAgent::ShowAttention(INT_PTR mode, const std::string& text) {
  ShowMsgAttention(mode, text, MsgBoxAttention(), 0, CharSet(), MsgBoxBtnText());
}

bool UpdateAgent::AskYesNo(INT_PTR mode, const std::string& text) {
  return AskMsgYesNo(mode, text, MsgBoxConfirm(), 0, CharSet(), MsgBoxBtnText());
}
