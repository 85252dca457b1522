// Extraction: extraction of a package (single file or span set) into a
// directory. The walk, the decisions and the texts are here; the system
// (files, boxes, the clock, message dispatching) sits behind ExtractionSystem,
// which the Windows layer implements (package/win/ExtractionWin) and host tests
// fake.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "package/PackageFormat.h"
#include "package/PackageSource.h"

// The progress indicator the launcher window provides.
class ExtractProgress {
 public:
  virtual void Restart(int range) = 0;
  virtual void Step() = 0;

 protected:
  ~ExtractProgress() = default;
};

// A file opened for appending; closing sets the DOS time stamp (0: leave).
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual bool Write(const char* data, size_t size) = 0;
  virtual bool Close(uint32_t stamp) = 0;
};

class ExtractionSystem {
 public:
  virtual bool FileExists(const std::string& path) = 0;
  virtual std::unique_ptr<PackageSource> OpenPackage(const std::string& path) = 0;
  virtual bool ForceDirectories(const std::string& path) = 0;
  // Creates the file; nothing when it exists already or cannot be made.
  virtual std::unique_ptr<AppendFile> CreateNew(const std::string& path) = 0;
  // Opens an existing file at its end; nothing when it cannot be opened.
  virtual std::unique_ptr<AppendFile> OpenAppend(const std::string& path) = 0;
  // Replaces any file at path.
  virtual bool WriteWhole(const std::string& path, const std::string& bytes, uint32_t stamp) = 0;
  virtual uint32_t FileStamp(const std::string& path) = 0;
  virtual int64_t FileSize(const std::string& path) = 0;
  virtual double DiskFree(const std::string& path) = 0;
  virtual std::string LastErrorText() = 0;
  virtual void ErrorBox(const std::string& text) = 0;
  // OK/Cancel question; true for OK.
  virtual bool AskOkCancel(const std::string& text, const std::string& caption) = 0;
  virtual void Pump() = 0;
  virtual void Pause(int ms) = 0;
  virtual int64_t NowMs() = 0;
  virtual void Trace(const std::string& line) = 0;
  virtual std::string ProcessId() = 0;
  virtual void RegisterAutoPlayCancel() = 0;
  virtual void EjectMedium(const std::string& path) = 0;

 protected:
  ~ExtractionSystem() = default;
};

struct ExtractRequest {
  std::string packagePath;
  std::string destination;
  std::string agentFileName;
  bool forcePrompt = false;
  std::string promptCaption;  // language key "Attention"
  std::string promptText;     // language key "s8", with "<DISK_NUM>"
};

struct ExtractResult {
  std::string launchEntry;  // empty: nothing to start
  bool checksumOk = false;
  bool cancelled = false;   // the user cancelled a disk prompt
  // The package was damaged or hostile, or a file could not be written:
  // the user was told, and nothing may be started.
  bool failed = false;
  int64_t elapsedMs = 0;
};

ExtractResult ExtractPackage(const ExtractRequest& request, ExtractionSystem& system, ExtractProgress& progress);

// The path without a trailing ".001" (case-sensitive).
std::string SpanBaseName(const std::string& packagePath);
// base + "." + the disk number with at least three digits.
std::string SpanFileName(const std::string& baseName, int diskNumber);
std::string DiskPromptText(const std::string& promptText, int diskNumber);
// The text after a failed write, in the message box mark-up.
std::string WriteFailureText(const std::string& systemText, int64_t dataSize, int64_t fileSize, double bytesFree);
// The agent copy: the image and header blocks, with the low half of the
// package-end marker zeroed, then the trailer as an agent's (agent byte 1,
// length 74). Empty when the image is shorter than the marker.
std::string AgentCopyBytes(const std::string& imageAndHeaders, PackageTrailer trailer);
// Whether the agent copy is written for this package path (".exe" or
// ".exe.001", any case).
bool AgentCopyWanted(const std::string& packagePath);

// Writes reported to the user: only the first failure of the process.
int WriteFailureCount();
void ResetWriteFailures();  // tests only
