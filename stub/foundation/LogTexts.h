// LogTexts: the fixed parts of the trace and agent-log lines that the Wine
// scenarios, the demos and support people read. They live here, not where
// they are written, so that functions can be renamed without changing a
// log line, and a line found in a log leads here by grep. Several texts
// still spell names the code no longer has (GetOkToPerformAU, PerformShot,
// CreateAndRun_X_Exe, ...): people search logs for them, so they stay.
//
// Pointers to literals rather than arrays: the literals stay where the
// compiler pools texts, so the program is the same size as with the texts
// spelled in place.
//
// kTrace* go to the trace channel, kLog* to the agent log. Each text names
// above it the scenarios (tests/wine/, tools/) that match it; "support" marks
// a text no scenario matches that support people read. The guard
// tests/log_texts_check.py keeps this list and the scenarios in step: change
// a text here only together with every reader named above it.
#pragma once

// ---- launcher/win/StubMain.cpp: every start and end of the program
// Users: test_setup.py test_setup_spans.py test_stub_start.py test_agent_update.py test_runmodes.py
constexpr const char* kTraceStubStart = " ==== STUB START ====> ";
// Users: test_setup_spans.py test_stub_start.py
constexpr const char* kTraceStubEnd = " ==== STUB END ====> ";
// Users: test_stub_start.py
constexpr const char* kTraceIsAgent = " ==== ThisIs_AutoUpdateProg=";
// Users: test_agent_log.py test_agent_signed.py test_vendor_project.py test_runmodes.py demo_update.py
constexpr const char* kLogStart = "=== START === ";

// ---- launcher/win/RunModeWin.cpp: the agent's run modes
// Users: test_runmodes.py
constexpr const char* kLogCopyStart = "CreateAndRun_X_Exe() --- Start";
// Users: support
constexpr const char* kLogCopyEnd = "CreateAndRun_X_Exe() --- End";
// Users: test_agent_update.py
constexpr const char* kLogCopyStarted = "WinExec: ";
// Users: test_agent_commands.py test_runmodes.py
constexpr const char* kLogPostShutDown = "PostProcessMessage(wm_ShutDown) to: ";
// Users: support
constexpr const char* kLogPostLocalMessage = "PostProcessMessage(wm_LocalMsg) to: ";
// Users: test_runmodes.py
constexpr const char* kLogPostAgentMessage = "PostProcessMessage(wm_AgentMsg) to: ";
// Users: test_runmodes.py
constexpr const char* kLogPerformUpdateCycle = "AU_PerformUpdateCycle (";
// Users: support
constexpr const char* kLogRunStart = "DoRunStubWin() --- Start";
// Users: test_runmodes.py
constexpr const char* kLogRunEnd = "DoRunStubWin() --- End";
// Users: test_agent_commands.py test_agent_kept_info.py test_agent_log.py test_agent_signed.py test_agent_testmode.py
// Users: test_vendor_project.py
constexpr const char* kLogAgentRunning = "WinMain";
// Users: test_agent_update.py
constexpr const char* kLogCopyLeftToSuccessor = "X_ copy left to the successor";
// Users: test_runmodes.py
constexpr const char* kLogDeleteSelf = "DeleteMySelf";
// Users: test_setup_spans.py
constexpr const char* kTraceSpanSwitchesIgnored = " Span switches ignored: this is no Y_ copy in an extraction folder";

// ---- launcher/win/LauncherWindow.cpp: messages the agent's window receives
// Users: test_agent_update.py
constexpr const char* kLogMainWindowDestroying = ".. DestroyMainWindow() - Start";
// Users: test_agent_update.py
constexpr const char* kLogMainWindowDestroyed = ".. DestroyMainWindow() - End";
// Users: support
constexpr const char* kLogMainWindowNotMade = "Main window not made, the program ends: ";
// Users: test_runmodes.py
constexpr const char* kTraceShutDownMessage = " wm_ShutDown ";
// Users: test_runmodes.py
constexpr const char* kTraceLocalMessage = " wm_LocalMsg ";
// Users: test_runmodes.py
constexpr const char* kTraceAgentMessage = " wm_AgentMsg ";

// ---- autoupdate/win/UpdateCycleWin.cpp: the timer, the probe, the restart
// Users: test_agent_update.py test_agent_http.py test_agent_release_once.py test_agent_shutdown.py test_agent_signed.py
// Users: test_vendor_project.py demo_update.py
constexpr const char* kLogUpdateStart = "PerformAutoUpdate() - START";
// Users: test_agent_update.py
constexpr const char* kTraceTimerCount = " AutoUpdateTimerCount=";
// Users: test_agent_update.py
constexpr const char* kTraceShotStatus = " ShotTimeStatus=";
// Users: test_agent_rollout.py
constexpr const char* kLogReleaseOffer = "Release offer: ";
// Users: test_agent_site.py
constexpr const char* kLogServerAsksToWait = "Information file: the server asks to wait (Retry-After) ";
// Users: test_agent_rollout.py
constexpr const char* kLogUnaskedBelowMinimum = "No confirmation asked: below the release's minimum version";
// Users: support
constexpr const char* kTraceProbeStart = " ==== PerformShot-1 ====";
// Users: support
constexpr const char* kTraceProbeEnd = " ==== PerformShot-2 ====";
// Users: test_agent_update.py
constexpr const char* kTraceDecision = " GetOkToPerformAU=";
// Users: agent_rig.py test_agent_decisions.py test_agent_kept_info.py test_agent_signed.py demo_update.py
constexpr const char* kLogDecision = "GetOkToPerformAU = ";
// Users: test_agent_decisions.py
constexpr const char* kLogUrl = "  URL=";
// Users: demo_update.py
constexpr const char* kLogRestartStart = ".. ReStartAutoUpdateExe() - Start";
// Users: demo_update.py
constexpr const char* kLogRestartEnd = ".. ReStartAutoUpdateExe() - End";
// Users: test_agent_update.py
constexpr const char* kLogRestartCommand = ".. WinExec - ";
// Users: test_agent_update.py
constexpr const char* kLogWindowDestroyed = ".. DestroyWindow()";

// ---- autoupdate/win/UpdatePipeline.cpp, UpdateCycleWin.cpp: an update under way across a kill
// Users: test_agent_faults.py
constexpr const char* kLogPendingFound = "Update under way: ";
// Users: test_agent_faults.py
constexpr const char* kLogPendingContinued = "Download continued: ";
// Users: test_agent_faults.py
constexpr const char* kLogPendingDropped = "Download under way dropped: ";
// Users: test_agent_faults.py
constexpr const char* kLogContinuedRefused = "Continued download failed its check, downloaded again: ";
// Users: test_agent_faults.py
constexpr const char* kLogEngineStillRuns = "Interrupted installation: the engine still runs, waiting for it";
// Users: test_agent_faults.py
constexpr const char* kLogInterruptedInstalled = "Interrupted installation completed: version ";
// Users: support
constexpr const char* kLogInterruptedNotInstalled = "Interrupted installation did not complete: installed again from the kept package, version ";
// Users: test_agent_faults.py
constexpr const char* kLogSessionEnding = "Session ending: ";

// ---- autoupdate/UpdateCycle.cpp: "<restart> <answer> >program<" after an installation
// Users: test_agent_update.py
constexpr const char* kTraceRestartProgramOpen = " >";

// ---- autoupdate/UpdateRules.cpp: the agent log's last line of an update
// Users: agent_rig.py test_agent_update.py test_agent_release_once.py test_agent_signed.py test_agent_http.py
// Users: test_agent_shutdown.py demo_update.py
constexpr const char* kLogUpdateEnd = "PerformAutoUpdate() - END    Result=";
// Users: agent_rig.py
constexpr const char* kLogUpdateEndStep = " step=";
// Users: agent_rig.py test_vendor_project.py
constexpr const char* kLogUpdateEndReason = " reason=";
// Users: agent_rig.py
constexpr const char* kLogUpdateEndExitCode = " exitcode=";

// ---- autoupdate/win/UpdatePipeline.cpp: the steps of one update
// Users: test_agent_update.py
constexpr const char* kTraceUpdateMark = " ==== PerformAutoUpdate-";
// Users: test_agent_update.py
constexpr const char* kTraceMarkEnd = " ====";
// Users: test_agent_testmode.py demo_update.py
constexpr const char* kLogDownloadStart = "Download START: ";
// Users: test_agent_update.py demo_update.py
constexpr const char* kLogDownloadEnd = "Download END:   ";
// Users: test_agent_update.py test_agent_release_once.py demo_update.py
constexpr const char* kLogShutDownStart = "Shut Down Process() - START  (";
// Users: test_agent_update.py test_agent_release_once.py
constexpr const char* kLogShutDownMethod = ")  Method: ";
// Users: demo_update.py
constexpr const char* kLogShutDownEnd = "Shut Down Process() - END";
// Users: test_agent_update.py
constexpr const char* kLogError = "ERROR: ";
// Users: test_agent_signed.py demo_update.py
constexpr const char* kReleaseRefused = "Release refused: ";
// Users: test_agent_kept_info.py demo_update.py
constexpr const char* kLogInfoFileRefused = "ERROR: Release refused (information file): ";
// Users: support
constexpr const char* kTraceInfoFileRefused = " Release refused (information file): ";

// ---- autoupdate/win/ReleaseCheckWin.cpp: the verdict on a release, per step
// Users: test_agent_kept_info.py demo_update.py
constexpr const char* kLogReleaseRefused = "ERROR: Release refused (";
// Users: support
constexpr const char* kTraceReleaseRefused = " Release refused (";
// Users: test_agent_signed.py
constexpr const char* kTraceReleaseVerified = " Release verified (";
// Users: test_agent_signed.py
constexpr const char* kTraceReleaseUnsigned = " Release unsigned, no key pinned (";

// ---- autoupdate/win/AutoInformWin.cpp: the notice of a new release
// Users: test_inform.py
constexpr const char* kLogInformStart = "PerformAutoInform() - START ";
// Users: support
constexpr const char* kTraceInformStart = " ==== PerformAutoInform-1 ====";
// Users: support
constexpr const char* kTraceInformChecked = " ==== PerformAutoInform-2 ====";
// Users: test_inform.py
constexpr const char* kTraceInformShowing = " ==== PerformAutoInform-3 ====";
// Users: support
constexpr const char* kTraceInformShown = " ==== PerformAutoInform-4 ====";
// Users: test_inform.py
constexpr const char* kLogInformEnd = "PerformAutoInform() - END ";

// ---- package/Extraction.cpp: unpacking a package
// Users: test_setup_hostile.py test_setup_zstd.py
constexpr const char* kTraceExtractionStopped = " Extraction stopped: ";
// Users: test_setup.py
constexpr const char* kTraceNewAgent = " New AU-Agent: ";
// Users: test_setup.py
constexpr const char* kTraceExtractionTime = "UnCompressTime: ";

// ---- package/win/SetupFlowWin.cpp: the setup flow and its engine
// Users: test_setup.py
constexpr const char* kTraceForeground = "========= ForegroundOp=";
// Users: test_setup.py
constexpr const char* kTraceForegroundEnd = " ==========";
// Users: test_setup.py test_setup_hostile.py test_setup_zstd.py
constexpr const char* kTraceEngineStart = " ==== WinExec(Engine.exe) >>";
// Users: test_setup.py
constexpr const char* kTraceEngineExitCode = " Engine exit code ";
// Users: test_setup.py
constexpr const char* kTraceInstalledByExitCode = " Installed by the engine's exit code 0";
// Users: test_setup.py
constexpr const char* kTraceDownloadRefusedDigest = " Download refused: SHA-256 ";
// Users: support
constexpr const char* kTraceDownloadRefusedToken = " Download refused: token \"";
// Users: test_setup.py
constexpr const char* kTraceDownloadRefusedNoDigest = " Download refused: the package names no SHA-256 of ";
// Users: test_setup_spans.py
constexpr const char* kTraceSpanFileRefused = " Span file refused: ";

// ---- autoupdate/win/DeltaUpdate.cpp: a setup rebuilt from a patch and the kept base
// Users: test_agent_delta.py
constexpr const char* kLogPatchStart = "Patch: rebuilding the setup with ";
// Users: test_agent_delta.py demo_update.py
constexpr const char* kLogPatchRebuilt = "Patch: setup rebuilt and verified: ";
// Users: test_agent_delta.py
constexpr const char* kLogPatchNotUsed = "Patch not used, the full setup follows: ";
// Users: test_agent_delta.py
constexpr const char* kLogBaseKept = "Patch base kept: ";
// Users: support
constexpr const char* kLogBaseNotKept = "ERROR: Patch base not kept: ";
// Users: test_agent_delta.py
constexpr const char* kTraceBaseWritten = " Patch base written: ";

// ---- net/win/HttpClientWin.cpp: transfers
// Users: test_http.py
constexpr const char* kTraceIncrementalDownload = " HTTP_DownloadFile_Incremental: ";
