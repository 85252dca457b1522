// The record of the update under way (autoupdate/PendingUpdate.h), kept
// beside the installation's .original file where only those who may change
// the installation write, and the system facts a restarted agent judges an
// interrupted engine run by.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "autoupdate/PendingUpdate.h"
#include "foundation/Result.h"

enum class PendingFault {
  None,        // no update is under way
  Unreadable,  // a record is there but does not read (the detail says why)
};

class PendingUpdateFile {
 public:
  // The record of the installation whose .original file this is.
  explicit PendingUpdateFile(const std::string& installedFilePath);
  const std::string& Path() const { return path_; }

  [[nodiscard]] Result<PendingUpdate, PendingFault> Read() const;
  // Replaces the record whole (see ReplaceFileWith); false when it could not.
  [[nodiscard]] bool Write(const PendingUpdate& pending) const;
  // Removes the record, and the download folder (and an engine's
  // extraction folder) it names when that folder is still the agent's own
  // (see PrivateDirectory::Adopt); a folder that is not is left alone.
  void Drop(const PendingUpdate& pending) const;
  void Remove() const;

 private:
  std::string path_;
};

// The machine's start as seconds on the system clock (to within a second
// or two: compare with a margin).
int64_t MachineStartSeconds();
// Whether two machine start times are of the same start.
bool SameMachineStart(int64_t a, int64_t b);
// The start time of a process (100 ns units), 0 when it cannot be asked.
int64_t ProcessStartTime(HANDLE process);
// The recorded engine when that very process still runs (its id and start
// time match): a handle to wait on; nullptr otherwise.
HANDLE OpenRecordedEngine(const PendingUpdate& pending);
