/*
 * Wraps the launcher's window, the shared agent state and the installation's settings files for
 * the update cycle. The constructor derives both file paths from the program folder and reads the
 * installed release once; ReadInstalled refreshes it, and the label, user agent and message boxes
 * use whatever was read last. Test mode is cached from the registry, and the probe schedule is
 * made lazily on first use.
 */
#include "autoupdate/win/UpdateAgent.h"

#include "autoupdate/UpdateRules.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/RolloutWin.h"
#include "foundation/win/SwitchesWin.h"
#include "foundation/Calendar.h"
#include "foundation/win/RegistryWin.h"
#include "foundation/win/ClockAndLocale.h"
#include "msgbox/win/MsgBoxWin.h"
#include "net/UserAgent.h"
#include "net/win/HttpClientWin.h"
#include "foundation/win/SystemEnvironment.h"

// Members are initialised in declaration order, which puts installedFile_ before pending_ and
// installed_, both of which are built from it; an empty name in the descriptor yields an empty
// path.
UpdateAgent::UpdateAgent(const PackageDescriptor& descriptor, SetupWindow& window, AgentState& state)
    : descriptor_(descriptor),
      window_(window),
      state_(state),
      infoFilePath_(descriptor.InfoFileName().empty() ? "" : GetExeDir(Backslash::With) + descriptor.InfoFileName()),
      installedFile_(descriptor.OriginalFileName().empty() ? "" : GetExeDir(Backslash::With) + descriptor.OriginalFileName()),
      pending_(installedFile_.Path()),
      installed_(installedFile_.Read()),
      transferDisplay_(&window),
      progress_(transferDisplay_, ProgBarPause) {
  // Published in the shared state for code that holds only the state.
  state_.installedFilePath = installedFile_.Path();
}

std::string UpdateAgent::UserAgent() const { return AgentUserAgent(installed_.Version(), installed_.ProgramName()); }

TimedProbes& UpdateAgent::Schedule() {
  // Built once; later calls return the same schedule, so it keeps its state between probes.
  if (!schedule_) {
    // FNV-1a of the id, mixed with the performance counter: agents that
    // share an id (a cloned machine) still draw apart.
    uint64_t seed = 14695981039346656037ull;
    for (char c : KeptInstallationId(installedFile_, installed_)) seed = (seed ^ uint8_t(c)) * 1099511628211ull;
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    schedule_.emplace(seed ^ (uint64_t(counter.QuadPart) * 0x9e3779b97f4a7c15ull));
  }
  return *schedule_;
}

const InstalledRelease& UpdateAgent::ReadInstalled() {
  installed_ = installedFile_.Read();
  return installed_;
}

const std::string& UpdateAgent::ReadChannel() {
  const std::string fromSwitch = GetParam(kChannelSwitch, "");
  Result<std::string, ChannelFault> channel = InstalledChannel(installedFile_, installed_, fromSwitch);
  // A switch that cannot be used is dropped and the .original value is tried instead. For example,
  // with a bad /CHANNEL= value and an unreadable .original, both attempts fail and kDefaultChannel
  // is used.
  if (!channel && !fromSwitch.empty()) {
    AgentLog("Channel switch not taken: " + channel.Detail());
    channel = InstalledChannel(installedFile_, installed_, "");
  }
  if (channel) {
    channel_ = channel.Value();
  } else {
    AgentLog("Channel not read: " + channel.Detail() + "; " + kDefaultChannel + " is used");
    channel_ = kDefaultChannel;
  }
  return channel_;
}

bool UpdateAgent::SwitchOn(const VerifiedRelease* release, UpdateSwitch which) const {
  return ::SwitchOn(release, which, state_.overrides);
}

HWND UpdateAgent::WindowHandle() { return window_.Handle(); }

void UpdateAgent::ShowWindow() { window_.Show(true); }

void UpdateAgent::HideWindow() {
  // Hiding waits until the window has been shown for its minimum time.
  window_.WaitUntilSeen();
  window_.Show(false);
}

void UpdateAgent::SetLabel(const std::string& text) {
  // Uses the font of the installed release as last read.
  window_.SetLabel(text, installed_.FontName(), int(installed_.CharSet()), int(installed_.FontSize()));
}

void UpdateAgent::ProgressRestart(int range) { window_.Restart(range); }

void UpdateAgent::ProgressStep() { window_.Step(); }

ProgressDispatcher* UpdateAgent::TransferProgress() { return &progress_; }

bool UpdateAgent::RefreshTestMode(TestModeRead read) {
  const uint32_t now = GetTickCount();
  // The registry is read only when due. The check time is stored on every call, so the 30 s is
  // measured from the previous call rather than from the previous read.
  if (TestModeReadDue(read, now, testCheckTime_)) {
    const std::string mode = ReadRegString(kTestModeKey, "TestMode", "0", RegistryView::Own);
    const std::string date = ReadRegString(kTestModeKey, "TestModeDate", "", RegistryView::Own);
    testLocation_ = ReadRegString(kTestModeKey, "TestModeURL", "", RegistryView::Own);
    // Whether test mode holds is decided from the stored mode, its date and today's date.
    testMode_ = TestModeInForce(mode, date, DateText(NowDateTime()));
  }
  testCheckTime_ = now;
  return testMode_;
}

bool UpdateAgent::ManualCheckRunning() const { return state_.updateCycleMode == kCycleManual; }

void UpdateAgent::ShowError(const std::string& text) {
  ShowMsgError(MsgCaptionStyle::Heading, text, installed_.ErrorCaption(), int(installed_.CharSet()),
               installed_.ButtonTexts());
}

void UpdateAgent::ShowAttention(MsgCaptionStyle style, const std::string& text) {
  ShowMsgAttention(style, text, installed_.AttentionCaption(), 0, int(installed_.CharSet()), installed_.ButtonTexts());
}

bool UpdateAgent::AskYesNo(MsgCaptionStyle style, const std::string& text) {
  return AskMsgYesNo(style, text, installed_.ConfirmCaption(), 0, int(installed_.CharSet()), installed_.ButtonTexts());
}
