// The setup flow: extraction directory, notices, extraction, the setup
// engine's start and wait, exit code and clean-up.
#pragma once
#include <windows.h>

#include <string>

#include "package/PackageDescriptor.h"
#include "package/UnPack.h"

// What the flow needs of the launcher window.
class SetupWindow : public ExtractProgress {
 public:
  virtual HWND Handle() = 0;
  virtual void SetLabel(const std::string& text, const std::string& face, int charset, int size) = 0;
  virtual void Show(bool visible) = 0;
  // Waits, dispatching messages, until the shown window has been visible for
  // its minimum display time; returns at once when it is hidden.
  virtual void WaitUntilSeen() = 0;
  virtual void ShowActivityBar() = 0;
  // Moves the bar on by several steps at once.
  virtual void Advance(int steps) = 0;

 protected:
  ~SetupWindow() = default;
};

// A transfer's progress callback (TProgBar's arguments) shown on the
// window's bars: a set-up restarts them at the position it gives, so a
// resumed download starts part-way; an advance moves them on by its steps.
void ShowTransferProgress(SetupWindow& window, int p1, int p2, int p3, int p4);

// The program's side of the flow, set once by the launcher.
struct SetupProgram {
  const TGFileInfo* descriptor = nullptr;  // the program's own package
  std::string programPath;
  std::string parameters;      // the stub's parameter text
  bool hide = false;           // /hide
  bool autoUpdateProg = false; // this process is the update agent
  bool spanRelaunch = false;   // the Y_ copy, which lives in the extraction directory
  std::string spanDiskFName1;  // /SpanDiskFName1=
};
void SetSetupProgram(const SetupProgram& program, SetupWindow* window);

// The extraction folder of this run (no trailing "\"), made new on first
// use under the temporary folder (see PrivateDirectory); the Y_ copy's is the
// folder it runs from. Empty when none could be made.
std::string ExtractionDirectory();
// Deletes the extraction folder with its tree, if this run has one; the next
// ExtractionDirectory makes a new one.
void RemoveExtractionDirectory();

void RunSetup(HWND window);
// What the agent's update run hands in and gets back beyond the path: the
// package it holds open (read through that handle only, never reopened by
// its path) and the engine's exit code (-1 while no engine ran).
struct HeldUpdate {
  PackageSource* package = nullptr;
  int64_t engineExitCode = -1;
};
bool ExtractAndRun(const std::string& directory, const std::string& package, const std::string& agentName,
                   const std::string& parameters, bool foreground, HeldUpdate* held = nullptr);
void DownloadAndRun(const std::string& directory, const std::string& folder, const std::string& name);
bool ConfirmExtraction(const std::string& directory, const TGFileInfo& descriptor);
bool HasRoomFor(const std::string& directory, const std::string& package);
// The root ("D:\\") of the fixed drive among C:, D: and E: with the most free
// space when that is not the temporary folder's drive, else empty.
std::string RoomierDrive();
// application, when given, names the program file, so that an unquoted path
// with spaces in the command line cannot start another program
// ("C:\Program.exe" for "C:\Program Files\...").
HANDLE RunProgram(const std::string& command, int show, const std::string& application = "");
void WaitForExit(HANDLE process);

// The engine's exit code once it ran, else 0.
unsigned long SetupExitCode();
