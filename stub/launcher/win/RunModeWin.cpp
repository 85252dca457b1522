/*
 * Decides how a start of the program runs and then carries out that mode. LoadPackageInfo reads
 * the program's own package into a global descriptor that PackageInfo exposes, and FreePackageInfo
 * releases it. CurrentInputs turns the descriptor and the command line into the facts that
 * ChooseRunMode decides on. The agent launcher copies the program to an X_ file beside it, starts
 * the copy hidden, and then posts the command-line requests to that copy's window. The agent runs
 * the window with the update timer. The span relaunch starts a Y_ copy in the extraction
 * directory. The setup runs the setup flow once from a timer. RunChosenMode needs LoadPackageInfo
 * to have run first; otherwise every package fact comes from an empty descriptor.
 */
#include "launcher/win/RunModeWin.h"

#include <windows.h>

#include <memory>

#include "autoupdate/AgentState.h"
#include "autoupdate/UpdateRules.h"
#include "autoupdate/win/AgentLogWin.h"
#include "autoupdate/win/UpdateCycleWin.h"
#include "autoupdate/win/UpdateAgent.h"
#include "foundation/DelimitedList.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SwitchesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/ClockAndLocale.h"
#include "launcher/AgentCommands.h"
#include "launcher/RunMode.h"
#include "launcher/UserSwitches.h"
#include "launcher/win/LauncherWindow.h"
#include "msgbox/win/MsgBoxWin.h"
#include "package/LanguageTexts.h"
#include "package/SetupFlow.h"
#include "package/win/PackageWin.h"
#include "package/win/SetupFlowWin.h"
#include "process/win/AdminOnlyMutex.h"
#include "process/win/ProcessWin.h"
#include "process/win/ProgramRun.h"

namespace {

// Null until LoadPackageInfo and again after FreePackageInfo; PackageInfo returns an empty
// descriptor in those gaps.
std::unique_ptr<PackageDescriptor> g_packageInfo;

// The program's file name with its extension.
std::string ProgramFileName() {
  const std::string path = GetExePath();
  return FileNamePart(path);
}

// Rebuilt on each call from the package and the current command line; a missing /SpanCdLvl reads
// as 1.
RunModeInputs CurrentInputs() {
  RunModeInputs in;
  in.programFileName = ProgramFileName();
  in.agentPackage = PackageInfo().IsAgent();
  in.relaunchPackage = PackageInfo().NeedsRelaunch();
  in.agentFileName = PackageInfo().AgentFileName();
  in.spanCdLvl = GetParamInt("SpanCdLvl", 1);
  in.spanCopyPlace = IsSpanCopyPlace(GetExePath());
  return in;
}

// Matches by class name only, so a window of any process counts.
bool WindowOfClassExists(const std::string& windowClass) { return FindWindowA(windowClass.c_str(), nullptr) != nullptr; }

// Its window alone proves nothing (anyone can make one of its class): the
// agent's mutex, which only an administrator can have made, must exist too.
bool X_ExeIsRunning(const RunModeInputs& in) {
  // The agent's name is trimmed before use, so an agent file " Agent.exe " in "C:\Setup\" gives
  // "C:\Setup\X_Agent.exe".
  const std::string agentPath = GetExeDir(Backslash::With) + "X_" + Trim(in.agentFileName);
  return ElevatedProgramIsRunning(AgentMutexName(agentPath),
                                  ".AutoUpdate.X_" + FileNameOnly(Trim(in.agentFileName), Extensions::Last), agentPath);
}

// The X_ copy sits beside the program, for example "C:\Setup\X_Setup.exe" for
// "C:\Setup\Setup.exe".
std::string X_CopyPath() { return GetExeDir(Backslash::With) + "X_" + ProgramFileName(); }

// A copy still starting up has no window yet: requests posted now would be
// lost, and a second copy would be started beside it. Waits for its window
// while a process of its name lives (like the window, found by name only).
bool X_ExeIsRunningOrStarting(const RunModeInputs& in) {
  const std::string target = X_CopyPath();
  // Polls every 200 ms while pumping messages, for at most 15 s. It stops early once the copy's
  // window and mutex are found or no process of that path runs.
  const int64_t since = TickMs();
  while (!X_ExeIsRunning(in) && IsProcessRunning(target) && TickMs() - since < 15000) WaitWithMessages(0, 200);
  return X_ExeIsRunning(in);
}

// The copies are started by their file, not by the first word of the line.
bool StartHidden(const std::string& program, const std::string& arguments) {
  // The file name is also the start of the command line, so arguments must begin with a space, as
  // every caller's do.
  HANDLE process = RunProgram(program + arguments, SW_HIDE, program);
  // Only success is reported; the handle is closed at once and nothing waits on the process.
  if (process) CloseHandle(process);
  return process != nullptr;
}

}  // namespace

const PackageDescriptor& PackageInfo() {
  // A static empty descriptor lets callers always get a reference, before loading and after
  // freeing.
  static const PackageDescriptor empty;
  return g_packageInfo ? *g_packageInfo : empty;
}

void LoadPackageInfo() {
  InstallWin32PackageSupport();
  g_packageInfo.reset(new PackageDescriptor(GetExePath()));
  // Only the agent flag and the two file names are filled, which is what picks the log prefix: " X
  // " for the X_ copy, three spaces otherwise.
  RunModeInputs in;
  in.agentPackage = g_packageInfo->IsAgent();
  in.programFileName = ProgramFileName();
  in.agentFileName = g_packageInfo->AgentFileName();
  // Every agent keeps its log (bounded in size): a failed update says why there.
  if (g_packageInfo->IsAgent()) StartAgentLog(IsXAgentFile(in) ? " X " : "   ");
}

void FreePackageInfo() { g_packageInfo.reset(); }

bool StartAgentCopy(bool xWasRunning) {
  AgentLog(kLogCopyStart);
  const std::string restart = GetParam(kRestartSwitch, "");
  WriteTraceWithPid(" CreateAndRun_X_Exe-1 " + restart);
  const RunModeInputs in = CurrentInputs();
  // Only the plain agent file of an agent package makes a copy, and only when no X_ copy runs or
  // the restart switch carries kRestartValue.
  if (in.agentPackage && (!X_ExeIsRunning(in) || restart == kRestartValue) && IsPlainAgentFile(in)) {
    WriteTraceWithPid(" CreateAndRun_X_Exe-2");
    const int64_t wait = GetParamInt("WAIT", 0);
    AgentLog("Wait " + IntToStr(wait) + " SEC");
    // /WAIT is in seconds and capped at an hour, so /WAIT=5000 waits 3 600 000 ms.
    if (wait > 0) WaitWithMessages(0, int(wait > 3600 ? 3600 : wait) * 1000);
    const std::string target = X_CopyPath();
    // FALSE overwrites an X_ file left from an earlier run.
    CopyFileA(GetExePath().c_str(), target.c_str(), FALSE);
    AgentLog("Create X_ File ");
    std::string extra;
    const std::string transient = GetParam("TRANSIENT", "");
    // The launcher's /TRANSIENT and /DELAY reach the copy as /TRANSIENTx and /SleepX.
    if (!transient.empty()) extra += " /TRANSIENTx=" + transient;
    const std::string delay = GetParam("DELAY", "");
    if (!delay.empty()) extra += " /SleepX=" + delay;
    AgentLog(kLogCopyStarted + target + extra);
    const bool started = StartHidden(target, extra);
    // With any arguments, the launcher waits up to 3 s for the process and then for its window, so
    // the requests that ForwardRequestsToAgent posts next find a window.
    if (started && !GetCommandLineTail().empty()) {
      const int64_t since = TickMs();
      while (!IsProcessRunning(target) && TickMs() - since < 3000) WaitWithMessages(0, 200);
      (void)X_ExeIsRunningOrStarting(in);
    }
  }
  AgentLog(kLogCopyEnd);
  return xWasRunning;
}

bool ForwardRequestsToAgent(bool xWasRunning, AgentState& agent) {
  AgentLog("HandleParamOK() --- Start");
  const std::string target = X_CopyPath();
  bool result = false;
  // -1 stands for an absent /STOP; any value from 0 up is sent as the shutdown's wParam.
  const int64_t stop = GetParamInt("STOP", -1);
  if (stop >= 0 && FileExists(target)) {
    AgentLog(kLogPostShutDown + target);
    PostToMainWindow(target, PathMatch::FullPath, wm_ShutDown, WPARAM(stop), 0);
    result = true;
  }
  const std::string link = GetParam("WM_MSG", "");
  if (!link.empty() && FileExists(target)) {
    // Wrapped in colons so the two numbers are items 0 and 1; /WM_MSG=3:7 gives ":3:7:", h 3 and m
    // 7, and a missing item reads 0.
    const std::string list = ":" + link + ":";
    const int64_t h = DelimitedList::ItemInt(list, 0, 0);
    const int64_t m = DelimitedList::ItemInt(list, 1, 0);
    AgentLog(kLogPostLocalMessage + target + " - " + list);
    PostToMainWindow(target, PathMatch::FullPath, wm_LocalMsg, WPARAM(h), LPARAM(m));
    result = true;
  }
  const int64_t test = GetParamInt("TEST", -1);
  if (test >= 0 && FileExists(target)) {
    AgentLog(kLogPostAgentMessage + target + " - " + kLogPerformUpdateCycle + IntToStr(test) + ")");
    PostToMainWindow(target, PathMatch::FullPath, wm_AgentMsg, kCmdCheckNow, LPARAM(test));
    // A copy that this start has only just created also gets a shutdown with wParam 2, queued
    // behind the check request, so it ends after that cycle.
    if (!xWasRunning && test > 0) PostToMainWindow(target, PathMatch::FullPath, wm_ShutDown, 2, 0);
    result = true;
  }
  const std::string transient = GetParam("TRANSIENTx", "");
  // Applied to this process's own agent state, not sent to the copy, and it does not count as a
  // request sent.
  if (!transient.empty()) ApplyTransientList(transient, agent.overrides);
  AgentLog("HandleParamOK() --- End");
  return result;
}

void StartSpanRelaunchCopy(SetupFlow& setup) {
  const std::string program = GetExePath();
  const std::string directory = setup.ExtractionDirectory();
  if (directory.empty()) return;
  const std::string target = directory + "\\Y_" + ProgramFileName();
  // TRUE makes the copy fail when a Y_ file already exists, and then nothing is started.
  if (!CopyFileA(program.c_str(), target.c_str(), TRUE)) return;
  // For "D:\Setup.exe" this adds /SpanCdLvl=2 /SpanDiskFName1="D:\Setup.exe.001"
  // /OriginExe="D:\Setup.exe" after the original arguments; Trim and the added space leave exactly
  // one leading space.
  const std::string arguments = GetCommandLineTail() + " /SpanCdLvl=2 /SpanDiskFName1=\"" + program + ".001\"" +
                                " /OriginExe=\"" + program + "\"";
  WriteTraceWithPid(" CreateAndRun_Y_Exe: " + target);
  StartHidden(target, " " + Trim(arguments));
}

unsigned long RunChosenMode(AgentState& agentState) {
  // A usage request shows the usage box and returns 0 before any mode is chosen or logged.
  if (AsksForUsage(GetCommandLineTail())) {
    const PackageDescriptor& info = PackageInfo();
    ShowMsgAttention(MsgCaptionStyle::Title, kUsageText, ProgramFileName(), 0, info.Charset(),
                     info.LangString("BtnText", DefaultLangString("BtnText")));
    return 0;
  }
  AgentLog(kLogRunStart);
  const RunModeInputs in = CurrentInputs();
  const std::string programPath = GetExePath();
  const std::string windowClass = InstanceWindowClass(in.agentPackage, programPath);
  // Only the plain agent file waits for a copy that is still starting, so it neither starts a
  // second copy nor posts into nothing.
  const bool xWasRunning = IsPlainAgentFile(in) ? X_ExeIsRunningOrStarting(in) : X_ExeIsRunning(in);
  AgentLog("X_ExeIsRunning=" + BoolText(xWasRunning));
  AgentLog("ThisIs_Plain_AutoUpdate_Exe=" + BoolText(IsPlainAgentFile(in)));
  AgentLog("ThisIs_X_AutoUpdate_Exe=" + BoolText(IsXAgentFile(in)));
  LauncherWindow window;
  SetupProgram program;
  program.descriptor = &PackageInfo();
  program.programPath = programPath;
  program.parameters = GetCommandLineTail();
  program.hide = WantsNoWindow(GetCommandLineTail());
  program.autoUpdateProg = in.agentPackage;
  program.spanRelaunch = IsSpanRelaunch(in);
  // The span disk name is honoured only in a span relaunch; elsewhere the span switches are only
  // traced as ignored.
  program.spanDiskFName1 = program.spanRelaunch ? GetParam("SpanDiskFName1", "") : std::string();
  if (!program.spanRelaunch && (!GetParam("SpanDiskFName1", "").empty() || GetParamInt("SpanCdLvl", 1) != 1))
    WriteTraceWithPid(kTraceSpanSwitchesIgnored);
  SetupFlow setup(program, &window);
  // A second start of the same setup or agent does nothing. For the agent
  // only its own elevated copy counts: anyone can make a window of its class.
  if (IsXAgentFile(in) ? !xWasRunning : !WindowOfClassExists(windowClass)) {
    std::unique_ptr<UpdateAgent> agent;
    if (in.agentPackage) agent.reset(new UpdateAgent(PackageInfo(), window, agentState));
    WindowJob agentJob;
    agentJob.tickMs = kAgentTickMs;
    // Captures agent by reference; agent is set only for an agent package, and the Setup case
    // picks this job only when it is set.
    agentJob.onTimer = [&agent](HWND) { AutoUpdateTimerTick(*agent); };
    WindowJob setupJob;
    setupJob.tickMs = kSetupTickMs;
    setupJob.once = true;
    // once makes the setup run on the first tick inside the window's loop; PostQuitMessage then
    // ends that loop.
    setupJob.onTimer = [&setup](HWND) {
      setup.Run();
      PostQuitMessage(0);
    };
    // The extraction directory goes when the window is destroyed, after the setup has run.
    setupJob.onDestroy = [&setup] { setup.RemoveExtractionDirectory(); };
    switch (ChooseRunMode(in)) {
      case RunMode::AgentLauncher:
        // An administrator's channel is kept with the installation, where the
        // agent, running or not, reads it at every probe.
        if (!GetParam(kChannelSwitch, "").empty()) agent->ReadChannel();
        StartAgentCopy(xWasRunning);
        break;
      case RunMode::Agent: {
        AdminOnlyMutex presence;
        const MutexClaim claim = presence.Claim(AgentMutexName(programPath));
        // A name taken first by someone else does not stop updates: the
        // agent runs without the proof, and launchers do not see it.
        AgentLog(std::string("Agent mutex ") + MutexClaimText(claim) + " " + MutexPlaceText(presence.Place()) + " (" +
                 IntToStr(presence.LastError()) + ")");
        AgentLog("CheckTestMode");
        agent->RefreshTestMode(TestModeRead::Now);
        AgentLog(kLogAgentRunning);
        window.Run(windowClass, PackageInfo(), agentJob, agentState);
        // Checked after the window loop returns: a copy that handed over leaves its file for its
        // successor; any other copy deletes itself but keeps its folder.
        if (agent->handedOver) {
          AgentLog(kLogCopyLeftToSuccessor);
        } else {
          AgentLog(kLogDeleteSelf);
          DeleteMySelf(OwnFolder::Keep);
        }
        break;
      }
      case RunMode::SpanRelaunch:
        StartSpanRelaunchCopy(setup);
        break;
      case RunMode::Setup:
        window.Run(windowClass, PackageInfo(), agent ? agentJob : setupJob, agentState);
        // The Y_ copy of a span relaunch deletes itself and removes its own folder after the
        // setup.
        if (IsSpanRelaunch(in)) DeleteMySelf(OwnFolder::Remove);
        break;
    }
  }
  // Runs also when the instance check above skipped every mode, so a second start of the launcher
  // still delivers its requests.
  if (IsPlainAgentFile(in)) ForwardRequestsToAgent(xWasRunning, agentState);
  AgentLog(kLogRunEnd);
  return setup.ExitCode();
}
