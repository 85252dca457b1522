// Process control against real processes: the dummy application, the
// CSV-printing tasklist stand-in and a chatty console program, all from the
// test helpers. Each test runs its own copy of a helper under a name of its
// own, so that other tests' processes never match.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/DelimitedList.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemVersion.h"
#include "foundation/win/ClockAndLocale.h"
#include "process/win/ExecPipeWin.h"
#include "process/win/ProcessWin.h"

namespace {

// Helpers come from the folder named by BRELOK_HELPER_DIR when that variable has a value, or else
// from the tests folder beside the executable's parent folder. Either way the result ends in a
// backslash, so a file name can be appended directly.
std::string HelperDir() {
  char value[MAX_PATH] = {};
  if (GetEnvironmentVariableA("BRELOK_HELPER_DIR", value, sizeof value) > 0) return std::string(value) + "\\";
  return GetExeDir(Backslash::With) + "..\\tests\\";
}

// Returns the whole file, or an empty string if it cannot be opened. Sharing write access lets it
// open a log that the dummy process still holds open for writing.
std::string ReadText(const std::string& path) {
  std::string text;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  CloseHandle(f);
  return text;
}

// A private folder with private copies of the helpers.
class Scratch {
 public:
  // The folder name joins this process id with a per-process counter, so parallel test runs and
  // successive Scratch objects get separate folders; for example, the second Scratch in process
  // 1234 is "brelok proc 1234_2".
  Scratch() {
    static int counter = 0;
    dir_ = GetTempDir(Backslash::With) + "brelok proc " + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(++counter);
    CreateDirectoryA(dir_.c_str(), nullptr);
    // The backslash is added only after the folder is created, and Copy and the destructor both
    // rely on it when joining names.
    dir_ += "\\";
  }
  // Each test declares its Scratch before its Dummy objects, so those are destroyed first and
  // their processes have ended before this deletes the executables. The "." and ".." entries
  // simply fail to delete, and since no subfolders are made, the folder can be removed once its
  // files are gone.
  ~Scratch() {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir_ + "*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileA((dir_ + data.cFileName).c_str());
      } while (FindNextFileA(find, &data));
      FindClose(find);
    }
    RemoveDirectoryA(dir_.c_str());
  }
  // Overwrites any existing target and returns the target path whether or not the copy succeeded;
  // a failed copy shows up later, when the process fails to start.
  std::string Copy(const std::string& helper, const std::string& as) {
    const std::string target = dir_ + as;
    CopyFileA((HelperDir() + helper).c_str(), target.c_str(), FALSE);
    return target;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Gives each copy a name unique to this process and call, such as "dummy1234_3.exe" for the third
// call in process 1234, so name-based finders never match another test's process.
std::string UniqueName(const std::string& stem) {
  static int counter = 0;
  return stem + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter) + ".exe";
}

struct Dummy {
  PROCESS_INFORMATION pi = {};
  std::string path, log;
  HWND main = nullptr;

  // If CreateProcessA fails, pi stays zeroed, so started() reports false and the destructor does
  // nothing.
  Dummy(Scratch& scratch, const std::string& args) {
    path = scratch.Copy("dummyapp.exe", UniqueName("dummy"));
    log = path + ".log";
    // The path is quoted so that a space in the temp folder cannot split the program name.
    // CreateProcessA needs a writable command line, hence &line[0].
    std::string line = "\"" + path + "\" log=\"" + log + "\" " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    // Waits up to ten seconds for the process to reach its message loop before searching for its
    // windows.
    WaitForInputIdle(pi.hProcess, 10000);
    if (args.find("nowindow=1") != std::string::npos) return;
    // Polls up to 600 times at 50 ms each, about 30 seconds. If the window never appears, main
    // stays null, and the tests assert on that.
    for (int i = 0; i < 600 && !main; ++i) {
      main = FindOwnWindow("BrelokDummyMain");
      if (!main) Sleep(50);
    }
    // The dialogs follow the main window.
    Sleep(200);
  }
  // Kills the process with a fixed exit code and waits for it to end, so that the Scratch
  // destructor can then delete the executable.
  ~Dummy() {
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, 10000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  bool started() const { return pi.hProcess != nullptr; }
  // Walks every top-level window of the class and returns the first one owned by this process id,
  // so windows of the same class belonging to other dummy copies are skipped.
  HWND FindOwnWindow(const char* cls) const {
    HWND w = nullptr;
    while ((w = FindWindowExA(nullptr, w, cls, nullptr)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == pi.dwProcessId) return w;
    }
    return nullptr;
  }
  bool EndsWithin(DWORD ms) const { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  // The file name after the last backslash, which is the form the name-matching finders compare
  // against.
  std::string Name() const { return path.substr(path.find_last_of('\\') + 1); }
};

// Runs with the tasklist stand-in in the current folder, which a command
// without a path is looked up in before the system folder.
class TasklistHere {
 public:
  TasklistHere(Scratch& scratch, bool empty) {
    scratch.Copy("csvtasklist.exe", "tasklist.exe");
    GetCurrentDirectoryA(sizeof previous_, previous_);
    SetCurrentDirectoryA(scratch.dir().c_str());
    SetEnvironmentVariableA("BRELOK_TASKLIST_EMPTY", empty ? "1" : nullptr);
  }
  ~TasklistHere() {
    SetCurrentDirectoryA(previous_);
    SetEnvironmentVariableA("BRELOK_TASKLIST_EMPTY", nullptr);
  }

 private:
  char previous_[MAX_PATH] = {};
};

}  // namespace

TEST(RunPiped, CollectsLargeOutputBothStreamsAndTheExitCode) {
  Scratch scratch;
  const std::string chatter = scratch.Copy("chatter.exe", "chatter.exe");
  uint32_t code = 0;
  std::string out, err;
  // With a nonzero exit code RunPiped returns false, yet it still fills code, out and err. Sending
  // 100000 bytes on one stream and 5000 on the other checks that both pipes are drained.
  EXPECT_FALSE(RunPiped(chatter, "100000 5000 3", 0, code, out, err, 1));
  EXPECT_EQ(code, 3u);
  ASSERT_EQ(out.size(), 100000u);
  EXPECT_EQ(out.substr(0, 12), "012345678901");
  // The output repeats the digits 0 to 9, so offset 99990, a multiple of ten, starts at a 0 and
  // the last ten bytes read 0123456789.
  EXPECT_EQ(out.substr(99990), "0123456789");
  EXPECT_EQ(err.size(), 5000u);

  // A zero exit code makes RunPiped return true. Out ends empty although it held 100000 bytes, so
  // the call replaces the text rather than appending to it.
  EXPECT_TRUE(RunPiped(chatter, "0 0 0", 0, code, out, err, 1));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(out, "");
}

TEST(RunPiped, ConvertsOemOutputToAnsi) {
  Scratch scratch;
  const std::string chatter = scratch.Copy("chatter.exe", "chatter.exe");
  uint32_t code = 0;
  std::string out, err;
  EXPECT_TRUE(RunPiped(chatter, "4 0 0 oem", 0, code, out, err, 1));
  // The expected text is four copies of one byte, converted in place from the OEM code page to the
  // ANSI one, which is the conversion RunPiped must apply to the child's output.
  char expected[5] = {char(0x82), char(0x82), char(0x82), char(0x82), 0};
  OemToCharA(expected, expected);
  EXPECT_EQ(out, std::string(expected));
  EXPECT_NE(out, std::string(4, char(0x82)));  // the OEM and ANSI pages differ here
}

TEST(RunPiped, QuotesACommandWithASpace) {
  Scratch scratch;
  // The copy's name contains a space. The next calls check that a bare path and an already quoted
  // path both run the same program, with no double quoting.
  const std::string chatter = scratch.Copy("chatter.exe", "chat ter.exe");
  ASSERT_NE(chatter.find(' '), std::string::npos);
  uint32_t code = 0;
  std::string out, err;
  EXPECT_FALSE(RunPiped(chatter, "3 0 7", 0, code, out, err, 1));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(out, "012");
  EXPECT_FALSE(RunPiped("\"" + chatter + "\"", "2 0 7", 0, code, out, err, 1));
  EXPECT_EQ(out, "01");
}

TEST(RunPiped, MissingProgramGivesCode21AndTheCommandLine) {
  uint32_t code = 0;
  std::string out = "old", err;
  // A program that cannot be started gives code 21 and clears out, even though it held "old". Err
  // begins with the command line followed by " --- " and then further text.
  EXPECT_FALSE(RunPiped("C:\\no\\such\\program.exe", "/x", 0, code, out, err, 1));
  EXPECT_EQ(code, 21u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("C:\\no\\such\\program.exe /x --- ", 0), 0u) << err;
  EXPECT_GT(err.size(), std::string("C:\\no\\such\\program.exe /x --- ").size());
  // A 40000-character argument string also gives code 21, but err holds only a fixed message
  // instead of the command line.
  EXPECT_FALSE(RunPiped("x.exe", std::string(40000, 'a'), 0, code, out, err, 1));
  EXPECT_EQ(code, 21u);
  EXPECT_EQ(err, "Command line is too long");
}

TEST(ProcessFinders, EveryMethodFindsTheDummyByPathOrName) {
  Scratch scratch;
  Dummy dummy(scratch, "dialogs=0");
  ASSERT_TRUE(dummy.started());
  ASSERT_TRUE(dummy.main);
  const uint32_t pid = dummy.pi.dwProcessId;
  const std::string name = dummy.Name();

  // Each finder is checked against one dummy. FileName matching compares only the name part, while
  // FullPath needs the exact path.
  EXPECT_EQ(FindPidByModules(dummy.path, PathMatch::FullPath, PickMatch::First), pid);
  EXPECT_EQ(FindPidByModules(name, PathMatch::FileName, PickMatch::First), pid);
  EXPECT_EQ(FindPidByModules(name, PathMatch::FullPath, PickMatch::First), 0u);  // exact: a bare name is no path
  EXPECT_EQ(FindPidBySnapshot(name, PathMatch::FileName, PickMatch::Last), pid);
  // NT snapshots hold bare file names, which exact mode compares as a path;
  // a full path is found by the snapshot on Windows 9x only.
  EXPECT_EQ(FindPidBySnapshot(name, PathMatch::FullPath, PickMatch::First), pid);
  // FindPidInList with FileNames is expected to find the dummy by its bare name and also by its
  // full path.
  EXPECT_EQ(FindPidInList(name, ListedNames::FileNames, PickMatch::Last), pid);
  EXPECT_EQ(FindPidInList(dummy.path, ListedNames::FileNames, PickMatch::First), pid);
  {
    TasklistHere tasklist(scratch, false);
    EXPECT_EQ(FindPidByTasklist(dummy.path, PickMatch::First), pid);
    EXPECT_EQ(FindPidByTasklist("\"" + dummy.path + "\"", PickMatch::Last), pid);
  }
  // A missing path, a missing name and the empty string must all give pid 0 and a false
  // IsProcessRunning, so an empty name matches nothing rather than everything.
  for (const std::string& missing : {std::string("C:\\gone\\nothing.exe"), std::string("nothing.exe"), std::string()}) {
    EXPECT_EQ(FindPidByModules(missing, PathMatch::FileName, PickMatch::First), 0u) << missing;
    EXPECT_EQ(FindPidBySnapshot(missing, PathMatch::FileName, PickMatch::Last), 0u) << missing;
    EXPECT_EQ(FindPidInList(missing, ListedNames::FileNames, PickMatch::Last), 0u) << missing;
    EXPECT_FALSE(IsProcessRunning(missing)) << missing;
  }
  // IsProcessRunning must accept a bare name, a quoted path, or a path padded with spaces.
  EXPECT_TRUE(IsProcessRunning(name));
  EXPECT_TRUE(IsProcessRunning("\"" + dummy.path + "\""));
  EXPECT_TRUE(IsProcessRunning("  " + dummy.path + " "));
}

TEST(ProcessFinders, ListsNameEachExecutableOnce) {
  Scratch scratch;
  Dummy first(scratch, "dialogs=1");
  ASSERT_TRUE(first.main);
  // A second copy of the same file.
  std::string line = "\"" + first.path + "\" dialogs=0";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION second = {};
  // A second process from the same file has no Dummy wrapper, so it is ended by hand at the end of
  // the test, before Scratch deletes the file.
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &second));
  WaitForInputIdle(second.hProcess, 10000);
  // The pause gives the second copy time to create its windows before the lists are taken.
  Sleep(500);

  const std::string names = ListWindowProcesses(Pids::Without);
  const std::string pairs = ListWindowProcesses(Pids::With);
  int count = 0;
  std::string listedPid;
  // Counts the name=pid items that begin with this executable's name; a count above one would mean
  // the executable is listed once per process.
  for (int i = 0; i < DelimitedList::Count(pairs); ++i) {
    const std::string item = DelimitedList::Item(pairs, i, "");
    if (item.rfind(first.Name() + "=", 0) == 0) {
      ++count;
      listedPid = item.substr(first.Name().size() + 1);
    }
  }
  EXPECT_EQ(count, 1) << pairs;
  EXPECT_TRUE(DelimitedList::Contains(names, first.Name()));
  // Which of the two pids gets listed is not fixed, so the test only requires that the list and
  // FindPidInList agree and that the pid is one of the two.
  const uint32_t found = FindPidInList(first.Name(), ListedNames::FileNames, PickMatch::Last);
  EXPECT_EQ(std::to_string(found), listedPid);
  EXPECT_TRUE(found == first.pi.dwProcessId || found == second.dwProcessId);

  // The list by ids must hold a name=pid pair for each of the two processes, and with FullPaths
  // and no pids it must hold the full path.
  const std::string byIds = ListProcessesByIds(ListedNames::FileNames, Pids::With);
  EXPECT_TRUE(DelimitedList::Contains(byIds, first.Name() + "=" + std::to_string(first.pi.dwProcessId))) << byIds;
  EXPECT_TRUE(DelimitedList::Contains(byIds, first.Name() + "=" + std::to_string(second.dwProcessId)));
  EXPECT_TRUE(DelimitedList::Contains(ListProcessesByIds(ListedNames::FullPaths, Pids::Without), first.path));

  TerminateProcess(second.hProcess, 0);
  WaitForSingleObject(second.hProcess, 10000);
  CloseHandle(second.hProcess);
  CloseHandle(second.hThread);
}

TEST(MainWindow, ScoringPicksTheOwnerOverItsDialogs) {
  Scratch scratch;
  Dummy dummy(scratch, "dialogs=2");
  ASSERT_TRUE(dummy.main);
  HWND dialog = dummy.FindOwnWindow("BrelokDummyDialog");
  ASSERT_TRUE(dialog);
  // Confirms that the dialog is owned by the main window, which the scoring check below depends
  // on.
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), dummy.main);
  EXPECT_EQ(FindMainWindow(dummy.path, PathMatch::FullPath, PickMatch::First), dummy.main);
  EXPECT_EQ(FindMainWindow(dummy.Name(), PathMatch::FileName, PickMatch::Last), dummy.main);
  EXPECT_EQ(FindMainWindow("C:\\gone\\nothing.exe", PathMatch::FullPath, PickMatch::First), nullptr);
}

TEST(Shutdown, CloseQuitAndTerminate) {
  Scratch scratch;
  {
    Dummy dummy(scratch, "dialogs=2");
    ASSERT_TRUE(dummy.main);
    // Each block ends a fresh dummy a different way: asking the window to close, asking it to
    // quit, or terminating it. The exit code and the log text are then compared exactly as the
    // dummy writes them.
    EXPECT_TRUE(CloseProcessWindow(dummy.path, PathMatch::FullPath, 10000));
    EXPECT_TRUE(dummy.EndsWithin(10000));
    EXPECT_EQ(dummy.ExitCode(), 0u);
    EXPECT_EQ(ReadText(dummy.log), "close 15 255\n");
    EXPECT_FALSE(IsProcessRunning(dummy.path));
  }
  {
    Dummy dummy(scratch, "dialogs=1");
    ASSERT_TRUE(dummy.main);
    EXPECT_TRUE(QuitProcessWindow(dummy.path, PathMatch::FullPath));
    EXPECT_TRUE(dummy.EndsWithin(10000));
    EXPECT_EQ(dummy.ExitCode(), 5u);
    EXPECT_EQ(ReadText(dummy.log), "quit 15 255\n");
  }
  {
    Dummy dummy(scratch, "dialogs=1");
    ASSERT_TRUE(dummy.main);
    // A full path is passed with FileName matching, and the test expects that to succeed. The
    // empty log shows the dummy ran none of its own shutdown handling.
    EXPECT_TRUE(TerminateByName(dummy.path, PathMatch::FileName));
    EXPECT_TRUE(dummy.EndsWithin(10000));
    EXPECT_EQ(dummy.ExitCode(), 0u);
    EXPECT_EQ(ReadText(dummy.log), "");
    EXPECT_FALSE(TerminateByName(dummy.path, PathMatch::FileName));  // gone: nothing to end
  }
}

// An application that asks before it closes: the robot answers its
// message box like a user, first No, then Yes.
TEST(Shutdown, ApplicationThatAsksClosesOnlyOnYes) {
  Scratch scratch;
  Dummy dummy(scratch, "dialogs=1 close=ask");
  ASSERT_TRUE(dummy.main);
  for (const char* answer : {"key:n", "key:y"}) {
    // Each round asks the window to close, then starts the robot with the dummy's file name and
    // the key to press.
    EXPECT_TRUE(CloseProcessWindow(dummy.path, PathMatch::FullPath, 0));
    std::string line = "\"" + HelperDir() + "robot.exe\" exe=" + dummy.Name() + " press=" + answer;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION robot = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &robot));
    EXPECT_EQ(WaitForSingleObject(robot.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(robot.hProcess, &code);
    EXPECT_EQ(code, 0u);  // the box was found and went away
    CloseHandle(robot.hProcess);
    CloseHandle(robot.hThread);
    // answer[4] is the letter after "key:". After No, the dummy must still be running half a
    // second later.
    if (answer[4] == 'n') {
      EXPECT_FALSE(dummy.EndsWithin(500));
      EXPECT_TRUE(IsProcessRunning(dummy.path));
    }
  }
  // After Yes, waits up to 30 seconds for the process to end. The log must then show exactly two
  // close requests, one per round.
  WaitProcessGone(dummy.path, 30000);
  EXPECT_TRUE(dummy.EndsWithin(10000));
  EXPECT_EQ(ReadText(dummy.log), "close 15 255\nclose 15 255\n");
}

TEST(Shutdown, RefusalsAndWaitLimits) {
  Scratch scratch;
  Dummy stubborn(scratch, "dialogs=0 close=ignore quit=ignore");
  ASSERT_TRUE(stubborn.main);
  const int64_t start = TickMs();
  // This dummy ignores both close and quit. WaitProcessGone with a limit of 0 is expected to take
  // at least 900 ms but less than a minute, so a zero limit does not mean no wait.
  EXPECT_TRUE(CloseProcessWindow(stubborn.path, PathMatch::FullPath, 0));
  WaitProcessGone(stubborn.path, 0);
  const int64_t waited = TickMs() - start;
  EXPECT_GE(waited, 900);
  EXPECT_LT(waited, 60000);
  // The quit request is delivered but ignored, so the process is still running after a second and
  // the log shows both requests in order.
  EXPECT_TRUE(QuitProcessWindow(stubborn.path, PathMatch::FullPath));
  EXPECT_FALSE(stubborn.EndsWithin(1000));
  EXPECT_TRUE(IsProcessRunning(stubborn.path));
  EXPECT_EQ(ReadText(stubborn.log), "close 15 255\nquit 15 255\n");

  Dummy windowless(scratch, "nowindow=1");
  ASSERT_TRUE(windowless.started());
  // A dummy with no window leaves the window-based calls nothing to act on, so both return false.
  // Termination by name is required to succeed on Windows XP only.
  EXPECT_FALSE(CloseProcessWindow(windowless.path, PathMatch::FullPath, 0));
  EXPECT_FALSE(QuitProcessWindow(windowless.path, PathMatch::FullPath));
  EXPECT_TRUE(TerminateByName(windowless.path, PathMatch::FileName) || !IsWinXP());
}

TEST(Shutdown, WaitsEndWhenTheProcessOrWindowGoes) {
  Scratch scratch;
  Dummy dummy(scratch, "dialogs=0 life=1500");
  ASSERT_TRUE(dummy.main);
  const int64_t start = TickMs();
  // The dummy ends itself after life=1500, so WaitProcessGone must return well within its
  // 30-second limit.
  WaitProcessGone(dummy.path, 30000);
  EXPECT_FALSE(IsProcessRunning(dummy.path));
  EXPECT_LT(TickMs() - start, 30000);

  Dummy windowed(scratch, "dialogs=0 life=1000");
  ASSERT_TRUE(windowed.main);
  WaitWindowGone("BrelokDummyMain", "Dummy Application");
  EXPECT_FALSE(IsWindow(windowed.main));
  // The wait for a window class that never exists must return rather than hang.
  WaitWindowGone("BrelokNoSuchClass", "");
}

TEST(Shutdown, ProcessesEndingWhileExaminedAreSkipped) {
  Scratch scratch;
  const std::string path = scratch.Copy("dummyapp.exe", UniqueName("brief"));
  PROCESS_INFORMATION runs[6] = {};
  // Six copies of one executable are given life values from 100 to 850 in steps of 150. They end
  // while the finders run in a loop for 1.5 seconds, so processes disappear in the middle of being
  // examined.
  for (int i = 0; i < 6; ++i) {
    std::string line = "\"" + path + "\" dialogs=1 life=" + std::to_string(100 + 150 * i);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &runs[i]));
  }
  const int64_t start = TickMs();
  while (TickMs() - start < 1500) {
    // The results are discarded; what counts is that no call fails or hangs while processes
    // vanish.
    FindMainWindow(path, PathMatch::FullPath, PickMatch::First);
    FindPidByModules(path, PathMatch::FullPath, PickMatch::Last);
    ListProcesses(ListedNames::FullPaths, Pids::With);
    IsProcessRunning(path);
  }
  // Every copy must end within 30 seconds, after which no window or process may match the path.
  for (PROCESS_INFORMATION& pi : runs) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  EXPECT_EQ(FindMainWindow(path, PathMatch::FullPath, PickMatch::First), nullptr);
  EXPECT_FALSE(IsProcessRunning(path));
}

// The method follows the system the program runs on; under Wine the
// scenario runs these tests again as Windows XP, 8.1 and 98.
TEST(ProcessByVersion, FindMainWindowUsesTheMethodOfThisSystem) {
  Scratch scratch;
  Dummy dummy(scratch, "dialogs=1");
  ASSERT_TRUE(dummy.main);
  if (IsWin8OrLater()) {
    {
      TasklistHere tasklist(scratch, true);
      EXPECT_EQ(FindMainWindow(dummy.Name(), PathMatch::FileName, PickMatch::First),
                nullptr);  // tasklist reports nothing
      // By path it is the path the process reports, whatever tasklist says.
      EXPECT_EQ(FindMainWindow(dummy.path, PathMatch::FullPath, PickMatch::First), dummy.main);
    }
    TasklistHere tasklist(scratch, false);
    EXPECT_EQ(FindMainWindow(dummy.Name(), PathMatch::FileName, PickMatch::First), dummy.main);
  } else {
    TasklistHere tasklist(scratch, true);  // never asked
    // Finding the main window by full path is checked on NT only.
    if (IsWinNT()) EXPECT_EQ(FindMainWindow(dummy.path, PathMatch::FullPath, PickMatch::First), dummy.main);
    EXPECT_EQ(FindMainWindow(dummy.Name(), PathMatch::FileName, PickMatch::First), dummy.main);
  }
  EXPECT_TRUE(IsProcessRunning(dummy.Name()));
  // Windows 9x snapshots carry full paths, but Wine's carry bare names in
  // every version: there the name, not the path, is what can be matched.
  EXPECT_TRUE(IsWinNT() ? TerminateByName(dummy.path, PathMatch::FullPath)
                        : TerminateByName(dummy.Name(), PathMatch::FileName));
  EXPECT_TRUE(dummy.EndsWithin(10000));
}

TEST(ProcessByVersion, ListsFollowTheSystem) {
  Scratch scratch;
  Dummy windowless(scratch, "nowindow=1");
  ASSERT_TRUE(windowless.started());
  // Gives the windowless dummy time to start before the process list is taken.
  Sleep(300);
  const std::string names = ListProcesses(ListedNames::FileNames, Pids::Without);
  // Windows XP lists every process by id; elsewhere only window owners.
  EXPECT_EQ(DelimitedList::Contains(names, windowless.Name()), IsWinXP()) << names;
  EXPECT_TRUE(DelimitedList::Contains(ListProcesses(ListedNames::FileNames, Pids::Without), GetExeBaseName()) ||
              IsWinXP() || FindWindowA(nullptr, nullptr) != nullptr);
}

// The scenario that runs these tests as other versions reads this line to
// know that the switch took.
TEST(ProcessByVersion, ReportsTheVersionItRunsAs) {
  // The major version must be nonzero, and the printed "running as Windows X.Y" line is what the
  // scenario reads.
  const OSVERSIONINFOA& v = GetOSVersionInfo();
  EXPECT_GT(v.dwMajorVersion, 0u);
  printf("running as Windows %lu.%lu\n", v.dwMajorVersion, v.dwMinorVersion);
}
