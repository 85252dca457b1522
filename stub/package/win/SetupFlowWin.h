// The setup flow: extraction folder, notices, extraction or download, the
// setup engine's start and wait, exit code and clean-up.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/Result.h"
#include "foundation/win/PrivateDirectory.h"
#include "net/TransferProgress.h"
#include "package/PackageDescriptor.h"
#include "package/PackageSource.h"
#include "package/win/SetupWindow.h"

// Told of the engine as soon as it started, before the flow waits for it:
// the agent records it, so that an agent started again after a kill finds
// an engine that outlived it and can tell what that engine came to.
class EngineStartWatch {
 public:
  // process: the engine's (the flow keeps and closes it); atomName: the
  // atom an installing engine consumes; directory: the extraction folder
  // it runs in.
  virtual void EngineStarted(HANDLE process, const std::string& atomName, const std::string& directory) = 0;

 protected:
  ~EngineStartWatch() = default;
};

// The program's side of the flow, given by the run-mode code.
struct SetupProgram {
  const PackageDescriptor* descriptor = nullptr;  // the program's own package
  std::string programPath;
  std::string parameters;      // the stub's parameter text
  bool hide = false;           // /hide
  bool autoUpdateProg = false; // this process is the update agent
  bool spanRelaunch = false;   // the Y_ copy, which lives in the extraction directory
  std::string spanDiskFName1;  // /SpanDiskFName1=, honoured in the Y_ copy only
  EngineStartWatch* engineWatch = nullptr;
};

// Whether a setup shows its notices and windows (foreground) or keeps out of
// sight (/hide, a background package, a background update).
enum class RunIn { Background, Foreground };

// Why a setup ended without a finished engine run.
enum class SetupFault {
  Declined,      // the user said no: no error to show
  NoFolder,      // no extraction or download folder
  NoConnection,  // no internet connection
  Transfer,      // the download failed or was cancelled
  NoDigest,      // an internet setup without its download's SHA-256
  WrongDigest,   // the setup file is not the one of that SHA-256
  WrongToken,    // the setup file belongs to another product
  LocalCopy,     // the setup file next to the program could not be copied
  Damaged,       // the package failed its checksum
  LaunchEntry,   // the package names no safe engine
  ForeignSpan,   // the span file is not one of the running package
  EngineStart,   // the engine could not be started
};

// An engine that ran: whether it installed (it consumed its atom, or, in a
// package whose success is the exit code, it exited with 0) and its exit
// code.
struct EngineRun {
  bool installed = false;
  unsigned long exitCode = 0;
};

class SetupFlow {
 public:
  // The window may be missing (nothing is shown then).
  SetupFlow(const SetupProgram& program, SetupWindow* window);
  SetupFlow(const SetupFlow&) = delete;
  SetupFlow& operator=(const SetupFlow&) = delete;

  // The setup of the program's own package: extraction, or for an internet
  // setup fetch, check and extraction of the setup file, then the engine.
  // Shows what went wrong; the outcome decides the exit code.
  void Run();

  // The extraction folder of this run (no trailing "\"), made new on first
  // use under the temporary folder (see PrivateDirectory); the Y_ copy's is
  // the folder it runs from. Empty when none could be made.
  std::string ExtractionDirectory();
  // Deletes the extraction folder with its tree, if this run has one; the
  // next ExtractionDirectory makes a new one.
  void RemoveExtractionDirectory();

  // Extracts the package into the extraction folder (another drive's when
  // that one lacks room), runs its engine and waits for it; shows what went
  // wrong.
  // held: a package the caller holds open (the agent's verified update),
  // read through that handle only and never reopened by its path.
  [[nodiscard]] Result<EngineRun, SetupFault> ExtractAndRun(const std::string& package, const std::string& agentName,
                                                            const std::string& parameters, RunIn runIn,
                                                            PackageSource* held = nullptr);

  // The exit code the process ends with: the engine's once it ran,
  // kSetupFailedExitCode after a failure, 0 when the user declined.
  unsigned long ExitCode() const { return exitCode_; }

 private:
  Result<EngineRun, SetupFault> ExtractAndRunSteps(const std::string& directory, const std::string& package,
                                                   const std::string& agentName, const std::string& parameters,
                                                   RunIn runIn, PackageSource* held);
  Result<EngineRun, SetupFault> RunEngine(const std::string& directory, const std::string& launchEntry,
                                          const std::string& parameters, RunIn runIn, bool successByExitCode);
  Result<EngineRun, SetupFault> RunInternetSetup(const std::string& folder, const std::string& name);
  Result<std::string, SetupFault> FetchSetup(const std::string& folder, const std::string& name,
                                             PrivateDirectory& downloads);
  Result<void, SetupFault> CheckSetup(const std::string& setupFile, const std::string& url);
  Result<std::string, SetupFault> CopyLocalSetup(const std::string& setupFile, PrivateDirectory& downloads);
  Result<std::string, SetupFault> DownloadSetup(const std::string& url, const std::string& name,
                                                PrivateDirectory& downloads);
  void WriteAgentCopy(const std::string& directory, const std::string& agentName);
  void SetOutcome(const Result<EngineRun, SetupFault>& outcome);
  RunIn Placement() const;

  const SetupProgram program_;
  SetupWindow* window_;
  PrivateDirectory extractionFolder_;
  unsigned long exitCode_ = 0;
};
