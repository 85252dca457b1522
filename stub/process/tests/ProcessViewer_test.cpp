/*
 * Checks the system-free process rules on fixed inputs. It covers tasklist CSV parsing, TAnalizer
 * scoring and its window limit, executable-name matching, process-list items, the pid finders, and
 * ExecPipe's command-line, error-text and poll rules. Each table-driven test streams a case's name
 * into its failure message, so a failing row can be found.
 */
#include "process/ProcessViewer.h"

#include <gtest/gtest.h>

#include <map>

#include "process/ExecPipe.h"

namespace {

// As tasklist prints it, with the header and a memory column holding commas.
const char kTasklist[] =
    "\r\n\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n"
    "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
    "\"app.exe\",\"120\",\"Console\",\"1\",\"12,345 K\"\r\n"
    "\"other.exe\",\"200\",\"Console\",\"1\",\"1,024 K\"\r\n"
    "\"APP.EXE\",\"344\",\"Console\",\"1\",\"2,048 K\"\r\n"
    "\"my app.exe\",\"400\",\"Console\",\"1\",\"4 K\"\r\n";

}  // namespace

TEST(TasklistCsv, FirstOrLastImageOfTheNameIgnoringCase) {
  struct Case {
    const char* name;
    bool reverse;
    uint32_t pid;
  } cases[] = {
      {"app.exe", false, 120}, {"app.exe", true, 344},   {"App.Exe", false, 120}, {"other.exe", true, 200},
      {"my app.exe", false, 400}, {"Image Name", false, 0}, {"PID", false, 0},   {"K\"", false, 0},
      {"missing.exe", false, 0}, {"", false, 0},            {"System Idle Process", false, 0},
  };
  // "Image Name" matches column 0 of the header, but "PID" there parses as 0. The name "PID" is
  // never in column 0. "K\"" never matches because quotes are stripped. "System Idle Process"
  // matches, but its pid of 0 is rejected.
  for (const Case& c : cases)
    EXPECT_EQ(PidFromTasklistCsv(kTasklist, c.name, c.reverse ? PickMatch::Last : PickMatch::First), c.pid) << c.name;
  // Empty output holds no lines that could match.
  EXPECT_EQ(PidFromTasklistCsv("", "app.exe", PickMatch::First), 0u);
  EXPECT_EQ(PidFromTasklistCsv("INFO: No tasks are running.\r\n", "app.exe", PickMatch::First), 0u);
  // A name that occurs in a later column only is not the image name.
  EXPECT_EQ(PidFromTasklistCsv("\"x.exe\",\"5\",\"app.exe\",\"1\",\"1 K\"\r\n", "app.exe", PickMatch::First), 0u);
  // Cut short: no pid column.
  EXPECT_EQ(PidFromTasklistCsv("\"app.exe\"", "app.exe", PickMatch::First), 0u);
  // The first line matches, but its pid "x" reads as 0, so the second line gives 9.
  EXPECT_EQ(PidFromTasklistCsv("\"app.exe\",\"x\"\r\n\"app.exe\",\"9\"", "app.exe", PickMatch::First), 9u);
}

TEST(Analizer, MainWindowOwnsTheDialogs) {
  TAnalizer a;
  a.SetPid(77);
  // Enumeration order: the two dialogs lie above their owner.
  for (uintptr_t w : {11u, 12u, 10u, 13u}) EXPECT_TRUE(a.Add(w));
  // Window 11 gets no votes, so it scores 0+2+1=3. Window 13 is its own owner: one vote, no text
  // and hidden, so it scores 4.
  a.ScoreWindows({{10, true, true}, {10, true, true}, {10, true, true}, {13, false, false}});
  EXPECT_EQ(a.Score(0), 3);
  EXPECT_EQ(a.Score(1), 3);
  EXPECT_EQ(a.Score(2), 15);  // 3 x 4 + 2 + 1
  EXPECT_EQ(a.Score(3), 4);   // a hidden untitled window that is its own owner
  EXPECT_EQ(a.Best(), 10u);
  EXPECT_EQ(a.Pid(), 77u);
}

TEST(Analizer, TiesNothingAndTheLimit) {
  TAnalizer a;
  EXPECT_EQ(a.Best(), 0u);
  a.Add(5);
  a.Add(6);
  // Each window owns itself, so both score 1×4+1=5.
  a.ScoreWindows({{5, false, true}, {6, false, true}});
  EXPECT_EQ(a.Best(), 5u);  // a tie goes to the earlier window
  a.Clear();
  a.Add(7);
  // Owner 99 is not held, so nobody gets a vote.
  a.ScoreWindows({{99, false, false}});  // owned by a window of another process
  EXPECT_EQ(a.Score(0), 0);
  EXPECT_EQ(a.Best(), 0u);
  a.Clear();
  // Exactly kMaxWindows windows are taken, and the next one is refused.
  for (int i = 0; i < TAnalizer::kMaxWindows; ++i) EXPECT_TRUE(a.Add(uintptr_t(i + 1)));
  EXPECT_FALSE(a.Add(99999));
  EXPECT_EQ(a.Count(), TAnalizer::kMaxWindows);
  std::vector<TAnalizer::Facts> facts(size_t(a.Count()));
  // hasText and visible stay false, so window 1 scores 2001 votes × 4 = 8004.
  for (auto& f : facts) f.topOwner = 1;  // every window owned by the first
  a.ScoreWindows(facts);
  EXPECT_EQ(a.Score(0), 2001 * 4);
  EXPECT_EQ(a.Best(), 1u);
}

TEST(ProcessNames, MatchingRules) {
  struct Case {
    const char* path;
    const char* shortPath;
    const char* candidatePath;
    const char* candidateName;
    const char* candidateShort;
    bool exact;
    bool match;
  } cases[] = {
      {"C:\\Apps\\App.exe", "C:\\APPS\\APP.EXE", "c:\\apps\\app.exe", "app.exe", "C:\\APPS\\APP.EXE", true, true},
      {"app.exe", "*XX*", "C:\\apps\\app.exe", "APP.EXE", "", false, true},
      {"app.exe", "*XX*", "C:\\apps\\app.exe", "APP.EXE", "", true, false},  // exact: a bare name is no path
      {"C:\\Progra~1\\app.exe", "C:\\PROGRA~1\\APP.EXE", "C:\\Program Files\\app.exe", "app.exe",
       "C:\\PROGRA~1\\APP.EXE", true, true},
      {"C:\\gone\\app.exe", "*XX*", "C:\\other\\app.exe", "app.exe", "", true, false},
      {" app.exe ", "*XX*", "", "app.exe", "", false, true},
      {"", "*XX*", "", "", "", false, false},
  };
  // Row 3: with FullPath the bare name "app.exe" equals neither the candidate path nor the
  // sentinel. Row 4 matches only through the short forms. Row 6 matches because names are trimmed.
  for (const Case& c : cases)
    EXPECT_EQ(ExecutableMatches(c.path, c.shortPath, c.candidatePath, c.candidateName, c.candidateShort,
                                c.exact ? PathMatch::FullPath : PathMatch::FileName),
              c.match)
        << c.path << " / " << c.candidatePath;

  EXPECT_EQ(SpecialProcessName(0, 2), "System Idle Process");
  EXPECT_EQ(SpecialProcessName(2, 8), "System Process");
  EXPECT_EQ(SpecialProcessName(8, 16), "System Process");
  // Id 8 is only special with OS flag 16.
  EXPECT_EQ(SpecialProcessName(8, 8), "");
  EXPECT_EQ(ProcessListItem("a.exe", 12, Pids::With), "a.exe=12|");
  EXPECT_EQ(ProcessListItem("a.exe", 12, Pids::Without), "a.exe|");
  EXPECT_EQ(ProcessListItem("", 12, Pids::With), "");
}

TEST(ProcessNames, PidFromListTakesTheLastUnlessOrderIsKept) {
  const std::string list = "|a.exe=120|b.exe=344|A.EXE=500|c:\\x\\d.exe=600|";
  auto noShort = [](const std::string&) { return std::string(); };
  // Last walks from the end, so "A.EXE=500" is met first and matches, case ignored.
  EXPECT_EQ(PidFromProcessList(list, "a.exe", "", "*XX*", PickMatch::Last, noShort), 500u);
  EXPECT_EQ(PidFromProcessList(list, "a.exe", "", "*XX*", PickMatch::First, noShort), 120u);
  // The listed name is a path, not the bare file name. Given a full path, row 514 matches it with
  // case ignored.
  EXPECT_EQ(PidFromProcessList(list, "d.exe", "", "*XX*", PickMatch::First, noShort), 0u);
  EXPECT_EQ(PidFromProcessList(list, "d.exe", "C:\\X\\D.EXE", "*XX*", PickMatch::First, noShort), 600u);
  auto shortOf = [](const std::string& n) { return n == "b.exe" ? std::string("B~1.EXE") : std::string(); };
  // Only shortOf links "b.exe" to "B~1.EXE". noShort's "" never equals the sentinel "*XX*".
  EXPECT_EQ(PidFromProcessList(list, "long name.exe", "", "B~1.EXE", PickMatch::First, shortOf), 344u);
  EXPECT_EQ(PidFromProcessList("|", "a.exe", "", "*XX*", PickMatch::First, noShort), 0u);
  // The name matches, but the pid "x" gives 0.
  EXPECT_EQ(PidFromProcessList("|a.exe=x|", "a.exe", "", "*XX*", PickMatch::First, noShort), 0u);
}

TEST(ExecPipeRules, CommandLineErrorTextAndPolling) {
  // The command holds a space and no quote, so it is quoted.
  EXPECT_EQ(PipedCommandLine("C:\\My Tools\\t.exe", "/FO csv"), "\"C:\\My Tools\\t.exe\" /FO csv");
  EXPECT_EQ(PipedCommandLine("\"C:\\My Tools\\t.exe\"", ""), "\"C:\\My Tools\\t.exe\"");
  EXPECT_EQ(PipedCommandLine("tasklist.exe", "/FO csv"), "tasklist.exe /FO csv");
  EXPECT_EQ(PipedCommandLine("tasklist.exe", ""), "tasklist.exe");
  EXPECT_EQ(PipedStartError("nope.exe /x", "File not found."), "nope.exe /x --- File not found.");
  const std::string longLine(300, 'a');
  EXPECT_EQ(PipedStartError(longLine, "E"), std::string(256, 'a') + " --- E");
  // Beyond the limit, the length message replaces the command-line text.
  EXPECT_EQ(PipedStartError(std::string(kPipedMaxCommandLine + 1, 'a'), "E"), "Command line is too long");
  EXPECT_EQ(NextPollInterval(100, false), 100);
  EXPECT_EQ(NextPollInterval(100, true), 90);
  EXPECT_EQ(NextPollInterval(10, true), 10);
  int interval = kFirstPollInterval;
  // From 100 ms, nine steps reach 10 ms. Only intervals above 10 drop, so it stays at 10.
  for (int i = 0; i < 20; ++i) interval = NextPollInterval(interval, true);
  EXPECT_EQ(interval, 10);
}

// On Windows Vista and later the process list holds bare file names: the
// running program is the process whose own reported path is the program's.
TEST(PidRunningProgram, FoundByTheReportedPathWhenTheListHoldsBareNames) {
  const std::vector<ListedProcess> bare = {
      {10, "dummyapp.exe"}, {11, "DUMMYAPP.EXE"}, {12, "other.exe"}, {13, "dummyapp.exe"}};
  const std::map<uint32_t, std::string> reported = {
      {10, "C:\\Elsewhere\\dummyapp.exe"}, {11, "C:\\App\\DummyApp.exe"}, {12, "C:\\App\\other.exe"}};
  // Pids missing from the map, such as 13, give "": a process that cannot be asked.
  auto imagePath = [&](uint32_t pid) {
    const auto it = reported.find(pid);
    return it == reported.end() ? std::string() : it->second;
  };
  struct Case {
    const char* path;
    uint32_t pid;
  } cases[] = {
      {"c:\\app\\dummyapp.exe", 11},      // not 10, the same name elsewhere
      {"C:\\App\\other.exe", 12},
      {"C:\\Elsewhere\\dummyapp.exe", 10},
      {"C:\\Missing\\dummyapp.exe", 0},   // 13 cannot be asked: a bare name proves nothing
      {"dummyapp.exe", 0},                // a bare name is no path
      {"", 0},
  };
  // For "c:\app\dummyapp.exe", 10 reports another folder and 11 matches with case ignored. For the
  // missing path, 13 falls back to its bare listed name, which is no path.
  for (const Case& c : cases) EXPECT_EQ(PidRunningProgram(bare, c.path, imagePath), c.pid) << c.path;
  // A list with paths (Windows XP, Wine) still finds a process that cannot be asked.
  const std::vector<ListedProcess> paths = {{20, "C:\\App\\dummyapp.exe"}};
  // Nothing is reported, so the listed path itself is compared and matches with case ignored.
  EXPECT_EQ(PidRunningProgram(paths, "C:\\APP\\dummyapp.exe", [](uint32_t) { return std::string(); }), 20u);
}
