/*
 * Tests the INI helpers built on the system's private-profile calls, using a per-process file in
 * the temporary folder. Writes are checked for refusing empty names and text that would break the
 * file's lines; reads are checked for defaults, case-insensitive names, long values and concurrent
 * use. IniText's whole-file parser is checked against what ReadIniString returns for the same
 * file. CapturingSink gathers trace output so that the size report of a long read can be compared.
 */
#include "foundation/win/IniWin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/IniText.h"
#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/FilesWin.h"

#include <string>

#include "foundation/Trace.h"

namespace {

std::string ReadWholeFile(const std::string& path) { return ReadFilePart(path, 0, Whitespace::Keep, 0); }

// Appends every delivered trace chunk to text; Lock and Unlock do nothing.
class CapturingSink : public TraceSink {
 public:
  void Lock() override {}
  void Unlock() override {}
  void Deliver(const std::string& chunk) override { text += chunk; }
  std::string text;
};

// A fresh INI file in the temporary folder, removed afterwards.
class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // The process id keeps parallel test processes off one file, and a leftover file is deleted
    // first.
    path_ = std::string(dir) + "brelok_ini_" + std::to_string(GetCurrentProcessId()) + ".ini";
    DeleteFileA(path_.c_str());
  }
  void TearDown() override {
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path_.c_str());  // drops any cached copy
    DeleteFileA(path_.c_str());
  }

  std::string path_;
};

// Each reader thread gets its own job, so the threads share only the INI file.
struct ReaderJob {
  std::string path;
  int index;
  int wrong;
};

DWORD WINAPI ReadRepeatedly(LPVOID param) {
  auto* job = static_cast<ReaderJob*>(param);
  const std::string key = "k" + std::to_string(job->index);
  // Mismatches are counted in job->wrong and checked by the main thread after all threads end.
  for (int i = 0; i < 100; ++i)
    if (ReadIniString(job->path, "S", key, "?") != "value" + std::to_string(job->index)) ++job->wrong;
  return 0;
}

}  // namespace

TEST_F(IniFile, WriteThenRead) {
  EXPECT_TRUE(WriteIniString(path_, "AutoUpdate", "URL", "http://example.test/a b"));
  // INT64_MIN and 9000000000 need more than 32 bits, so the int helpers must keep 64-bit values
  // through the text form.
  EXPECT_TRUE(WriteIniInt(path_, "AutoUpdate", "Big", INT64_MIN));
  EXPECT_TRUE(WriteIniInt(path_, "AutoUpdate", "Small", -7));
  EXPECT_TRUE(WriteIniString(path_, "AutoUpdate", "Word", "abc"));
  EXPECT_EQ(ReadIniString(path_, "AutoUpdate", "URL", "d"), "http://example.test/a b");
  // Section and key names match regardless of case.
  EXPECT_EQ(ReadIniString(path_, "autoupdate", "url", "d"), "http://example.test/a b");
  EXPECT_EQ(ReadIniInt(path_, "AutoUpdate", "Big", 1), INT64_MIN);
  EXPECT_EQ(ReadIniInt(path_, "AutoUpdate", "Small", 1), -7);
  // A value that is not a number gives the default.
  EXPECT_EQ(ReadIniInt(path_, "AutoUpdate", "Word", 5), 5);
  EXPECT_EQ(ReadIniInt(path_, "AutoUpdate", "Missing", 9000000000LL), 9000000000LL);
  EXPECT_EQ(ReadIniString(path_, "AutoUpdate", "Missing", "d"), "d");
  EXPECT_EQ(ReadIniString(path_, "Nowhere", "URL", "d"), "d");
  EXPECT_EQ(ReadIniString(path_ + ".none", "AutoUpdate", "URL", "d"), "d");
  // Empty section or key: the default, whatever the file holds.
  EXPECT_EQ(ReadIniString(path_, "AutoUpdate", "", "d"), "d");
  EXPECT_EQ(ReadIniString(path_, "", "URL", "d"), "d");
}

TEST_F(IniFile, EmptyValuesAndRefusedWrites) {
  ASSERT_TRUE(WriteIniString(path_, "S", "K", "old"));
  EXPECT_TRUE(WriteIniString(path_, "S", "K", ""));
  // All-null arguments flush the profile cache so that the file on disk is current before it is
  // read whole.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path_.c_str());
  const std::string stored = ReadWholeFile(path_);
  EXPECT_NE(stored.find("K="), std::string::npos) << stored;  // kept, with an empty value
  EXPECT_EQ(ReadIniString(path_, "S", "K", "d"), "d");         // nothing read: the default
  EXPECT_FALSE(WriteIniString("", "S", "K", "v"));
  EXPECT_FALSE(WriteIniString(path_, "", "K", "v"));
  EXPECT_FALSE(WriteIniString(path_, "S", "", "v"));
  // A value with CR/LF, a key with '=' and a value with a NUL are refused, since each could add a
  // line, split a key or be cut short; the file must stay byte for byte as it was.
  EXPECT_FALSE(WriteIniString(path_, "S", "K", "x\r\n[Other]\r\nInjected=1"));
  EXPECT_FALSE(WriteIniString(path_, "S", "K=1", "v"));
  EXPECT_FALSE(WriteIniString(path_, "S", "K", std::string("a\0b", 3)));
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path_.c_str());
  EXPECT_EQ(ReadWholeFile(path_), stored);
  // The injected section never reached the file.
  EXPECT_EQ(ReadIniString(path_, "Other", "Injected", "d"), "d");
}

TEST_F(IniFile, LongValuesAreReturnedAndReported) {
  CapturingSink sink;
  TraceDevice device(sink);
  InstallTraceDevice(&device);
  const std::string atLimit(10240, 'a'), beyond(20000, 'b'), longest(kIniMaxTextLength, 'c');
  ASSERT_TRUE(WriteIniString(path_, "S", "limit", atLimit));
  ASSERT_TRUE(WriteIniString(path_, "S", "beyond", beyond));
  ASSERT_TRUE(WriteIniString(path_, "S", "longest", longest));
  EXPECT_EQ(ReadIniString(path_, "S", "limit", "d"), atLimit);
  EXPECT_EQ(sink.text, "");
  // 20000 characters adds one trace line with the length, yet the whole value is still returned;
  // 10240 added none.
  EXPECT_EQ(ReadIniString(path_, "S", "beyond", "d"), beyond);
  EXPECT_EQ(sink.text, "ReadIniString SizeError=20000\r\n");
  EXPECT_EQ(ReadIniString(path_, "S", "longest", "d"), longest);
  // Texts the system cannot take are refused instead of handed over.
  EXPECT_FALSE(WriteIniString(path_, "S", "huge", longest + "c"));
  // A default longer than the stored value does not change the result, and a missing key returns
  // the default exactly, even past the length limit or with a NUL inside.
  EXPECT_EQ(ReadIniString(path_, "S", "limit", longest + "d"), atLimit);
  EXPECT_EQ(ReadIniString(path_, "S", "huge", longest + "d"), longest + "d");
  EXPECT_EQ(ReadIniString(path_, "S", "huge", std::string("d\0e", 3)), std::string("d\0e", 3));
  InstallTraceDevice(nullptr);
}

TEST_F(IniFile, ConcurrentReadersAllSeeTheirValues) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(WriteIniString(path_, "S", "k" + std::to_string(i), "value" + std::to_string(i)));
  ReaderJob jobs[4];
  HANDLE threads[4];
  // Four threads each read their own key 100 times at once, and every read must return its own
  // value.
  for (int i = 0; i < 4; ++i) {
    jobs[i] = {path_, i, 0};
    threads[i] = CreateThread(nullptr, 0, ReadRepeatedly, &jobs[i], 0, nullptr);
  }
  // TRUE waits for all four threads before their counts are read.
  WaitForMultipleObjects(4, threads, TRUE, INFINITE);
  for (int i = 0; i < 4; ++i) {
    CloseHandle(threads[i]);
    EXPECT_EQ(jobs[i].wrong, 0) << i;
  }
}

// The agent reads its settings files whole through IniText: it must find
// what the profile calls find, in the files a publisher or engine writes.
TEST(IniWin, IniTextReadsWhatTheProfileCallsRead) {
  const std::string dir = testsupport::ScratchDir("initext");
  const std::string path = dir + "\\same.ini";
  // Padded section and key names, quoted and half-quoted values, an empty value, keys repeated in
  // another case, '=' inside a value, a section repeated in another case, and LF-only line ends.
  const std::string text =
      "[ NewSetup ]\r\n  VersionNew = 7  \r\nQuoted=\"inside\"\r\nSingle='one'\r\nHalf=\"open\r\nEmpty=\r\n"
      "Twice=first\r\ntwice=second\r\nKey=a=b\r\n[newsetup]\r\nLater=x\r\n[Other]\nLf=only\n";
  ASSERT_TRUE(testsupport::WriteBytes(path, text));
  const auto sections = ParseIniText(text);
  const char* const keys[][2] = {{"NewSetup", "VersionNew"}, {"newsetup", "Quoted"}, {"NewSetup", "Single"},
                                 {"NewSetup", "Half"},       {"NewSetup", "Empty"},  {"NewSetup", "TWICE"},
                                 {"NewSetup", "Key"},        {"NewSetup", "Later"},  {"Other", "Lf"},
                                 {"Missing", "Key"}};
  // Each parsed value must equal what the profile call reads from the same file, with '-' as the
  // default for both.
  for (const auto& k : keys)
    EXPECT_EQ(IniValue(sections, k[0], k[1], "-"), ReadIniString(path, k[0], k[1], "-")) << k[0] << "." << k[1];
  DeleteFileA(path.c_str());
  RemoveDirectoryA(dir.c_str());
}
