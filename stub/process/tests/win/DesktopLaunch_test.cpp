// Under Wine every process is elevated and so is the desktop's shell, so
// these tests cannot show the token a started program gets; they show that
// an elevated caller starts through the desktop shell (Wine has the whole
// chain, down to the Shell object's ShellExecute), and that without a shell
// it starts nothing at all rather than something elevated.
#include "process/win/DesktopLaunch.h"

#include <gtest/gtest.h>

#include "foundation/Text.h"
#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/SystemEnvironment.h"

namespace {

using testsupport::ReadBytes;
using testsupport::ScratchDir;
using testsupport::WriteBytes;

// A batch that writes its first argument to marker.
struct MarkerBatch {
  std::string dir, marker, batch;
  explicit MarkerBatch(const char* tag) : dir(ScratchDir(tag)), marker(dir + "\\started.txt"), batch(dir + "\\start.bat") {
    EXPECT_TRUE(WriteBytes(batch, "@echo %1> \"" + marker + "\"\r\n"));
  }
  ~MarkerBatch() {
    DeleteFileA(marker.c_str());
    DeleteFileA(batch.c_str());
    RemoveDirectoryA(dir.c_str());
  }
  // What the batch wrote, once it has run (it runs on its own).
  std::string Written(int waitMs) const {
    for (int waited = 0; waited < waitMs && Trim(ReadBytes(marker)).empty(); waited += 50) Sleep(50);
    return Trim(ReadBytes(marker));
  }
};

long NoDesktopShell(IShellDispatch2**, const char** step) {
  *step = "desktop window";
  return E_FAIL;
}

}  // namespace

TEST(DesktopLaunch, AnElevatedCallerStartsThroughTheDesktopShell) {
  ASSERT_TRUE(IsElevated()) << "Wine runs these tests elevated";
  MarkerBatch run("desktop_shell");
  const DesktopStart start = StartForDesktopUser(run.batch, "hello", run.dir, SW_HIDE);
  EXPECT_EQ(start.way, DesktopStartWay::ThroughShell) << DesktopStartText(start);
  EXPECT_EQ(run.Written(15000), "hello");
  EXPECT_EQ(DesktopStartText(start), "started through the desktop shell");
}

TEST(DesktopLaunch, WithoutADesktopShellNothingIsStartedElevated) {
  ASSERT_TRUE(IsElevated());
  MarkerBatch run("desktop_none");
  const DesktopStart start = StartForDesktopUser(run.batch, "hello", run.dir, SW_HIDE, NoDesktopShell);
  EXPECT_EQ(start.way, DesktopStartWay::NoShell);
  EXPECT_FALSE(start.Started());
  EXPECT_EQ(run.Written(2000), "") << "started with the caller's elevated token";
  EXPECT_EQ(DesktopStartText(start),
            "not started: no desktop shell to start it unelevated, and nothing is started elevated "
            "(desktop window, 80004005)");
}
