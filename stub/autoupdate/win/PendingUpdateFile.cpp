#include "autoupdate/win/PendingUpdateFile.h"

#include "foundation/win/FilesWin.h"
#include "foundation/win/PrivateDirectory.h"
#include "foundation/win/SystemEnvironment.h"

namespace {

// Far larger than any record; a larger file is no record of ours.
constexpr int64_t kRecordLimit = 64 * 1024;
// Two readings of the machine's start differ by the clock's steps in
// between; a restart moves it by far more than this.
constexpr int64_t kStartMarginSeconds = 30;

int64_t FileTimeValue(const FILETIME& time) {
  return int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// The installation's .original path with its extension replaced.
std::string RecordPathFor(const std::string& installedFilePath) {
  const size_t dot = installedFilePath.find_last_of('.');
  const size_t slash = installedFilePath.find_last_of('\\');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? installedFilePath.substr(0, dot) : installedFilePath) + ".pending";
}

}  // namespace

PendingUpdateFile::PendingUpdateFile(const std::string& installedFilePath)
    : path_(installedFilePath.empty() ? std::string() : RecordPathFor(installedFilePath)) {}

Result<PendingUpdate, PendingFault> PendingUpdateFile::Read() const {
  if (path_.empty() || !FileExists(path_)) return Fail(PendingFault::None);
  if (GetFileSizeByName(path_) > kRecordLimit) return Fail(PendingFault::Unreadable, "larger than any record");
  Result<PendingUpdate> pending = ParsePendingUpdate(ReadFilePart(path_, 0, Whitespace::Keep, 0));
  if (!pending) return Fail(PendingFault::Unreadable, pending.Detail());
  return pending.TakeValue();
}

bool PendingUpdateFile::Write(const PendingUpdate& pending) const {
  return !path_.empty() && ReplaceFileWith(path_, PendingUpdateText(pending));
}

void PendingUpdateFile::Drop(const PendingUpdate& pending) const {
  for (const std::string* path : {&pending.folder, &pending.engineFolder}) {
    PrivateDirectory folder;
    if (!path->empty() && folder.Adopt(*path, AccessOfThisRun())) folder.Remove();
  }
  Remove();
}

void PendingUpdateFile::Remove() const {
  if (!path_.empty()) DeleteFileA(path_.c_str());
}

int64_t MachineStartSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeValue(now) / 10000000 - int64_t(GetTickCount64() / 1000);
}

bool SameMachineStart(int64_t a, int64_t b) {
  return a - b < kStartMarginSeconds && b - a < kStartMarginSeconds;
}

int64_t ProcessStartTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!process || !GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return FileTimeValue(created);
}

HANDLE OpenRecordedEngine(const PendingUpdate& pending) {
  if (pending.engineProcessId == 0) return nullptr;
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pending.engineProcessId);
  if (!process) return nullptr;
  // A process id is reused once its process is gone: only the same start
  // time makes it the engine.
  if (ProcessStartTime(process) != pending.engineStartTime || WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
    CloseHandle(process);
    return nullptr;
  }
  return process;
}
