// The update cycle of the agent: one step per timer tick of the launcher
// window; probes, the update decision, downloads with identity checks, the
// installation of a new release and the agent's restart.
#pragma once
#include <windows.h>

#include <string>

#include "package/PackageDescriptor.h"
#include "package/win/StubSetupWin.h"

// Binds the agent to its package's descriptor and settings files and to the
// window that carries it; the launcher then sends its timer ticks to
// AutoUpdateTimerTick.
void InstallAutoUpdateAgent(const TGFileInfo& descriptor, SetupWindow& window);
// The window the agent was bound to.
HWND AgentWindowHandle();

void AutoUpdateTimerTick();
// 0 not due, 1 due, 2 due once.
int ShotTimeStatus();
// Asks before a probe; a No sets status to 0.
void AskBeforeProbe(int& status);
void PerformShot();
bool GetOkToPerformAU(bool fetched, int& code, std::string& reason);
bool ReAskDue();
bool ValidForVersion();
bool UpdateSizeOK(const std::string& location, const std::string& updateFileName, const std::string& informFileName);
// kind: 1 information file, 2 update package, 3 inform file.
bool DownloadFileAU(const std::string& location, const std::string& fileName, int kind, std::string& error);
bool PerformAutoUpdate();
void ReStartAutoUpdateExe();

// Test mode from the registry; read when forced or 30 s after the last call.
bool RefreshTestMode(bool forced);
bool TestModeOn();
std::string TestLocation();

// The file-name part of a path or URL.
std::string FileNamePart(const std::string& path);
