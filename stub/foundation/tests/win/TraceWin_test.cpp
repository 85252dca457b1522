/*
 * Exercises WindowsTraceSink on its own and behind a TraceDevice. A viewer window that never
 * answers must cost one bounded wait. File modes must write chunks with their line ends
 * normalised, and a path that is a second hard-link name of another file must be left alone.
 * Viewer-only mode must create no file, and lines from four threads must reach the file whole.
 * Each test uses a fixed name in the temporary directory and deletes it before and after, so a
 * leftover from an aborted run does not change the outcome.
 */
#include "foundation/win/TraceWin.h"

#include <gtest/gtest.h>

#include "foundation/win/FilesWin.h"

#include <string>

namespace {

// Every test compares the file's exact bytes, line ends included; Whitespace::Keep stops any
// trimming of what was read.
std::string ReadWholeFile(const std::string& path) { return ReadFilePart(path, 0, Whitespace::Keep, 0); }

std::string TempFilePath(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + name;
}

struct ThreadArgs {
  TraceDevice* device;
  char letter;
};

// Each thread writes 300 lines of its own letter, 10 to 159 characters long (10 + i % 150), so a
// line that mixes letters shows two writers interleaved.
DWORD WINAPI WriteLines(LPVOID param) {
  auto* args = static_cast<ThreadArgs*>(param);
  for (int i = 0; i < 300; ++i) args->device->WriteLine(std::string(10 + (i % 150), args->letter));
  return 0;
}

// A viewer window whose thread never reads its messages.
DWORD WINAPI HangingViewer(LPVOID created) {
  // Registers the viewer class and makes a window of it on this thread, signals the event so the
  // test knows FindWindowA can find it, then sleeps with no message loop, so any message sent to
  // the window waits unanswered.
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kTraceViewerClass;
  RegisterClassA(&wc);
  CreateWindowA(kTraceViewerClass, "hung", 0, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
  SetEvent(static_cast<HANDLE>(created));
  Sleep(INFINITE);
  return 0;
}

// Runs on a thread of its own so the test can time the ten deliveries and give up on them instead
// of hanging itself.
DWORD WINAPI DeliverTenLines(LPVOID sink) {
  for (int i = 0; i < 10; ++i) static_cast<WindowsTraceSink*>(sink)->Deliver("line\r\n");
  return 0;
}

}  // namespace

TEST(TraceViewer, AViewerThatNeverAnswersHoldsTheProgramUpOnceByTheBound) {
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE viewer = CreateThread(nullptr, 0, HangingViewer, created, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(created, 10000), WAIT_OBJECT_0);
  ASSERT_NE(FindWindowA(kTraceViewerClass, "hung"), nullptr);
  WindowsTraceSink sink(kTraceViewerOnly, "");
  const DWORD start = GetTickCount();
  HANDLE writer = CreateThread(nullptr, 0, DeliverTenLines, &sink, 0, nullptr);
  // Unbounded sends would wait for ever; ten bounded ones without memory, ten bounds.
  const bool done = WaitForSingleObject(writer, 8 * WindowsTraceSink::kViewerAnswerMs) == WAIT_OBJECT_0;
  const DWORD took = GetTickCount() - start;
  EXPECT_TRUE(done);
  // Below three bounds: the first line may wait out the whole bound, but the nine after it must
  // not each wait again.
  EXPECT_LT(took, 3 * WindowsTraceSink::kViewerAnswerMs);
  // A writer still stuck is killed so the process can end; the viewer thread sleeps for ever and
  // is always killed.
  if (!done) TerminateThread(writer, 0);
  TerminateThread(viewer, 0);
  CloseHandle(writer);
  CloseHandle(viewer);
  CloseHandle(created);
}

TEST(TraceFile, FileModesAppendNormalisedChunks) {
  for (unsigned char mode : {kTraceFileOnly, kTraceFileAndViewer}) {
    std::string path = TempFilePath("brelok_trace_mode.txt");
    DeleteFileA(path.c_str());
    WindowsTraceSink sink(mode, path);
    sink.Deliver("a\nb");
    sink.Deliver("c\r");
    // "a\nb" then "c\r" must give "a\r\nbc\r\n": a lone LF and a lone CR each become CR LF, and
    // nothing is added between chunks. Both file modes must agree.
    EXPECT_EQ(ReadWholeFile(path), "a\r\nbc\r\n") << int(mode);
    DeleteFileA(path.c_str());
  }
}

TEST(TraceFile, ATraceFileThatIsAnotherFilesSecondNameIsNotWritten) {
  const std::string target = TempFilePath("brelok_trace_target.txt");
  const std::string path = TempFilePath("brelok_trace_linked.txt");
  DeleteFileA(path.c_str());
  DeleteFileA(target.c_str());
  HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // The trace path becomes a second name of target, so the file the sink would open has two links.
  ASSERT_TRUE(CreateHardLinkA(path.c_str(), target.c_str(), nullptr));
  WindowsTraceSink sink(kTraceFileOnly, path);
  sink.Deliver("into another file\r\n");
  // Target still empty: the sink refused the linked file rather than writing through it.
  EXPECT_EQ(ReadWholeFile(target), "");
  DeleteFileA(path.c_str());
  // With the link gone, the same sink creates and writes a file of its own on the next chunk, so
  // one refusal does not stop later chunks.
  sink.Deliver("own\r\n");
  EXPECT_EQ(ReadWholeFile(path), "own\r\n");
  DeleteFileA(path.c_str());
  DeleteFileA(target.c_str());
}

TEST(TraceFile, ViewerOnlyModeWritesNoFileAndUnwritablePathIsHarmless) {
  std::string path = TempFilePath("brelok_trace_viewer.txt");
  DeleteFileA(path.c_str());
  WindowsTraceSink viewerOnly(kTraceViewerOnly, path);
  viewerOnly.Deliver("x\r\n");
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  // A path on a drive that does not exist; the test passes as long as Deliver returns.
  WindowsTraceSink broken(kTraceFileOnly, "Q:\\no\\such\\dir\\trace.txt");
  broken.Deliver("lost\r\n");
}

TEST(TraceFile, ThreadsWritingAtOnceKeepEveryLineWhole) {
  std::string path = TempFilePath("brelok_trace_threads.txt");
  DeleteFileA(path.c_str());
  WindowsTraceSink sink(kTraceFileOnly, path);
  TraceDevice device(sink);
  ThreadArgs args[4] = {{&device, 'a'}, {&device, 'b'}, {&device, 'c'}, {&device, 'd'}};
  HANDLE threads[4];
  for (int i = 0; i < 4; ++i) threads[i] = CreateThread(nullptr, 0, WriteLines, &args[i], 0, nullptr);
  WaitForMultipleObjects(4, threads, TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  std::string all = ReadWholeFile(path);
  int lines = 0;
  // Every line must end in CR LF, be non-empty and repeat one letter; 4 threads of 300 lines each
  // must give exactly 1200 lines.
  for (size_t start = 0; start < all.size(); ++lines) {
    size_t end = all.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = all.substr(start, end - start);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
    start = end + 2;
  }
  EXPECT_EQ(lines, 4 * 300);
  DeleteFileA(path.c_str());
}
