/*
 * Writes a setup's expanded form to a file and uses it to leave the first delta base beside an
 * agent copy. WriteExpandedFile creates a new aside file in the target's directory, lets
 * WriteExpandedSetup fill it through HandleOutput, then closes it and renames it over the target.
 * Any failure on the way deletes the aside file.
 */
#include "package/win/ExpandedSetupWin.h"

#include <windows.h>

#include "foundation/LogTexts.h"
#include "foundation/Trace.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/UniqueFile.h"

namespace {

class HandleOutput : public ExpandedOutput {
 public:
  explicit HandleOutput(HANDLE file) : file_(file) {}
  // Write appends at end_, and end_ moves only after the write succeeds. WriteAt leaves end_
  // alone, so writing earlier bytes again does not move the append point.
  bool Write(const char* data, size_t size) override { return WriteAt(end_, data, size) && (end_ += size, true); }
  bool WriteAt(int64_t offset, const char* data, size_t size) override {
    OVERLAPPED at = {};
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD done = 0;
    // A write that does fewer bytes than asked counts as a failure.
    return WriteFile(file_, data, DWORD(size), &done, &at) && done == size;
  }

 private:
  HANDLE file_;
  int64_t end_ = 0;
};

}  // namespace

Result<int64_t, ExpandFault> WriteExpandedFile(PackageSource& setup, const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  // The aside file sits in the target's directory, or the current directory when path has no
  // backslash, so the rename stays on one volume.
  const std::string aside = UnpredictableName(slash == std::string::npos ? "." : path.substr(0, slash), "~base");
  // CREATE_NEW never opens an existing file, and share mode 0 keeps every other open out while it
  // is written.
  const HANDLE file =
      CreateFileA(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(ExpandFault::WriteFailed, aside);
  HandleOutput output(file);
  Result<int64_t, ExpandFault> written = WriteExpandedSetup(setup, output);
  const bool closed = CloseHandle(file) != 0;
  // The rename happens only when both writing and closing succeeded. MOVEFILE_WRITE_THROUGH makes
  // the move return only after it is flushed.
  if (written && (!closed || !MoveFileExA(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)))
    written = Fail(ExpandFault::WriteFailed, path);
  if (!written) DeleteFileA(aside.c_str());
  return written;
}

void KeepFirstDeltaBase(const std::string& package, const std::string& directory, const std::string& agentName) {
  const std::unique_ptr<PackageSource> source = OpenPackageFile(package);
  const std::string path = directory + "\\" + DeltaBaseName(agentName);
  const Result<int64_t, ExpandFault> kept =
      source ? WriteExpandedFile(*source, path) : Result<int64_t, ExpandFault>(Fail(ExpandFault::NotSetup, package));
  WriteTraceWithPid(kTraceBaseWritten + path + " - " + (kept ? "ok" : ExpandFaultText(kept.Fault())));
}
