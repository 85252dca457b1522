/*
 * Tests the pending-update record. Its path is the .original path with the extension changed to
 * .pending. Read reports a missing file as fault None and an unknown phase as Unreadable. Drop
 * removes the record and also the folder it names, but only when that is a directory. Further
 * tests identify a running engine by process id together with start time, and compare the
 * machine's start time, which changes only after a restart.
 */
#include "autoupdate/win/PendingUpdateFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/PrivateDirectory.h"
#include "foundation/win/SystemEnvironment.h"

namespace {

// Fills every field but phase, which keeps its default.
PendingUpdate Pending(const std::string& folder) {
  PendingUpdate pending;
  pending.folder = folder;
  pending.stamp = 4;
  pending.versionNew = 2;
  pending.downloadUrl = "http://site/up";
  pending.updateName = "Update.exe";
  pending.updateSize = "1000";
  return pending;
}

}  // namespace

TEST(PendingUpdateFile, KeptBesideTheOriginalAndReadBack) {
  const std::string dir = testsupport::ScratchDir("pending-file");
  const PendingUpdateFile file(dir + "\\Tool.original");
  // The record sits beside the .original file and shares its base name.
  EXPECT_EQ(file.Path(), dir + "\\Tool.pending");
  Result<PendingUpdate, PendingFault> none = file.Read();
  ASSERT_FALSE(none.Ok());
  // A missing record is a failure with fault None, not Unreadable.
  EXPECT_EQ(none.Fault(), PendingFault::None);

  PendingUpdate written = Pending("C:\\Temp\\DOWNLOAD_1");
  written.phase = PendingPhase::Downloaded;
  ASSERT_TRUE(file.Write(written));
  // A successful Write leaves no ".new" file behind.
  EXPECT_FALSE(FileExists(file.Path() + ".new"));
  Result<PendingUpdate, PendingFault> read = file.Read();
  ASSERT_TRUE(read.Ok());
  EXPECT_EQ(read.Value().phase, PendingPhase::Downloaded);
  EXPECT_EQ(read.Value().folder, "C:\\Temp\\DOWNLOAD_1");

  // A phase name the reader does not know makes the whole record Unreadable.
  ASSERT_TRUE(testsupport::WriteBytes(file.Path(), "[PendingUpdate]\r\nPhase=somewhere\r\n"));
  Result<PendingUpdate, PendingFault> damaged = file.Read();
  ASSERT_FALSE(damaged.Ok());
  EXPECT_EQ(damaged.Fault(), PendingFault::Unreadable);
  file.Remove();
  EXPECT_FALSE(FileExists(file.Path()));
  EXPECT_TRUE(DeleteTree(dir, Attributes::Clear));
}

TEST(PendingUpdateFile, DropRemovesTheRecordAndTheAgentsFolder) {
  const std::string dir = testsupport::ScratchDir("pending-drop");
  const PendingUpdateFile file(dir + "\\Tool.original");
  std::string folder;
  {
    PrivateDirectory downloads;
    // The folder is made with this run's access and holds a partial download; only its path
    // outlives the block.
    ASSERT_TRUE(downloads.Create(dir, "DOWNLOAD_", AccessOfThisRun()));
    folder = downloads.Path();
    ASSERT_TRUE(testsupport::WriteBytes(folder + "\\Update.exe.123", "partial"));
  }
  ASSERT_TRUE(file.Write(Pending(folder)));
  file.Drop(Pending(folder));
  EXPECT_FALSE(DirectoryExists(folder));
  EXPECT_FALSE(FileExists(file.Path()));
  // A record naming a file, not a folder, removes nothing but itself.
  const std::string notAFolder = dir + "\\keep.txt";
  ASSERT_TRUE(testsupport::WriteBytes(notAFolder, "x"));
  ASSERT_TRUE(file.Write(Pending(notAFolder)));
  file.Drop(Pending(notAFolder));
  // The named file survives, because Drop removes only a directory.
  EXPECT_TRUE(FileExists(notAFolder));
  EXPECT_FALSE(FileExists(file.Path()));
  EXPECT_TRUE(DeleteTree(dir, Attributes::Clear));
}

TEST(PendingUpdateFile, RecordedEngineOnlyByIdAndStartTime) {
  PendingUpdate pending = Pending("C:\\Temp\\DOWNLOAD_1");
  pending.phase = PendingPhase::Install;
  pending.engineProcessId = GetCurrentProcessId();
  pending.engineStartTime = ProcessStartTime(GetCurrentProcess());
  ASSERT_NE(pending.engineStartTime, 0);
  // The current process matches its own id and start time, so a handle comes back and must be
  // closed.
  HANDLE running = OpenRecordedEngine(pending);
  EXPECT_NE(running, nullptr);
  if (running) CloseHandle(running);
  // The same id with another start time is another process.
  pending.engineStartTime += 1;
  EXPECT_EQ(OpenRecordedEngine(pending), nullptr);
  // Process id 0 never matches.
  pending.engineProcessId = 0;
  EXPECT_EQ(OpenRecordedEngine(pending), nullptr);
}

TEST(PendingUpdateFile, MachineStartIsStableUntilARestart) {
  const int64_t start = MachineStartSeconds();
  EXPECT_TRUE(SameMachineStart(start, MachineStartSeconds()));
  // A start time an hour earlier or later counts as another machine start.
  EXPECT_FALSE(SameMachineStart(start, start - 3600));
  EXPECT_FALSE(SameMachineStart(start, start + 3600));
}
