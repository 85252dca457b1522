/*
 * Tests the trace path. WriteTrace appends CR LF and passes the line to the installed TraceDevice,
 * which hands it to its TraceSink in chunks of at most TraceDevice::kBufferSize bytes. TraceWrite
 * holds text back until a WriteTrace ends the line. With no device installed, text is dropped.
 */
#include "foundation/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#if !defined(_WIN32)
#include <thread>
#endif
#include <vector>

namespace {

// Records each delivered chunk; Lock spins on an atomic flag, so the writers in the concurrent
// test take turns.
class RecordingSink : public TraceSink {
 public:
  void Lock() override {
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  void Unlock() override { busy.clear(std::memory_order_release); }
  void Deliver(const std::string& chunk) override { chunks.push_back(chunk); }

  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  std::vector<std::string> chunks;
};

// Installs its device globally for one test and removes it on destruction, so no later test writes
// into a destroyed sink.
struct InstalledDevice {
  RecordingSink sink;
  TraceDevice device{sink};
  InstalledDevice() { InstallTraceDevice(&device); }
  ~InstalledDevice() { InstallTraceDevice(nullptr); }
};

}  // namespace

TEST(Trace, LongLineReachesTheSinkInBufferSizedChunks) {
  InstalledDevice t;
  WriteTrace(std::string(300, 'x'));
  ASSERT_EQ(t.sink.chunks.size(), 3u);
  EXPECT_EQ(t.sink.chunks[0], std::string(128, 'x'));
  EXPECT_EQ(t.sink.chunks[1], std::string(128, 'x'));
  // 300 characters plus CR LF make 302 bytes, split as 128, 128 and 46; the last chunk is 44
  // characters and the line end.
  EXPECT_EQ(t.sink.chunks[2], std::string(44, 'x') + "\r\n");
}

TEST(Trace, PartialWritesWaitForTheLineEnd) {
  InstalledDevice t;
  TraceWrite("abc");
  EXPECT_TRUE(t.sink.chunks.empty());
  WriteTrace("def");
  ASSERT_EQ(t.sink.chunks.size(), 1u);
  EXPECT_EQ(t.sink.chunks[0], "abcdef\r\n");
  WriteTrace(std::string(126, 'y'));  // exactly one full buffer: no empty chunk after it
  EXPECT_EQ(t.sink.chunks.size(), 2u);
}

TEST(Trace, NothingInstalledDropsTextQuietly) { WriteTrace("nobody listens"); }

TEST(Trace, LineFormats) {
  InstalledDevice t;
  WriteTracePair("x", "y");
  WriteTrace5("a", "b", "c", "d", "e");
  // Empty fields are left out, so all-empty arguments leave only " --- "; the fields that are
  // present appear in the order Method, Remark, ErrMsg.
  TraceException("", "", "");
  TraceException("M", "YieldX", "");
  TraceException("boom", "Run", "step 2");
  const std::vector<std::string> expected = {
      "[x]  [y]\r\n", "abcde\r\n", " --- \r\n", " ---  [ Method = YieldX ]  [ ErrMsg = M ] \r\n",
      " ---  [ Method = Run ]  [ Remark = step 2 ]  [ ErrMsg = boom ] \r\n"};
  EXPECT_EQ(t.sink.chunks, expected);
}

TEST(Trace, FileModeNormalisesEveryLineBreak) {
  EXPECT_EQ(NormalizeLineBreaks("a\nb"), "a\r\nb");
  EXPECT_EQ(NormalizeLineBreaks("a\rb\r\nc\n\rd"), "a\r\nb\r\nc\r\n\r\nd");
  EXPECT_EQ(NormalizeLineBreaks("\r"), "\r\n");
  // true marks that a CR ended the previous text, so a leading LF is dropped instead of doubled.
  EXPECT_EQ(NormalizeLineBreaks("\nx", true), "x");      // second half of a split CR LF
  EXPECT_EQ(NormalizeLineBreaks("\n\nx", true), "\r\nx");
  EXPECT_EQ(NormalizeLineBreaks("\nx", false), "\r\nx");
  // Mode 0 only sends to the viewer, 1 only writes the file, 2 does both, and any other value does
  // neither.
  const struct { unsigned char mode; bool file, viewer; } modes[] = {
      {0, false, true}, {1, true, false}, {2, true, true}, {3, false, false}, {255, false, false}};
  for (const auto& m : modes) {
    EXPECT_EQ(TraceModeWritesFile(m.mode), m.file) << int(m.mode);
    EXPECT_EQ(TraceModeSendsToViewer(m.mode), m.viewer) << int(m.mode);
  }
}

// The cross compiler's win32 thread model has no std::thread; the Windows
// runner checks the same with real threads and the real lock (tests/win).
#if !defined(_WIN32)
TEST(Trace, ConcurrentWritersNeverCorruptTheBuffer) {
  InstalledDevice t;
  const int kThreads = 4, kLines = 500;
  std::vector<std::thread> writers;
  for (int w = 0; w < kThreads; ++w)
    writers.emplace_back([w] {
      // Line lengths run from 10 to 159 characters, so many lines with CR LF exceed 128 bytes and
      // arrive as several chunks.
      for (int i = 0; i < kLines; ++i) WriteTrace(std::string(10 + (i % 150), char('a' + w)));
    });
  for (auto& th : writers) th.join();
  // Whole writes hold the lock, so every line arrives intact and in one piece
  // sequence: concatenating the chunks gives whole lines of one letter each.
  std::string all;
  for (const auto& c : t.sink.chunks) {
    EXPECT_LE(c.size(), TraceDevice::kBufferSize);
    all += c;
  }
  int lines = 0;
  for (size_t start = 0; start < all.size(); ++lines) {
    size_t end = all.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = all.substr(start, end - start);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
    start = end + 2;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}
#endif
