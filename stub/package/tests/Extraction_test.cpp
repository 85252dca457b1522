/*
 * Runs ExtractPackage against FakeSystem, an in-memory file system, prompt, clock and trace log,
 * and records progress calls in RecordProgress. Each test builds package bytes with the pkgtest
 * helpers and MakePackage, and sets FakeSystem fields such as files, dirs, answers and byte
 * limits. It then calls Extraction::Go and checks the ExtractResult, the files under T:\SETUP_1,
 * error boxes, prompts, ejects and traces. Tests that expect a save-error box call
 * ResetWriteFailures first, because that box is shown once per process. The last test checks the
 * span-name, prompt-text and agent-copy helpers directly.
 */
#include "package/Extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "package/PackageBlocks.h"
#include "package/tests/PackageTestBytes.h"

using namespace pkgtest;

namespace {

// Files, directories and answers held in memory; records what the
// extraction asked of the system.
class FakeSystem : public ExtractionSystem {
 public:
  // Path to contents, holding the package and everything extracted; CreateNew adds an empty entry,
  // so a made file exists before any write.
  std::map<std::string, std::string> files;
  // Set only by WriteWhole or by Close with a non-zero stamp; FileStamp reports 0 for a path never
  // stamped.
  std::map<std::string, uint32_t> stamps;
  // CreateNew succeeds only when the text before the path's last backslash is here;
  // ForceDirectories adds it.
  std::set<std::string> dirs;
  // Prefixes: ForceDirectories fails for any path that starts with one, so "T:\\" blocks
  // "T:\\SETUP_1".
  std::set<std::string> readOnlyDirs;
  // Consumed front first, one per AskOkCancel call.
  std::deque<bool> answers;  // disk prompts; empty: Cancel
  std::vector<std::string> prompts, errors, traces, ejects;
  // Span files that appear after the n-th prompt.
  std::map<size_t, std::pair<std::string, std::string>> arriveAfterPrompt;
  // Set by RegisterAutoPlayCancel, even when no prompt is ever shown.
  bool autoPlay = false;
  // Fake clock in milliseconds: Pause only advances it, so waits cost no real time and
  // UnCompressTime traces 0.
  int64_t now = 1000;
  // -1 turns the limit off; otherwise OpenPackage hands out a ShrinkingSource cut at this offset.
  int64_t readableBytes = -1;  // the package shrinks under the reader: reads past this fail
  // A per-file limit, checked against that file's own size; -1 turns it off.
  int64_t writableBytes = -1;  // the disk fills up after this many bytes
  // Counted on every File construction, from CreateNew and OpenAppend alike, so a file reopened
  // after another file counts 2.
  std::map<std::string, int> opens;  // by path: made or opened to append
  // Raised in File's constructor and lowered only in its destructor, so a nonzero value at the end
  // means a handle was kept.
  int openNow = 0;                   // files open at this moment
  std::string failsToClose;          // the path whose closing fails

  // Reports the size it had when opened; the trailer was read before the
  // file was cut, everything from readableBytes up to it is gone.
  class ShrinkingSource : public PackageSource {
   public:
    // Bytes are held whole; limit_ only shortens what ReadAt returns.
    ShrinkingSource(std::string bytes, int64_t limit) : bytes_(std::move(bytes)), limit_(limit) {}
    int64_t Size() override { return int64_t(bytes_.size()); }
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      const int64_t size = int64_t(bytes_.size());
      // Reads that start inside the last kTrailerSize bytes see the whole file, so the trailer
      // still parses. Any other read stops at limit_, which the tests place inside a block.
      const int64_t end = offset < size - int64_t(kTrailerSize) ? std::min(limit_, size) : size;
      // Past the end, a read returns 0 bytes instead of failing, so the reader sees a short read.
      if (offset < 0 || offset >= end) return 0;
      const int64_t n = std::min(count, end - offset);
      std::memcpy(buffer, bytes_.data() + offset, size_t(n));
      return n;
    }

   private:
    std::string bytes_;
    int64_t limit_;
  };

  class File : public AppendFile {
   public:
    // Each handle counts itself in opens and openNow for the leak and reopen checks.
    File(FakeSystem& s, std::string p) : s_(s), p_(std::move(p)) {
      ++s_.opens[p_];
      ++s_.openNow;
    }
    ~File() override { --s_.openNow; }
    bool Write(const char* data, size_t size) override {
      // The whole chunk is refused when it would push the file past writableBytes. With a limit of
      // 1000 and a 900-byte file, a 200-byte chunk returns false and appends nothing.
      if (s_.writableBytes >= 0 && int64_t(s_.files[p_].size() + size) > s_.writableBytes) return false;
      s_.files[p_].append(data, size);
      return true;
    }
    // A zero stamp leaves an earlier stamp in place. Closing fails only for the path named by
    // failsToClose, and the handle still counts as open until it is destroyed.
    bool Close(uint32_t stamp) override {
      if (stamp) s_.stamps[p_] = stamp;
      return p_ != s_.failsToClose;
    }

   private:
    FakeSystem& s_;
    std::string p_;
  };

  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  // Without readableBytes the package is served whole through MemorySource.
  std::unique_ptr<PackageSource> OpenPackage(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    if (readableBytes >= 0) return std::unique_ptr<PackageSource>(new ShrinkingSource(it->second, readableBytes));
    return std::unique_ptr<PackageSource>(new MemorySource(it->second));
  }
  // A plain case-sensitive prefix test against each read-only entry.
  bool ForceDirectories(const std::string& path) override {
    for (const std::string& ro : readOnlyDirs)
      if (path.compare(0, ro.size(), ro) == 0) return false;
    dirs.insert(path);
    return true;
  }
  std::unique_ptr<AppendFile> CreateNew(const std::string& path) override {
    const std::string dir = path.substr(0, path.rfind('\\'));
    // Refusing an existing path is what keeps a file placed there beforehand from being written
    // into.
    if (!dirs.count(dir) || files.count(path)) return nullptr;
    files[path];
    return std::unique_ptr<AppendFile>(new File(*this, path));
  }
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path) override {
    if (!files.count(path)) return nullptr;
    return std::unique_ptr<AppendFile>(new File(*this, path));
  }
  bool WriteWhole(const std::string& path, const std::string& bytes, uint32_t stamp) override {
    files[path] = bytes;
    stamps[path] = stamp;
    return true;
  }
  // A missing path reports stamp 0 and size 0 rather than failing.
  uint32_t FileStamp(const std::string& path) override { return stamps.count(path) ? stamps[path] : 0; }
  int64_t FileSize(const std::string& path) override { return files.count(path) ? int64_t(files[path].size()) : 0; }
  // A fixed value with a fraction; the error texts show it rounded down to 12345.
  double DiskFree(const std::string&) override { return 12345.4; }
  std::string LastErrorText() override { return "Access is denied."; }
  void ErrorBox(const std::string& text) override { errors.push_back(text); }
  // Records "caption: text" first, so prompts.size() is 1 on the first prompt. A file queued under
  // arriveAfterPrompt[1] therefore appears before that prompt's answer is returned. No answers
  // left means Cancel.
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    prompts.push_back(caption + ": " + text);
    auto arrive = arriveAfterPrompt.find(prompts.size());
    if (arrive != arriveAfterPrompt.end()) files[arrive->second.first] = arrive->second.second;
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Pump() override {}
  void Pause(int ms) override { now += ms; }
  int64_t NowMs() override { return now; }
  void Trace(const std::string& line) override { traces.push_back(line); }
  std::string ProcessId() override { return "42"; }
  void RegisterAutoPlayCancel() override { autoPlay = true; }
  void EjectMedium(const std::string& path) override { ejects.push_back(path); }
};

// Logs "restart N" and "step" in call order, so tests can compare the whole sequence.
class RecordProgress : public ExtractProgress {
 public:
  std::vector<std::string> events;
  void Restart(int range) override { events.push_back("restart " + std::to_string(range)); }
  void Step() override { events.push_back("step"); }
};

// Blocks are compressed by default (CompressedBlock); pass false for a stored block.
std::string FileBlock(const std::string& header, const std::string& contents, bool compressed = true) {
  const std::string payload = FilePayload(header, contents);
  return compressed ? CompressedBlock(payload) : StoredBlock(payload);
}

// A plain package: two header blocks, then the file blocks; the checksum
// is computed unless given.
std::string MakePackage(const std::string& fileBlocks, uint32_t fileCount, uint8_t flags = 0,
                        const std::string& prefix = "", int64_t checksum = -1) {
  // Two header blocks: a language list and a second list; fileCount is what the trailer claims,
  // whatever number of file blocks is passed.
  PackageTrailer t;
  t.headerBlocks = 2;
  t.fileCount = fileCount;
  t.flags = flags;
  const std::string blocks = HeaderBlock("|English|") + HeaderBlock("|site|x.info|agent.exe|") + fileBlocks;
  // This first build only feeds PackageChecksum; the return below rebuilds with the checksum
  // filled in.
  std::string bytes = Package(prefix, blocks, t);
  if (checksum >= 0) {
    t.checksum = uint32_t(checksum);
  } else {
    MemorySource source(bytes);
    t.checksum = PackageChecksum(source, kTrailerSize);
  }
  return Package(prefix, blocks, t);
}

// Shared setup: the package at P:\setup.pkg, extraction into T:\SETUP_1, and a disk prompt whose
// <DISK_NUM> becomes the span number.
struct Extraction {
  FakeSystem system;
  RecordProgress progress;
  ExtractRequest request;
  Extraction() {
    request.packagePath = "P:\\setup.pkg";
    request.destination = "T:\\SETUP_1";
    request.promptCaption = "Attention";
    request.promptText = "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue";
  }
  ExtractResult Go() { return ExtractPackage(request, system, progress); }
  // Uses operator[], so reading a name that was never written adds an empty entry to files.
  std::string Out(const std::string& name) { return system.files["T:\\SETUP_1\\" + name]; }
};

}  // namespace

TEST(Extraction, WritesEveryFileBlockWithItsStampAndReportsTheLaunchEntry) {
  Extraction run;
  std::string blocks;
  // Even i gives a compressed block and odd i a stored one. File i gets stamp 0x5A8C6000 + i, so
  // f7.txt is expected to carry 0x5A8C6007.
  for (int i = 0; i < 24; ++i) blocks += FileBlock("|f" + std::to_string(i) + ".txt|" + std::to_string(0x5A8C6000 + i) + "|", "data" + std::to_string(i), i % 2 == 0);
  // Text after '*' is launch arguments: the file is written as sub\engine.exe, and the whole entry
  // comes back as launchEntry.
  blocks += FileBlock("|sub\\engine.exe*/x /y=1|1234567|", "MZ engine");
  run.system.files[run.request.packagePath] = MakePackage(blocks, 25);
  const ExtractResult r = run.Go();
  EXPECT_TRUE(r.checksumOk);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.launchEntry, "sub\\engine.exe*/x /y=1");
  EXPECT_EQ(run.Out("f7.txt"), "data7");
  EXPECT_EQ(run.system.stamps["T:\\SETUP_1\\f7.txt"], uint32_t(0x5A8C6007));
  EXPECT_EQ(run.Out("sub\\engine.exe"), "MZ engine");
  // The header blocks never become files: 25 files in the destination.
  int written = 0;
  // 11 is the length of "T:\\SETUP_1\\", so only files inside the destination are counted.
  for (auto& f : run.system.files) written += f.first.compare(0, 11, "T:\\SETUP_1\\") == 0;
  EXPECT_EQ(written, 25);
  // 27 events: two restarts followed by one step per file for the 25 files.
  ASSERT_EQ(run.progress.events.size(), 27u);
  EXPECT_EQ(run.progress.events[0], "restart 0");
  EXPECT_EQ(run.progress.events[1], "restart 25");
  EXPECT_EQ(run.system.traces.front(), "FileInfo.FilesCount=25");
  // The last two traces are the timing line and an empty line.
  EXPECT_EQ(run.system.traces[run.system.traces.size() - 2], "UnCompressTime: 0 MS");
  EXPECT_EQ(run.system.traces.back(), "");
  EXPECT_TRUE(run.system.errors.empty());
}

TEST(Extraction, ZstdAndZlibBlocksOfOnePackageAreWrittenAlike) {
  Extraction run;
  // 700000 bytes, so the zstd path handles a large payload next to a zlib block.
  const std::string big(700000, 'b');
  const std::string blocks = ZstdBlock(FilePayload("|big.bin|0|", big)) + FileBlock("|z.txt|0|", "zlib") +
                             ZstdBlock(FilePayload("|go.exe*|0|", "MZ go"));
  run.system.files[run.request.packagePath] = MakePackage(blocks, 3);
  const ExtractResult r = run.Go();
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.launchEntry, "go.exe*");
  EXPECT_EQ(run.Out("big.bin"), big);
  EXPECT_EQ(run.Out("z.txt"), "zlib");
  EXPECT_EQ(run.Out("go.exe"), "MZ go");
  EXPECT_TRUE(run.system.errors.empty());
}

TEST(Extraction, BlocksOfOneNameAreAppendedToWithOneStepAndAFileThatWasThereIsNeverWrittenInto) {
  ResetWriteFailures();
  Extraction run;
  // The destination already holds engine.exe, so CreateNew refuses it for the launch block.
  run.system.files["T:\\SETUP_1\\engine.exe"] = "planted";
  run.system.dirs.insert("T:\\SETUP_1");
  // big.bin and BIG.bin differ only in case and end up as one file; the second engine.exe block is
  // not appended to the planted file either.
  const std::string blocks = FileBlock("|big.bin|0|", "first-") + FileBlock("|BIG.bin|0|", "second", false) +
                             FileBlock("|engine.exe*|0|", "MZ engine") + FileBlock("|engine.exe|0|", " more");
  run.system.files[run.request.packagePath] = MakePackage(blocks, 2);
  const ExtractResult r = run.Go();
  EXPECT_EQ(run.Out("big.bin"), "first-second");
  EXPECT_EQ(run.Out("engine.exe"), "planted");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.launchEntry, "");
  ASSERT_EQ(run.system.errors.size(), 1u);
  EXPECT_EQ(run.system.errors[0].find("T:\\SETUP_1\\engine.exe<P><P>Unable to save Extracted File!"), 0u);
  // restart 0, restart 2, one step per name.
  EXPECT_EQ(run.progress.events, (std::vector<std::string>{"restart 0", "restart 2", "step", "step"}));
}

TEST(Extraction, AFileOfBlocksInARowIsOpenedOnceAndEveryFileIsClosedBeforeTheEnd) {
  Extraction run;
  // Three consecutive big.bin blocks of mixed kinds, then b.txt, then big.bin again.
  const std::string blocks = FileBlock("|big.bin|1|", "one-") + ZstdBlock(FilePayload("|big.bin|2|", "two-")) +
                             FileBlock("|big.bin|3|", "three", false) + FileBlock("|b.txt|4|", "b") +
                             FileBlock("|big.bin|5|", "-again");
  run.system.files[run.request.packagePath] = MakePackage(blocks, 2);
  const ExtractResult r = run.Go();
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(run.Out("big.bin"), "one-two-three-again");
  // Made once for its first three blocks, opened again after another file.
  EXPECT_EQ(run.system.opens["T:\\SETUP_1\\big.bin"], 2);
  // The stamp of the last block written to a file is the one it keeps.
  EXPECT_EQ(run.system.stamps["T:\\SETUP_1\\big.bin"], 5u);
  EXPECT_EQ(run.system.stamps["T:\\SETUP_1\\b.txt"], 4u);
  EXPECT_EQ(run.system.openNow, 0);
}

TEST(Extraction, AFileThatCannotBeClosedIsReportedAndStartsNothing) {
  // The first file is closed when the next begins, the last at the end.
  for (const char* failing : {"a.txt", "go.exe"}) {
    ResetWriteFailures();
    Extraction run;
    run.system.failsToClose = std::string("T:\\SETUP_1\\") + failing;
    run.system.files[run.request.packagePath] =
        MakePackage(FileBlock("|a.txt|0|", "x") + FileBlock("|go.exe*|0|", "MZ"), 2);
    const ExtractResult r = run.Go();
    EXPECT_TRUE(r.failed) << failing;
    EXPECT_EQ(r.launchEntry, "") << failing;
    ASSERT_EQ(run.system.errors.size(), 1u) << failing;
    EXPECT_EQ(run.system.errors[0].find(run.system.failsToClose + "<P><P>Unable to save Extracted File!"), 0u);
    EXPECT_EQ(run.system.openNow, 0);
  }
}

TEST(Extraction, SpanFilesOnDiskNeedNoPromptAndStepOncePerChange) {
  Extraction run;
  // A .001 name makes this the first of a spanned set; with no agent name no agent copy is made.
  run.request.packagePath = "P:\\setup.exe.001";
  run.request.agentFileName = "";
  run.system.files["P:\\setup.exe.001"] = MakePackage(FileBlock("|a.txt|0|", "part1-"), 2, kFlagContinues);
  PackageTrailer later;
  later.headerBlocks = 2;
  // Part 2 continues the set; part 3 uses a default trailer, which ends it.
  later.flags = kFlagContinues;
  later.fileCount = 2;
  run.system.files["P:\\setup.exe.002"] = Package("", FileBlock("|a.txt|0|", "part2"), later);
  run.system.files["P:\\setup.exe.003"] = Package("", FileBlock("|run.exe*|0|", "engine"), PackageTrailer());
  // The checksum field 0 of the later files is checked: give them theirs.
  for (const char* name : {"P:\\setup.exe.002", "P:\\setup.exe.003"}) {
    std::string& bytes = run.system.files[name];
    MemorySource source(bytes);
    const uint32_t sum = PackageChecksum(source, kTrailerSize);
    // The checksum sits 16 bytes into the trailer; it is overwritten in place with the sum
    // computed by PackageChecksum.
    bytes.replace(bytes.size() - kTrailerSize + 16, 4, U32(sum));
  }
  const ExtractResult r = run.Go();
  EXPECT_TRUE(r.checksumOk);
  // Every part is already on disk, so no prompt is shown, yet the autoplay cancel is still
  // registered.
  EXPECT_TRUE(run.system.prompts.empty());
  EXPECT_TRUE(run.system.autoPlay);
  EXPECT_EQ(run.Out("a.txt"), "part1-part2");
  EXPECT_EQ(run.Out("run.exe"), "engine");
  EXPECT_EQ(r.launchEntry, "run.exe*");
  // restart 0, restart 2, a.txt, span change, span change, run.exe
  EXPECT_EQ(run.progress.events,
            (std::vector<std::string>{"restart 0", "restart 2", "step", "step", "step", "step"}));
}

TEST(Extraction, AMissingSpanFileIsAskedForUntilItArrivesOrTheUserCancels) {
  struct Case {
    const char* name;
    std::deque<bool> answers;
    bool arrives;
    bool force;
    size_t prompts;
    bool launched;
  };
  // Each case gives the answers queued, whether part 2 appears during the first prompt, whether
  // the prompt is forced, the prompts expected, and whether a launch entry results.
  const Case cases[] = {
      {"arrives after the first OK", {true}, true, false, 1, true},
      {"cancel", {false}, false, false, 1, false},
      {"OK twice, then cancel", {true, true, false}, false, false, 3, false},
      {"forced prompt though the file is there", {true}, true, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extraction run;
    run.request.packagePath = "D:\\setup.pkg";
    run.request.forcePrompt = c.force;
    run.system.answers = c.answers;
    run.system.files["D:\\setup.pkg"] = MakePackage(FileBlock("|go.exe*|0|", "x"), 1, kFlagContinues);
    PackageTrailer last;
    last.headerBlocks = 2;
    const std::string second = Package("", FileBlock("|b.txt|0|", "y"), last);
    // With forcePrompt the part is present from the start, and the prompt is still shown once.
    if (c.force) run.system.files["D:\\setup.pkg.002"] = second;
    if (c.arrives && !c.force) run.system.arriveAfterPrompt[1] = {"D:\\setup.pkg.002", second};
    const ExtractResult r = run.Go();
    ASSERT_EQ(run.system.prompts.size(), c.prompts);
    EXPECT_EQ(run.system.prompts[0], "Attention: Please insert <B>DISK #2</B> and press OK to continue");
    // In every case the medium is ejected once, named by part 2's path.
    EXPECT_EQ(run.system.ejects, std::vector<std::string>{"D:\\setup.pkg.002"});
    EXPECT_EQ(r.launchEntry, c.launched ? "go.exe*" : "");
    // cancelled is true exactly when no launch entry results.
    EXPECT_EQ(r.cancelled, !c.launched);
    EXPECT_TRUE(run.system.errors.empty());
  }
}

TEST(Extraction, ChecksumAndMissingPackageStopWithChecksumFalse) {
  {
    Extraction run;
    // 777 does not match the computed sum, so nothing is extracted and a.exe reads back empty.
    run.system.files[run.request.packagePath] = MakePackage(FileBlock("|a.exe*|0|", "x"), 1, 0, "", 777);
    const ExtractResult r = run.Go();
    EXPECT_FALSE(r.checksumOk);
    EXPECT_EQ(r.launchEntry, "");
    EXPECT_EQ(run.Out("a.exe"), "");
  }
  {
    // No package file at all also reports checksumOk false.
    Extraction run;
    const ExtractResult r = run.Go();
    EXPECT_FALSE(r.checksumOk);
    EXPECT_EQ(r.launchEntry, "");
  }
  {  // 1234 on either side passes
    Extraction run;
    run.system.files[run.request.packagePath] = MakePackage(FileBlock("|a.exe*|0|", "x"), 1, 0, "", 1234);
    EXPECT_TRUE(run.Go().checksumOk);
  }
}

TEST(Extraction, HostilePackagesStopInOrderWithNothingWrittenOutside) {
  struct Case {
    const char* name;
    std::string blocks;
  };
  std::string past = FileBlock("|ok.txt|0|", "fine");
  // Blocks of one zstd run, used below to build broken runs; the loop's Extraction named run hides
  // this vector.
  const std::vector<std::string> run =
      ZstdRunBlocks({FilePayload("|r1.txt|0|", std::string(5000, 'r')), FilePayload("|r2.txt|0|", "rr")});
  const Case cases[] = {
      {"parent", FileBlock("|..\\evil.txt|0|", "x")},
      {"deep parent", FileBlock("|a\\..\\..\\evil.txt|0|", "x")},
      {"absolute", FileBlock("|\\Windows\\evil.txt|0|", "x")},
      {"drive", FileBlock("|C:\\evil.txt|0|", "x")},
      {"drive relative", FileBlock("|C:evil.txt|0|", "x")},
      {"device", FileBlock("|CON|0|", "x")},
      {"device with extension", FileBlock("|sub\\nul.txt|0|", "x")},
      {"superscript port", FileBlock("|COM\xB9|0|", "x")},
      {"superscript port with extension", FileBlock("|sub\\LPT\xB2.txt|0|", "x")},
      {"launch on a superscript port", FileBlock("|com\xB3.exe*|0|", "x")},
      {"launch outside", FileBlock("|..\\run.exe*|0|", "x")},
      {"length past the end", past + U32(5000) + "abc"},
      {"negative length past the end", past + U32(uint32_t(-6000)) + "abc"},
      {"absurd length", past + U32(0x7FFFFFFF) + "abc"},
      {"not zlib", past + HeaderBlock("this is not zlib data")},
      {"zlib cut short", past + HeaderBlock(Compress(FilePayload("|x.txt|0|", std::string(5000, 'q'))).substr(0, 40))},
      {"zstd cut short", past + HeaderBlock(ZstdFrame(FilePayload("|x.txt|0|", std::string(5000, 'q'))).substr(0, 12))},
      {"zstd window too large", past + HeaderBlock(RawZstdFrame(kMaxZstdWindowLog + 1, 9, FilePayload("|x|0|", "abc")))},
      {"zstd content size lies", past + HeaderBlock(RawZstdFrame(20, 8, FilePayload("|x|0|", "abc")))},
      {"zstd skippable frame", past + HeaderBlock(U32(0x184D2A50) + U32(4) + "abcd")},
      {"zstd run continued without its start", past + HeaderBlock(run[1])},
      {"zstd run block that states a false size", past + HeaderBlock(run[0].substr(0, 4) + U32(4000) + run[0].substr(8))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extraction run;
    run.system.files[run.request.packagePath] =
        MakePackage(FileBlock("|setup.exe*|0|", "engine") + c.blocks + std::string(80, 'T'), 3);
    const ExtractResult r = run.Go();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.launchEntry, "");
    ASSERT_EQ(run.system.errors.size(), 1u);
    // Nothing may land outside the destination, and no written path may contain "..".
    for (auto& f : run.system.files) {
      if (f.first == run.request.packagePath) continue;
      EXPECT_EQ(f.first.compare(0, 11, "T:\\SETUP_1\\"), 0) << f.first;
      EXPECT_EQ(f.first.find(".."), std::string::npos) << f.first;
    }
    // The stop message is the third trace from the end.
    EXPECT_NE(run.system.traces[run.system.traces.size() - 3].find("Extraction stopped"), std::string::npos);
  }
}

// A run whose last block is missing: the package ends inside the run's
// frame, so its last files may be cut short; nothing is started.
TEST(Extraction, APackageEndingInsideAZstdRunStartsNothing) {
  const std::vector<std::string> run = ZstdRunBlocks(
      {FilePayload("|setup.exe*|0|", "engine"), FilePayload("|a.txt|0|", "aaa"), FilePayload("|b.txt|0|", "bbb")});
  Extraction cut;
  // Two of the three run blocks, ending the package inside the run.
  cut.system.files[cut.request.packagePath] = MakePackage(HeaderBlock(run[0]) + HeaderBlock(run[1]), 2);
  const ExtractResult r = cut.Go();
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.launchEntry, "");
  ASSERT_EQ(cut.system.errors.size(), 1u);
  EXPECT_NE(cut.system.errors[0].find("zstd run of blocks is broken (the package ends inside a run)"),
            std::string::npos)
      << cut.system.errors[0];
  // The whole run extracts.
  Extraction whole;
  whole.system.files[whole.request.packagePath] =
      MakePackage(HeaderBlock(run[0]) + HeaderBlock(run[1]) + HeaderBlock(run[2]), 3);
  const ExtractResult ok = whole.Go();
  EXPECT_FALSE(ok.failed);
  EXPECT_EQ(ok.launchEntry, "setup.exe*");
  EXPECT_EQ(whole.system.errors.size(), 0u);
}

TEST(Extraction, AFailedWriteIsReportedOncePerProcessAndStartsNothing) {
  ResetWriteFailures();
  for (int call = 0; call < 2; ++call) {
    Extraction run;
    // The destination cannot be created, so every file write fails too.
    run.system.readOnlyDirs.insert("T:\\");
    run.system.files[run.request.packagePath] =
        MakePackage(FileBlock("|a.exe*|0|", std::string(300, 'a')) + FileBlock("|b.txt|0|", "b"), 2);
    const ExtractResult r = run.Go();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.launchEntry, "");
    // The directory box, then (first call only) the write box.
    ASSERT_GE(run.system.errors.size(), 1u);
    EXPECT_EQ(run.system.errors[0], "T:\\SETUP_1<P><P>Unable to create Directory!<P><P>Access is denied.");
    // Only the first call of the process shows the save box; the second call shows only the
    // directory box.
    if (call == 0) {
      ASSERT_EQ(run.system.errors.size(), 2u);
      EXPECT_EQ(run.system.errors[1],
                "T:\\SETUP_1\\a.exe<P><P>Unable to save Extracted File!<P><P>Access is denied.<P>  Data Size: <T>300 "
                "Bytes<P>  File Size:  <T>0 Bytes<P>  Bytes Free: <T>12345 Bytes");
    }
  }
}

TEST(Extraction, APackageThatShrinksWhileReadStopsWithoutStartingAnything) {
  Extraction run;
  const std::string big(200000, 'b');
  const std::string package =
      MakePackage(FileBlock("|setup.exe*|0|", "engine") + FileBlock("|big.bin|0|", big, false), 2);
  run.system.files[run.request.packagePath] = package;
  // Leaves the trailer and setup.exe readable; the cut falls inside big.bin's 200000-byte stored
  // block.
  run.system.readableBytes = int64_t(package.size()) - 100000;  // inside big.bin's block
  const ExtractResult r = run.Go();
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.launchEntry, "");
  ASSERT_EQ(run.system.errors.size(), 1u);
  EXPECT_NE(run.system.errors[0].find("read error"), std::string::npos) << run.system.errors[0];
  EXPECT_EQ(run.Out("big.bin"), "");  // the cut block is not written
}

TEST(Extraction, AFullDiskMidFileIsReportedWithTheSizesAndStartsNothing) {
  ResetWriteFailures();
  Extraction run;
  // The limit is per file: the 6-byte setup.exe and after.txt fit, and big.bin's 300000 bytes do
  // not.
  run.system.writableBytes = 1000;
  run.system.files[run.request.packagePath] =
      MakePackage(FileBlock("|setup.exe*|0|", "engine") + FileBlock("|big.bin|0|", std::string(300000, 'z')) +
                      FileBlock("|after.txt|0|", "still written"),
                  3);
  const ExtractResult r = run.Go();
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.launchEntry, "");
  EXPECT_EQ(run.Out("after.txt"), "still written");  // extraction goes on after the report
  ASSERT_EQ(run.system.errors.size(), 1u);
  EXPECT_EQ(run.system.errors[0],
            "T:\\SETUP_1\\big.bin<P><P>Unable to save Extracted File!<P><P>Access is denied.<P>  Data Size: <T>300000 "
            "Bytes<P>  File Size:  <T>0 Bytes<P>  Bytes Free: <T>12345 Bytes");
}

TEST(Extraction, AgentCopyIsTheImageAndHeadersWithAnAgentTrailer) {
  Extraction run;
  run.request.packagePath = "P:\\Setup.EXE";
  run.request.agentFileName = "folder\\Agent.exe";
  // A 512-byte executable image is the package prefix; the agent copy is taken from it.
  const std::string image = ExeImage(512);
  std::string package = MakePackage(FileBlock("|a.txt|0|", "x"), 1, 0, image, 1234);
  // The package-end marker of the image: the package's size.
  package.replace(252, 4, U32(uint32_t(package.size())));
  run.system.files["P:\\Setup.EXE"] = package;
  run.system.stamps["P:\\Setup.EXE"] = 0x5A8C6000;
  const ExtractResult r = run.Go();
  EXPECT_TRUE(r.checksumOk);
  const std::string copy = run.Out("Agent.exe");
  // End of the two header blocks: each is a 4-byte length plus its text, "|English|" (9 bytes) and
  // "|site|x.info|agent.exe|" (23 bytes).
  const size_t headerEnd = image.size() + 4 + 9 + 4 + 23;
  ASSERT_EQ(copy.size(), headerEnd + kTrailerSize);
  // In the copy the package-end marker is zeroed, while the header bytes after it match the
  // package.
  EXPECT_EQ(copy.substr(252, 4), std::string(4, '\0'));
  EXPECT_EQ(copy.substr(256, headerEnd - 256), package.substr(256, headerEnd - 256));
  const PackageTrailer t = TrailerFromBytes(copy.substr(headerEnd));
  EXPECT_EQ(t.agent, 1);
  // The copy's last 4 bytes hold kTrailerSize.
  EXPECT_EQ(copy.substr(copy.size() - 4), U32(kTrailerSize));
  EXPECT_EQ(t.fileCount, 1u);
  // The agent copy takes the package's own stamp.
  EXPECT_EQ(run.system.stamps["T:\\SETUP_1\\Agent.exe"], uint32_t(0x5A8C6000));
  // The trace line is prefixed with ProcessId, "42" here.
  EXPECT_EQ(run.system.traces[run.system.traces.size() - 3], "42 New AU-Agent: T:\\SETUP_1\\Agent.exe");
}

TEST(Extraction, AgentCopyUnderADeviceNameIsRefusedWithNothingWritten) {
  for (const char* agent : {"folder\\COM\xB9", "LPT\xB3.exe", "nul.exe"}) {
    SCOPED_TRACE(agent);
    Extraction run;
    run.request.packagePath = "P:\\Setup.EXE";
    run.request.agentFileName = agent;
    std::string package = MakePackage(FileBlock("|a.txt|0|", "x"), 1, 0, ExeImage(512), 1234);
    package.replace(252, 4, U32(uint32_t(package.size())));
    run.system.files["P:\\Setup.EXE"] = package;
    run.Go();
    ASSERT_EQ(run.system.errors.size(), 1u);
    EXPECT_NE(run.system.errors[0].find("Unsafe agent file name: device name"), std::string::npos);
    // Only the package and the ordinary a.txt may exist: the agent copy is never written.
    for (auto& f : run.system.files) EXPECT_TRUE(f.first == "P:\\Setup.EXE" || f.first == "T:\\SETUP_1\\a.txt") << f.first;
  }
}

TEST(Extraction, NamesAndTexts) {
  EXPECT_EQ(SpanBaseName("D:\\s.exe.001"), "D:\\s.exe");
  // Only exactly three digits after the last dot count as a span number.
  EXPECT_EQ(SpanBaseName("D:\\s.exe.001x"), "D:\\s.exe.001x");
  EXPECT_EQ(SpanBaseName("D:\\s.EXE.001"), "D:\\s.EXE");
  EXPECT_EQ(SpanFileName("D:\\s.exe", 2), "D:\\s.exe.002");
  // Numbers are padded to three digits; 1000 keeps all four.
  EXPECT_EQ(SpanFileName("D:\\s.exe", 10), "D:\\s.exe.010");
  EXPECT_EQ(SpanFileName("D:\\s.exe", 1000), "D:\\s.exe.1000");
  EXPECT_EQ(DiskPromptText("<DISK_NUM> and <DISK_NUM>", 3), "3 and 3");
  struct AgentCase {
    const char* path;
    bool wanted;
  };
  // Wanted for a .exe, or for the first part of a spanned .exe, in any case.
  for (const AgentCase& c : {AgentCase{"a.exe", true}, AgentCase{"A.EXE.001", true}, AgentCase{"a.exe.002", false},
                             AgentCase{"a.pkg", false}, AgentCase{"a.exe.001x", false}}) {
    EXPECT_EQ(AgentCopyWanted(c.path), c.wanted) << c.path;
  }
  // 100 bytes with a default trailer give no agent copy.
  EXPECT_EQ(AgentCopyBytes(std::string(100, 'x'), PackageTrailer()), "");
}
