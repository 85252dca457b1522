// Round trips through the packager and the package reader, hostile
// packages against extract and verify, and the command line.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Delta.h"
#include "DetachedSignature.h"
#include "FsUtil.h"
#include "KeyFiles.h"
#include "PackTool.h"
#include "Signing.h"
#include "autoupdate/ReleaseCheck.h"
#include "foundation/Calendar.h"
#include "foundation/IniText.h"
#include "foundation/Scramble.h"
#include "foundation/Text.h"
#include "package/LanguageTexts.h"
#include "package/PackageDescriptor.h"
#include "package/PatchApply.h"
#include "package/tests/PackageTestBytes.h"

namespace fs = std::filesystem;
using namespace pack;

// Declares or assigns lhs from a step that must succeed; the test stops
// with the step's detail otherwise.
#define PACK_JOIN_(a, b) a##b
// The two-level join lets __LINE__ expand before it is pasted, so each use gets its own variable,
// such as stepResult_174. Pasting directly would name every one stepResult___LINE__, and a second
// use in the same scope would not compile.
#define PACK_JOIN(a, b) PACK_JOIN_(a, b)
// On failure ASSERT_TRUE returns from the enclosing function, so TakeValue runs only after a
// successful step. As with every gtest ASSERT, this works only in functions returning void. The
// lhs may declare a new variable or assign an existing one, as the reuse of result in the
// descriptor test shows.
#define ASSERT_OK_AND_ASSIGN(lhs, expression) ASSERT_OK_AND_ASSIGN_(PACK_JOIN(stepResult_, __LINE__), lhs, expression)
// The three statements are not wrapped in a block, so a declared lhs stays in scope after the
// macro. For the same reason the macro cannot stand as the unbraced body of an if or a loop.
#define ASSERT_OK_AND_ASSIGN_(step, lhs, expression) \
  auto step = (expression);                          \
  ASSERT_TRUE(step.Ok()) << step.Detail();           \
  lhs = step.TakeValue()

// The detail of a step that must fail; "(it succeeded)" when it did not.
template <typename T>
std::string FailureOf(const Result<T>& result) {
  // Relies on Result converting to bool. A success yields a fixed text, so a caller that searches
  // it for an expected error fragment fails and shows that the step unexpectedly worked.
  return result ? "(it succeeded)" : result.Detail();
}

namespace {

// The name is appended straight to TempDir, which is why the init test can rebuild the same path
// by hand.
std::string Scratch(const std::string& name) {
  const std::string dir = testing::TempDir() + "brelok_pack_" + name;
  // Any earlier contents are removed first. A test that calls Scratch twice with one name, as the
  // hostile loop does for each case, therefore starts each time from an empty folder.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Parent folders are made first because tree names such as bin/data/text.txt need them.
void Put(const std::string& path, const std::string& bytes, time_t mtime = 0) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(WriteWholeFile(path, bytes)) << path;
  // An mtime of 0 keeps the time the write left. Otherwise access and modification times are both
  // set to it, and the extraction checks later compare against that value.
  if (mtime) {
    struct utimbuf t = {mtime, mtime};
    utime(path.c_str(), &t);
  }
}

// The read's own result is not checked. Callers compare the returned bytes, and the reference test
// asserts a non-empty result separately before it compares.
std::string Get(const std::string& path) {
  std::string bytes;
  ReadWholeFile(path, bytes);
  return bytes;
}

time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // A value of -1 lets mktime work out daylight saving itself, so the result is the given
  // wall-clock time in the local zone. The command-line test expects list to print that same local
  // time back.
  t.tm_isdst = -1;
  return mktime(&t);
}

// A fixed seed makes the bytes repeatable, so tests regenerate expected contents from the size and
// seed instead of keeping copies. Such data does not compress, which is what pushes the packager
// into storing blocks.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Each byte is the low eight bits of one 32-bit draw.
  for (char& c : s) c = char(gen());
  return s;
}

// Callers pass blocks of at least four bytes.
uint32_t U32Of(const std::string& bytes) {
  uint32_t value = 0;
  // Reads the first four bytes little-endian, with byte 3 the most significant: bytes 01 02 03 04
  // give 0x04030201.
  for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[size_t(i)]);
  return value;
}

std::string TextBytes(size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size()) + " of a very compressible text file\r\n";
  // The loop overshoots to a whole line; the cut returns exactly n bytes.
  return s.substr(0, n);
}

const char kSettings[] =
    "; a settings file as a release would write it\n"
    "[package]\n"
    "update-site = http://updates.example/tool\n"
    "info-file = http://updates.example/tool/Tool.Update.info\n"
    "agent-file = X_Tool.exe\n"
    "token = tool-token-1\n"
    "background = 0\n"
    "[download]\n"
    "folder = http://dl.example/files\n"
    "file = ToolSetup.exe\n"
    "no-local-copy = 1\n"
    "token = download-token\n"
    "size = 123456\n"
    "[trailer]\n"
    "extract-notice = 1\n"
    "activity-bar = 1\n"
    "make-agent-copy = 1\n"
    "[launch]\n"
    "file = bin\\setup.exe\n"
    "arguments = \"/S /v\"\n"
    "[language English]\n"
    "s0 = Tool Setup\n"
    "s2 =\n"
    "BtnText = |&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|\n"
    "[language French]\n"
    "s0 = Installation\n";

struct Tree {
  std::string root;
  // Names are in the package's backslash form; MakeTree turns them into slashes only to write the
  // files on disk.
  std::vector<std::pair<std::string, std::string>> files;  // name, contents
  // One modification time shared by every file. It is set when the files are written and checked
  // after extraction.
  time_t mtime;
};

// Builds a tree of five files, one for each case the packager must handle: random data that stays
// stored, a large compressible text, an empty file, a five-byte file, and more random data in a
// subfolder. Their sizes feed the cluster arithmetic in the descriptor test.
Tree MakeTree(const std::string& name) {
  Tree t;
  t.root = Scratch(name) + "/in";
  t.mtime = LocalTime(2021, 6, 15, 10, 20, 30);
  t.files = {{"bin\\setup.exe", RandomBytes(30000, 1)},
             {"bin\\data\\text.txt", TextBytes(120000)},
             {"empty.dat", ""},
             {"readme.txt", "hello"},
             {"z\\random.bin", RandomBytes(70000, 2)}};
  for (const auto& f : t.files) {
    std::string rel = f.first;
    // Only the on-disk path is converted; t.files keeps the package names for later comparisons.
    for (char& c : rel)
      if (c == '\\') c = '/';
    Put(t.root + "/" + rel, f.second, t.mtime);
  }
  return t;
}

// A different seed changes how tokens are stored, not their decoded value, as the descriptor test
// shows with seeds 5 and 6.
PackSettings Settings(uint64_t seed = 5) {
  Result<PackSettings> parsed = ParseSettings(kSettings, seed);
  // EXPECT rather than ASSERT, because the function returns a value. On a parse failure the test
  // carries on with default settings and fails later.
  EXPECT_TRUE(parsed) << parsed.Detail();
  return parsed ? parsed.TakeValue() : PackSettings();
}

// The image serves as the stub program. The stub case checks that the data starts right after it,
// at 2048 for a 2048-byte image.
std::string FakeStub(size_t size) { return pkgtest::ExeImage(size); }

// Extracts and compares every file of the tree, with its time stamp.
void ExpectExtractsIdentically(const std::string& package, const Tree& tree, const std::string& dest) {
  // The launch entry expected below comes from kSettings, so every tree checked this way must have
  // been built from those settings.
  ExtractOptions options;
  options.destination = dest;
  ASSERT_OK_AND_ASSIGN(const ExtractResult result, ExtractPackage(package, options));
  EXPECT_EQ(result.written.size(), tree.files.size());
  EXPECT_EQ(result.launchEntry, "bin\\setup.exe*/S /v");
  for (const auto& f : tree.files) {
    const std::string path = JoinPackageName(dest, f.first);
    EXPECT_EQ(Get(path), f.second) << f.first;
    // StatPath reports seconds, compared with the time MakeTree set, so restored time stamps are
    // checked as well as contents.
    EXPECT_EQ(StatPath(path).mtime, int64_t(tree.mtime)) << f.first;
  }
  size_t count = 0;
  // Only regular files are counted, so the folders created for bin\data do not matter. Equality
  // with the tree's count shows that nothing extra was written.
  for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it)
    count += it->is_regular_file();
  EXPECT_EQ(count, tree.files.size());
}

}  // namespace

TEST(PackRoundTrip, DescriptorSeesEverySetting) {
  const Tree tree = MakeTree("descriptor");
  ASSERT_OK_AND_ASSIGN(std::vector<InputFile> files, FilesFromFolder(tree.root));
  BuildOptions options;
  options.output = Scratch("descriptor_out") + "/setup.pkg";
  ASSERT_OK_AND_ASSIGN(BuildResult result, BuildPackage(Settings(), files, options));
  // No span size is given, so the package is one file.
  ASSERT_EQ(result.files.size(), 1u);

  // The language choice lives outside any descriptor and is reset by a free function. It is reset
  // before reading and again after, so this test neither inherits a choice nor leaves one behind.
  ResetLanguageChoice();
  const PackageDescriptor info(options.output);
  ASSERT_TRUE(info.Trailer().MagicOk());
  EXPECT_EQ(info.Trailer().headerBlocks, 3);
  EXPECT_EQ(info.Trailer().fileCount, 5u);
  EXPECT_EQ(info.Trailer().checksum, kChecksumNotChecked);  // over 51200 bytes
  EXPECT_EQ(info.UpdateSite(), "http://updates.example/tool");
  EXPECT_EQ(info.InfoFileName(), "Tool.Update.info");
  // No kSettings key gives this value; it is pinned here as the descriptor reports it.
  EXPECT_EQ(info.OriginalFileName(), "Tool.original");
  EXPECT_EQ(info.AgentFileName(), "X_Tool.exe");
  EXPECT_EQ(info.PackageToken(TokenForm::Decoded), "tool-token-1");
  EXPECT_FALSE(info.BackgroundSetup());
  EXPECT_EQ(info.DownloadFolder(), "http://dl.example/files");
  EXPECT_EQ(info.DownloadFileName(), "ToolSetup.exe");
  EXPECT_TRUE(info.NoLocalCopy());
  EXPECT_EQ(info.DownloadToken(TokenForm::Decoded), "download-token");
  EXPECT_EQ(info.DownloadSize(), "123456");
  EXPECT_TRUE(info.ShowExtractNotice());
  EXPECT_TRUE(info.ShowActivityBar());
  // relaunch is absent from [trailer] and the package is a single file, so neither flag is set.
  EXPECT_FALSE(info.NeedsRelaunch());
  EXPECT_FALSE(info.ContinuesOnNextDisk());
  EXPECT_TRUE(info.MakeAgentCopy());
  EXPECT_FALSE(info.IsAgent());
  EXPECT_EQ(info.LangString("s0", "d"), "Tool Setup");
  EXPECT_EQ(info.LangString("s2", "d"), "");
  EXPECT_EQ(info.LangString("BtnText", "d"), "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|");
  ResetLanguageChoice();
  // Space: 30000 -> 32768 at 4096 (30720 at 512), 120000 -> 122880, 0, 5 -> 4096, 70000 -> 73728.
  EXPECT_EQ(info.SpaceNeededForCluster(4096), 32768.0 + 122880 + 0 + 4096 + 73728);
  // A cluster size of 0 is measured as 4096.
  EXPECT_EQ(info.SpaceNeededForCluster(0), info.SpaceNeededForCluster(4096));
  // At 512 bytes: 30000 needs 59 clusters (30208), 120000 needs 235 (120320), 5 needs one (512)
  // and 70000 needs 137 (70144).
  EXPECT_EQ(info.SpaceNeededForCluster(512), 30208.0 + 120320 + 512 + 70144);
  // At 65536 bytes: 30000 and 5 take one cluster each (65536), while 120000 and 70000 take two
  // each (131072).
  EXPECT_EQ(info.SpaceNeededForCluster(65536), 65536.0 + 131072 + 0 + 65536 + 131072);

  // Another build of the same settings stores the token differently.
  const std::string again = Scratch("descriptor_again") + "/setup.pkg";
  // From here on options.output names the seed-6 build. The extraction and verification at the end
  // of this test therefore run on that package.
  options.output = again;
  ASSERT_OK_AND_ASSIGN(result, BuildPackage(Settings(6), files, options));
  const PackageDescriptor other(again);
  // Same decoded token, different stored bytes; SameToken and SameDownloadToken still match the
  // two builds.
  EXPECT_NE(other.PackageToken(TokenForm::Stored), info.PackageToken(TokenForm::Stored));
  EXPECT_TRUE(info.SameToken(again, 2));
  EXPECT_TRUE(info.SameDownloadToken(other));

  ExpectExtractsIdentically(options.output, tree, Scratch("descriptor_x"));
  std::string report;
  std::vector<std::string> problems;
  EXPECT_TRUE(VerifyPackage(options.output, report, problems)) << (problems.empty() ? "" : problems[0]);
}

TEST(PackRoundTrip, SingleSpannedAndStubForms) {
  const Tree tree = MakeTree("forms");
  ASSERT_OK_AND_ASSIGN(std::vector<InputFile> files, FilesFromFolder(tree.root));
  const std::string stub = Scratch("forms_stub") + "/Stub.exe";
  Put(stub, FakeStub(2048));
  // A wantFiles of 0 stands for a span set, checked as more than two files. The span sizes are
  // small enough that the 250 KB tree cannot fit in one file.
  const struct {
    const char* what;
    std::string stub;
    int64_t span;
    int level;
    int64_t block;
    size_t wantFiles;  // 0: more than one
  } cases[] = {
      {"plain file", "", 0, 6, 16 << 20, 1},
      {"stub", stub, 0, 6, 16 << 20, 1},
      {"stored blocks", "", 0, 0, 16 << 20, 1},
      {"small blocks", "", 0, 6, 4096, 1},
      {"plain spans", "", 40000, 6, 16 << 20, 0},
      {"stub spans", stub, 30000, 6, 16 << 20, 0},
      {"stored spans", stub, 50000, 0, 8192, 0},
  };
  int n = 0;
  // Every case runs with both codecs, fourteen builds in all; n gives each build its own folder.
  for (const PackCodec codec : {PackCodec::kZstd, PackCodec::kDeflate})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (codec == PackCodec::kZstd ? " (zstd)" : " (deflate)"));
    const std::string dir = Scratch("forms_" + std::to_string(n++));
    BuildOptions options;
    options.codec = codec;
    // Stubbed outputs are named as programs; plain ones get no extension, and the first file of a
    // plain span set gets the .001 suffix.
    options.output = dir + (c.stub.empty() ? "/package" : "/setup.exe");
    options.stubPath = c.stub;
    options.spanSize = c.span;
    options.level = c.level;
    options.blockSize = c.block;
    ASSERT_OK_AND_ASSIGN(BuildResult result, BuildPackage(Settings(), files, options));
    // Every compressed block is of the codec asked for.
    for (const std::string& f : result.files) {
      std::unique_ptr<PackageSource> source = OpenPackageFile(f);
      const PackageTrailer t = ReadTrailer(*source);
      BlockWalker walker(*source, t.dataStart, PackageEnd(*source));
      Block block;
      // Only the first file starts with header blocks, so later span files are checked from their
      // first block. Stored blocks are skipped because either codec writes them.
      for (int index = 0; walker.Next(block) == BlockStatus::kOk; ++index) {
        if (f == result.files[0] && index < t.headerBlocks) continue;
        const BlockCodec kind = CodecOf(block.bytes, block.compressed);
        if (kind != BlockCodec::kStored)
          EXPECT_EQ(kind, codec == PackCodec::kZstd ? BlockCodec::kZstd : BlockCodec::kZlib) << f << " " << index;
      }
    }
    if (c.wantFiles) {
      EXPECT_EQ(result.files.size(), c.wantFiles);
    } else {
      EXPECT_GT(result.files.size(), 2u);
    }
    if (c.level == 0) {
      EXPECT_EQ(result.compressedBlocks, 0);
    } else {
      EXPECT_GT(result.compressedBlocks, 0);
    }
    // Random data and the tiny file do not shrink and are stored, except in
    // a zstd run (one file, compressed), which takes every piece under 1 MB.
    const bool run = codec == PackCodec::kZstd && c.level > 0 && c.span == 0;
    if (run) {
      EXPECT_EQ(result.storedBlocks, 0);
    } else {
      EXPECT_GT(result.storedBlocks, 0);
    }
    for (size_t i = 0; i < result.files.size(); ++i) {
      const std::string& f = result.files[i];
      // SpanPath of the first file with 1 gives that file back, so the names form one numbered
      // sequence.
      EXPECT_EQ(f, SpanPath(result.files[0], int(i + 1)));
      if (c.span) {
        EXPECT_LE(StatPath(f).size, c.span) << f;
      }
      const PackageTrailer t = ReadTrailer(f);
      EXPECT_TRUE(t.MagicOk());
      // Every span file except the last carries the continues flag.
      EXPECT_EQ(bool(t.flags & kFlagContinues), i + 1 < result.files.size()) << f;
      EXPECT_EQ(t.fileCount, 5u);
      // Small span files carry a real checksum that the reader accepts.
      if (StatPath(f).size <= kChecksumSizeLimit) {
        EXPECT_NE(t.checksum, kChecksumNotChecked) << f;
        EXPECT_EQ(PackageChecksum(f, t.length), t.checksum) << f;
      }
    }
    if (c.span && c.stub.empty()) {
      // Unstubbed span sets number their first file .001, the form the command-line test lists.
      EXPECT_TRUE(EndsWith(".001", result.files[0], Case::Sensitive));
    }
    if (!c.stub.empty()) {
      std::unique_ptr<PackageSource> s = OpenPackageFile(result.files[0]);
      EXPECT_TRUE(IsExeImage(*s));
      // The package ends where the file ends, with nothing after the trailer. Its first 248 bytes
      // are the stub's own, and the data starts right after the 2048-byte stub.
      EXPECT_EQ(ReadPackageEnd(*s), StatPath(result.files[0]).size);
      EXPECT_EQ(Get(result.files[0]).substr(0, 248), Get(stub).substr(0, 248));
      EXPECT_EQ(ReadTrailer(result.files[0]).dataStart, 2048u);
    }
    // Extraction starts from the first file and must follow the whole set.
    ExpectExtractsIdentically(result.files[0], tree, dir + "/x");
    std::string report;
    std::vector<std::string> problems;
    EXPECT_TRUE(VerifyPackage(result.files[0], report, problems)) << (problems.empty() ? "" : problems[0]);
  }
}

TEST(PackRoundTrip, ThreadsDoNotChangeThePackage) {
  const Tree tree = MakeTree("threads");
  ASSERT_OK_AND_ASSIGN(std::vector<InputFile> files, FilesFromFolder(tree.root));
  // Pieces of 4096 bytes, a batch of many, spans that split them.
  for (int64_t span : {int64_t(0), int64_t(25000)}) {
    std::vector<std::string> outputs[2];
    for (int threads : {1, 4}) {
      BuildOptions options;
      // Each thread count and span size gets its own folder, so the two builds cannot share files.
      options.output = Scratch("threads_" + std::to_string(threads) + "_" + std::to_string(span)) + "/p.pkg";
      options.blockSize = 4096;
      options.threads = threads;
      options.spanSize = span;
      ASSERT_OK_AND_ASSIGN(BuildResult result, BuildPackage(Settings(), files, options));
      // outputs[0] collects the single-thread build and outputs[1] the four-thread one.
      for (const std::string& f : result.files) outputs[threads == 4].push_back(Get(f));
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size()) << span;
    // EXPECT_TRUE on == keeps a mismatch from printing whole packages.
    for (size_t i = 0; i < outputs[0].size(); ++i) EXPECT_TRUE(outputs[0][i] == outputs[1][i]) << span << " " << i;
  }
}

TEST(PackRoundTrip, FileOfExactlyTwoBlocks) {
  const std::string dir = Scratch("exact");
  // 8192 random bytes make exactly two 4096-byte pieces, so no third, empty piece may appear.
  Put(dir + "/in/two.bin", RandomBytes(8192, 3));
  Put(dir + "/in/empty.bin", "");
  ASSERT_OK_AND_ASSIGN(std::vector<InputFile> files, FilesFromFolder(dir + "/in"));
  for (int threads : {1, 2}) {
    BuildOptions options;
    options.output = dir + "/p" + std::to_string(threads) + ".pkg";
    options.blockSize = 4096;
    options.threads = threads;
    // Default settings: no launch file and no texts.
    ASSERT_OK_AND_ASSIGN(BuildResult result, BuildPackage(PackSettings(), files, options));
    EXPECT_EQ(result.storedBlocks + result.compressedBlocks, 3);  // two pieces, and one for the empty file
    ExtractOptions x;
    x.destination = dir + "/x" + std::to_string(threads);
    ASSERT_OK_AND_ASSIGN(ExtractResult r, ExtractPackage(options.output, x));
    EXPECT_EQ(Get(x.destination + "/two.bin"), RandomBytes(8192, 3));
    EXPECT_TRUE(StatPath(x.destination + "/empty.bin").exists);
  }
}

TEST(PackRoundTrip, SignatureAppendedAfterPackaging) {
  const Tree tree = MakeTree("signed");
  ASSERT_OK_AND_ASSIGN(std::vector<InputFile> files, FilesFromFolder(tree.root));
  const std::string dir = Scratch("signed_out");
  Put(dir + "/Stub.exe", FakeStub(4096));
  BuildOptions options;
  options.output = dir + "/setup.exe";
  options.stubPath = dir + "/Stub.exe";
  ASSERT_OK_AND_ASSIGN(BuildResult result, BuildPackage(Settings(), files, options));
  // The size before the tail is appended, which PackageEnd must still find.
  const int64_t packaged = StatPath(options.output).size;
  // A signature-like tail whose last word would read as a trailer length.
  Put(options.output, Get(options.output) + RandomBytes(5000, 9) + pkgtest::U32(74));
  const PackageDescriptor info(options.output);
  EXPECT_EQ(info.PackageToken(TokenForm::Decoded), "tool-token-1");
  EXPECT_EQ(info.Trailer().fileCount, 5u);
  std::unique_ptr<PackageSource> s = OpenPackageFile(options.output);
  // The reader finds the package's end inside the longer file. The descriptor, the extraction and
  // the verification above and below all read past that tail.
  EXPECT_EQ(PackageEnd(*s), packaged);
  ExpectExtractsIdentically(options.output, tree, dir + "/x");
  std::string report;
  std::vector<std::string> problems;
  EXPECT_TRUE(VerifyPackage(options.output, report, problems)) << (problems.empty() ? "" : problems[0]);
}

TEST(PackBuild, RefusedInputs) {
  const std::string dir = Scratch("refused");
  Put(dir + "/a.txt", "a");
  Put(dir + "/b.txt", "b");
  Put(dir + "/notexe.bin", std::string(600, 'x'));
  // The marked copy differs from a plain stub only at offset 252, and its case expects a complaint
  // about a marker.
  std::string marked = FakeStub(600);
  marked[252] = 1;
  Put(dir + "/marked.exe", marked);
  Put(dir + "/Stub.exe", FakeStub(3000));
  // Names collide without regard to case, so A.TXT and a.txt count as one name given twice. The
  // last case leaves 100 bytes of span past a 3000-byte stub.
  const struct {
    const char* what;
    std::vector<InputFile> files;
    std::string launch, stub;
    int64_t span;
    const char* want;
  } cases[] = {
      {"duplicate name", {{dir + "/a.txt", "A.TXT"}, {dir + "/b.txt", "a.txt"}}, "", "", 0, "twice"},
      {"parent name", {{dir + "/a.txt", "..\\a.txt"}}, "", "", 0, "\"..\""},
      {"absolute name", {{dir + "/a.txt", "\\a.txt"}}, "", "", 0, "absolute"},
      {"drive name", {{dir + "/a.txt", "C:a.txt"}}, "", "", 0, "drive"},
      {"device name", {{dir + "/a.txt", "nul.txt"}}, "", "", 0, "device"},
      {"missing launch file", {{dir + "/a.txt", "a.txt"}}, "setup.exe", "", 0, "not among"},
      {"missing source", {{dir + "/none", "a.txt"}}, "", "", 0, "cannot read"},
      {"stub without PE", {{dir + "/a.txt", "a.txt"}}, "", dir + "/notexe.bin", 0, "PE"},
      {"stub with a marker", {{dir + "/a.txt", "a.txt"}}, "", dir + "/marked.exe", 0, "marker"},
      {"span smaller than the stub", {{dir + "/a.txt", "a.txt"}}, "", dir + "/Stub.exe", 3100, "too small"},
  };
  // Each case starts from empty settings apart from its launch file, so the failure can only come
  // from the case's own input. Every case writes the same output path.
  for (const auto& c : cases) {
    PackSettings s;
    s.launchFile = c.launch;
    BuildOptions options;
    options.output = dir + "/out.pkg";
    options.stubPath = c.stub;
    options.spanSize = c.span;
    const std::string error = FailureOf(BuildPackage(s, c.files, options));
    EXPECT_NE(error.find(c.want), std::string::npos) << c.what << ": " << error;
  }
}

TEST(PackSettingsFile, Errors) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"[package]\nunknown = 1\n", "unknown key"},
      {"[nonsense]\n", "unknown section"},
      {"key = 1\n", "outside a section"},
      {"[package]\nbackground = maybe\n", "expected 1 or 0"},
      {"[package]\nupdate-site = a|b\n", "\"|\""},
      {"[language ]\n", "needs a name"},
      {"[package\n", "without \"]\""},
      {"[trailer]\njust text\n", "key = value"},
  };
  for (const auto& c : cases) {
    // Each text must fail, with its fragment somewhere in the message.
    const std::string error = FailureOf(ParseSettings(c.text, 1));
    EXPECT_NE(error.find(c.want), std::string::npos) << c.text << ": " << error;
  }
  // agent-log=yes counts as set here, and extract-notice=0 leaves that flag clear, so only two
  // flags remain.
  ASSERT_OK_AND_ASSIGN(const PackSettings s, ParseSettings("[trailer]\nrelaunch=1\nagent-log=yes\nextract-notice=0\n", 1));
  EXPECT_EQ(s.flags, kFlagRelaunch | kFlagAgentLog);
  // With nothing under [package], the settings block still holds its separators and a 0 field. The
  // missing [download] and language sections give empty blocks.
  EXPECT_EQ(SettingsBlockOf(s), "|||||0|");
  EXPECT_EQ(DownloadBlockOf(s), "");
  EXPECT_EQ(LanguageBlockOf(s), "");
}

TEST(PackSettingsParse, SuccessRuleSetsTheExitCodeFlag) {
  const struct {
    const char* text;
    bool ok;
    uint8_t flags;
  } cases[] = {
      {"[trailer]\nsuccess = exit-code\n", true, kFlagExitCodeSuccess},
      {"[trailer]\nsuccess = Exit-Code\nagent-log = 1\n", true, kFlagExitCodeSuccess | kFlagAgentLog},
      {"[trailer]\nsuccess = exit-code\nsuccess = atom\n", true, 0},
      {"[trailer]\nsuccess = atom\n", true, 0},
      {"[trailer]\nsuccess = 1\n", false, 0},
  };
  // Values match without regard to case, and a later success key replaces an earlier one. Anything
  // other than atom or exit-code is refused with that wording.
  for (const auto& c : cases) {
    const Result<PackSettings> s = ParseSettings(c.text, 1);
    EXPECT_EQ(s.Ok(), c.ok) << c.text << FailureOf(s);
    if (c.ok && s) EXPECT_EQ(s.Value().flags, c.flags) << c.text;
    else if (!c.ok) EXPECT_NE(FailureOf(s).find("expected atom or exit-code"), std::string::npos) << FailureOf(s);
  }
}

TEST(PackBuild, ListFile) {
  const std::string dir = Scratch("listfile");
  Put(dir + "/src/one.txt", "one");
  Put(dir + "/src/two.txt", "two");
  // Comment lines and blank lines are skipped. An entry without => is stored under its file name
  // alone; one with => is stored under the given name in backslash form.
  Put(dir + "/files.lst", "# comment\nsrc/one.txt\n\nsrc/two.txt => docs/second.txt\n");
  // Entries resolve against the list's folder; the test never changes into dir.
  ASSERT_OK_AND_ASSIGN(std::vector<InputFile> files, FilesFromList(dir + "/files.lst"));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "one.txt");
  EXPECT_EQ(files[1].name, "docs\\second.txt");
  Put(dir + "/bad.lst", "src/none.txt\n");
  // An entry that cannot be read is reported with its line number.
  EXPECT_NE(FailureOf(FilesFromList(dir + "/bad.lst")).find("line 1"), std::string::npos);
}

namespace {

// A package written block by block, for inputs the packager refuses to make.
std::string HostilePackage(const std::string& blocks) {
  // One file and an unchecked checksum keep the trailer from rejecting the package before its
  // blocks are read. The blocks under test follow two minimal header blocks and no stub.
  PackageTrailer t;
  t.fileCount = 1;
  t.checksum = kChecksumNotChecked;
  return pkgtest::Package("", pkgtest::HeaderBlock("") + pkgtest::HeaderBlock("|||||") + blocks, t);
}

}  // namespace

TEST(PackExtract, HostilePackagesAreRefusedAndWriteNothingOutside) {
  using namespace pkgtest;
  // A valid file block placed before broken ones, so failures arise after something has already
  // been read.
  const std::string good = CompressedBlock(FilePayload("|ok.txt|0|", "fine"));
  // 80 MiB of zeros, compressed small, for the size-limit check below.
  const std::string bomb = Compress(FilePayload("|bomb.bin|0|", std::string(size_t(80) << 20, '\0')));
  const struct {
    const char* what;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"parent path", HostilePackage(CompressedBlock(FilePayload("|..\\evil.txt|0|", "x"))), "\"..\""},
      {"deep parent path", HostilePackage(StoredBlock(FilePayload("|a/../../evil.txt|0|", "x"))), "\"..\""},
      {"absolute path", HostilePackage(StoredBlock(FilePayload("|/tmp/evil.txt|0|", "x"))), "absolute"},
      {"drive letter", HostilePackage(StoredBlock(FilePayload("|C:\\evil.txt|0|", "x"))), "drive"},
      {"device name", HostilePackage(StoredBlock(FilePayload("|con.txt|0|", "x"))), "device"},
      {"not zlib", HostilePackage(good + U32(20) + std::string(20, 'j')), "does not inflate"},
      {"length past the end", HostilePackage(good + U32(1u << 20) + std::string(100, 'j')), "past the package end"},
      {"absurd length", HostilePackage(U32(0x80000000u) + std::string(100, 'j')), "too large"},
      {"wrong magic", std::string(300, 'x') + U32(74), "no package trailer"},
      {"trailer length 0", std::string(300, 'x') + U32(0), "no package trailer"},
      {"trailer length above the size", std::string(300, 'x') + U32(100000), "no package trailer"},
      {"truncated", HostilePackage(good).substr(0, 40), "no package trailer"},
  };
  for (const auto& c : cases) {
    // The folder is recreated for each case, so the evil.txt checks cannot see another case's
    // leftovers.
    const std::string dir = Scratch("hostile");
    Put(dir + "/p.pkg", c.bytes);
    ExtractOptions options;
    // Two levels deep: one ".." from dest/inner lands in dest, and a second lands in the scratch
    // folder, the two places checked below.
    options.destination = dir + "/dest/inner";
    const std::string error = FailureOf(ExtractPackage(dir + "/p.pkg", options));
    EXPECT_NE(error.find(c.want), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(fs::exists(dir + "/dest/evil.txt")) << c.what;
    EXPECT_FALSE(fs::exists(dir + "/evil.txt")) << c.what;
    std::string report;
    std::vector<std::string> problems;
    // Verification must refuse every case, as extraction does.
    EXPECT_FALSE(VerifyPackage(dir + "/p.pkg", report, problems)) << c.what;
  }
  // A block that inflates to more than the caller allows.
  const std::string dir = Scratch("bomb");
  // Unlike the other blocks, this one gets its length word by hand in front of the compressed
  // bytes.
  Put(dir + "/p.pkg", HostilePackage(U32(uint32_t(bomb.size())) + bomb));
  ExtractOptions options;
  options.destination = dir + "/dest";
  // A 10 MiB limit against the 80 MiB the block would inflate to.
  options.maxBytes = 10 << 20;
  const std::string error = FailureOf(ExtractPackage(dir + "/p.pkg", options));
  EXPECT_NE(error.find("more than"), std::string::npos) << error;
  uintmax_t written = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir + "/dest"))
    if (entry.is_regular_file()) written += entry.file_size();
  // Whatever was written before the refusal stays within the limit.
  EXPECT_LE(written, uintmax_t(10) << 20);
}

TEST(PackExtract, BrokenSpanSets) {
  const Tree tree = MakeTree("spanset");
  ASSERT_OK_AND_ASSIGN(std::vector<InputFile> files, FilesFromFolder(tree.root));
  BuildOptions options;
  options.output = Scratch("spanset_out") + "/pkg";
  options.spanSize = 30000;
  ASSERT_OK_AND_ASSIGN(BuildResult result, BuildPackage(Settings(), files, options));
  // More than three files, so the second and third files exist for the damage below.
  ASSERT_GT(result.files.size(), 3u);

  // A flipped byte in a small span file fails its checksum.
  const std::string second = Get(result.files[1]);
  std::string flipped = second;
  // Flipping bit 0x40 of byte 100 changes the content without changing the size.
  flipped[100] = char(flipped[100] ^ 0x40);
  Put(result.files[1], flipped);
  ExtractOptions x;
  x.destination = Scratch("spanset_x");
  std::string error = FailureOf(ExtractPackage(result.files[0], x));
  EXPECT_NE(error.find("checksum mismatch"), std::string::npos) << error;
  // The original bytes go back, so the next failure comes from the missing file alone.
  Put(result.files[1], second);

  // A missing span file.
  fs::remove(result.files[2]);
  // The destination is reused; this extraction must stop on the missing third file.
  error = FailureOf(ExtractPackage(result.files[0], x));
  EXPECT_NE(error.find("is missing"), std::string::npos) << error;
  std::string report;
  std::vector<std::string> problems;
  EXPECT_FALSE(VerifyPackage(result.files[0], report, problems));
}

// A web server that has opened the old file keeps sending the old bytes:
// the new ones arrive as another file renamed over the name, never written
// into the open one.
TEST(PackPublish, FilesReplacedWholeNeverRewrittenInPlace) {
  const std::string dir = Scratch("write_aside");
  const std::string path = dir + "/App.Update.info";
  const std::string oldBytes(100000, 'o'), newBytes(50000, 'n');
  ASSERT_TRUE(WriteWholeFile(path, oldBytes));
  FILE* reader = std::fopen(path.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  std::string head(10, '\0');
  // The reader opens the file and reads its first ten bytes before the replacement.
  ASSERT_EQ(std::fread(&head[0], 1, head.size(), reader), head.size());
  // The replacement happens while the reader still holds the file open.
  ASSERT_TRUE(WriteWholeFile(path, newBytes));
  std::string rest(oldBytes.size(), '\0');
  // The rest is read through the old handle. A rewrite in place would show new bytes or an early
  // end here.
  rest.resize(std::fread(&rest[0], 1, rest.size(), reader));
  std::fclose(reader);
  EXPECT_EQ(head + rest, oldBytes);  // the open file was not touched
  EXPECT_EQ(Get(path), newBytes);
  // Nothing is left beside it.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().string(), path);
  // A file that cannot be written is reported as such.
  EXPECT_FALSE(WriteWholeFile(dir + "/missing/App.Update.info", newBytes));
}

TEST(PackPublish, InformationAndInformFiles) {
  const Tree tree = MakeTree("publish");
  ASSERT_OK_AND_ASSIGN(std::vector<InputFile> files, FilesFromFolder(tree.root));
  const std::string dir = Scratch("publish_out");
  BuildOptions options;
  options.output = dir + "/Update.exe";
  ASSERT_OK_AND_ASSIGN(BuildResult result, BuildPackage(Settings(), files, options));
  const PackageDescriptor info(options.output);

  // Both forms of the inform file are published under the same names, one after the other.
  for (bool scrambled : {false, true}) {
    PublishOptions o;
    o.infoFile = dir + "/Tool.Update.info";
    o.newSetup = {{"DownloadURL_UPDATE", "http://updates.example/tool"}, {"VersionNew", "102"}};
    o.informFile = dir + "/Tool.inform";
    o.informMessage = "New <B>release</B>|see site";
    o.informUrl = "http://www.example/new";
    o.informTokenStored = EncodeToken("tool-token-1", 77);
    o.scrambleInform = scrambled;
    const Result<void> published = Publish(o);
    ASSERT_TRUE(published) << published.Detail();
    const std::string inform = Get(o.informFile);
    // The scrambled marker appears only in the scrambled form.
    EXPECT_EQ(StartsWith("Scrambled=01", inform, Case::Sensitive), scrambled);
    // Unscramble returns the same text for both forms: a leading bar, the stored token, three bars
    // and the message.
    EXPECT_EQ(Unscramble(inform), "|" + o.informTokenStored + "|||New <B>release</B>|see site");
    // The inform file carries the package's token in a form SameToken compares.
    EXPECT_TRUE(info.SameToken(o.informFile, 3));
    const std::string text = Get(o.infoFile);
    EXPECT_NE(text.find("[NewSetup]\r\nDownloadURL_UPDATE=http://updates.example/tool\r\nVersionNew=102\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("[General]\r\nAutoInform=1\r\n"), std::string::npos);
    // The announced size is that of the inform file as written.
    EXPECT_NE(text.find("NameOfInformFile=Tool.inform\r\nSizeOfInformFile=" + std::to_string(inform.size())),
              std::string::npos);
  }
  PublishOptions bad;
  bad.infoFile = dir + "/x.info";
  bad.newSetup = {{"ProgramName", "two\nlines"}};
  // A value with a line break is refused rather than written.
  EXPECT_NE(FailureOf(Publish(bad)).find("line breaks"), std::string::npos);
  // With newSetup cleared, the next failure comes from the inform file, which has no token.
  bad.newSetup.clear();
  bad.informFile = dir + "/x.inform";
  EXPECT_NE(FailureOf(Publish(bad)).find("token"), std::string::npos);
}

namespace {

int RunTool(const std::string& args, std::string* out = nullptr) {
  // Arguments are pasted into a shell command unquoted, so callers quote values that contain
  // spaces themselves, as 'my token' shows. stderr is merged into stdout so that messages from
  // either stream can be searched.
  const std::string command = std::string(BRELOK_PACK_EXE) + " " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  const int status = pclose(p);
  if (out) *out = text;
  // The exit code when the tool exited normally; -1 when it could not be started or ended any
  // other way.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The deflate package of a small tree as the packager built it before zstd
// packages (tests/deflate-reference.pkg, with --seed 5 --block-size 4096):
// --codec deflate must still write it byte for byte.
namespace {

// The smaller tree the reference package was built from. Its names, sizes, seeds and time must
// stay as they are, or the built bytes no longer match the stored package.
Tree MakeReferenceTree(const std::string& name) {
  Tree t;
  t.root = Scratch(name) + "/in";
  t.mtime = LocalTime(2021, 6, 15, 10, 20, 30);
  t.files = {{"bin\\setup.exe", RandomBytes(3000, 1)},
             {"bin\\data\\text.txt", TextBytes(20000)},
             {"empty.dat", ""},
             {"readme.txt", "hello"}};
  for (const auto& f : t.files) {
    std::string rel = f.first;
    for (char& c : rel)
      if (c == '\\') c = '/';
    Put(t.root + "/" + rel, f.second, t.mtime);
  }
  return t;
}

}  // namespace

TEST(PackRoundTrip, DeflatePackagesAreByteForByteThoseOfTheFormerPackager) {
  const Tree tree = MakeReferenceTree("reference");
  const std::string dir = Scratch("reference_out");
  Put(dir + "/settings.ini", kSettings);
  std::string out;
  // A fixed seed and block size make the build repeatable.
  ASSERT_EQ(RunTool("build --folder " + tree.root + " --settings " + dir + "/settings.ini --package-only -o " + dir +
                    "/p.pkg --seed 5 --block-size 4096 --codec deflate",
                &out),
            0)
      << out;
  const std::string reference = Get(std::string(BRELOK_PACK_TESTS_DIR) + "/deflate-reference.pkg");
  // Guards against a missing reference file, which would read as empty.
  ASSERT_FALSE(reference.empty());
  // EXPECT_TRUE keeps a mismatch from printing both packages.
  EXPECT_TRUE(Get(dir + "/p.pkg") == reference);
  // The default is zstd now: a different package of the same files.
  ASSERT_EQ(RunTool("build --folder " + tree.root + " --settings " + dir + "/settings.ini --package-only -o " + dir +
                    "/z.pkg --seed 5 --block-size 4096",
                &out),
            0)
      << out;
  // The zstd package of the same files is smaller.
  EXPECT_LT(Get(dir + "/z.pkg").size(), reference.size());
  ExpectExtractsIdentically(dir + "/z.pkg", tree, dir + "/zx");
}

// A zstd package is one run: a file repeated in another folder costs next
// to nothing, a large piece that does not compress stays stored between the
// run's blocks, and the last piece ends the run.
TEST(PackRoundTrip, ZstdRunMatchesAcrossFilesAndStoresLargeNoise) {
  const std::string dir = Scratch("zstd_run");
  // 300000 bytes of text fit in one 1 MiB piece; 3 MiB of noise splits into three pieces that do
  // not compress.
  const std::string text = TextBytes(300000), noise = RandomBytes(3 << 20, 7);
  Put(dir + "/in/a/text.txt", text);
  Put(dir + "/in/b/noise.bin", noise);
  Put(dir + "/in/c/text-again.txt", text);
  Put(dir + "/in/d/tail.txt", "the end");
  ASSERT_OK_AND_ASSIGN(const std::vector<InputFile> files, FilesFromFolder(dir + "/in"));
  BuildOptions options;
  options.output = dir + "/run.pkg";
  options.blockSize = 1 << 20;
  ASSERT_OK_AND_ASSIGN(const BuildResult run, BuildPackage(PackSettings(), files, options));
  EXPECT_EQ(run.storedBlocks, 3);  // the noise, in pieces of the block size
  std::unique_ptr<PackageSource> source = OpenPackageFile(options.output);
  const PackageTrailer t = ReadTrailer(*source);
  BlockWalker walker(*source, t.dataStart, PackageEnd(*source));
  Block block;
  std::vector<std::string> blocks;
  // The blocks after the header blocks are the text, three noise pieces, the repeated text and the
  // tail: six in all.
  for (int index = 0; walker.Next(block) == BlockStatus::kOk; ++index)
    if (index >= t.headerBlocks) blocks.push_back(block.bytes);
  ASSERT_EQ(blocks.size(), 6u);
  // text.txt begins the run; its copy is a few bytes; tail.txt ends the run.
  EXPECT_EQ(U32Of(blocks[0]), kRunPieceMagic | kRunFirst);
  // The copy of text.txt is a middle piece, with neither the first nor the last mark.
  EXPECT_EQ(U32Of(blocks[4]), kRunPieceMagic);
  // Its content matches text already in the run, so it costs under 1000 bytes.
  EXPECT_LT(blocks[4].size(), 1000u);
  EXPECT_EQ(U32Of(blocks[5]), kRunPieceMagic | kRunLast);
  ASSERT_OK_AND_ASSIGN(const ExtractResult x, ExtractPackage(options.output, ExtractOptions{dir + "/x"}));
  EXPECT_EQ(x.written.size(), 4u);
  EXPECT_EQ(Get(dir + "/x/b/noise.bin"), noise);
  EXPECT_EQ(Get(dir + "/x/c/text-again.txt"), text);
  EXPECT_EQ(Get(dir + "/x/d/tail.txt"), "the end");
}

TEST(PackRoundTrip, ListShowsEachFilesCodecAndVerifyReadsBoth) {
  const Tree tree = MakeTree("codecs");
  const std::string dir = Scratch("codecs_out");
  Put(dir + "/settings.ini", kSettings);
  const struct {
    const char* options;
    const char* kind;        // of the compressible text file
    const char* randomKind;  // of the random data: stored unless a zstd run takes it
  } cases[] = {
      {"", "zstd", "zstd"},
      {"--codec zstd --level 3", "zstd", "zstd"},
      {"--codec zstd --long", "zstd", "zstd"},
      {"--long=20 --level 22", "zstd", "zstd"},
      {"--codec deflate", "zlib", "stored"},
      {"--codec deflate --level 9", "zlib", "stored"},
      {"--level 0", "stored", "stored"},
  };
  // n numbers the packages; the extraction folders use n after its increment.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string package = dir + "/p" + std::to_string(n++) + ".pkg";
    std::string out;
    ASSERT_EQ(RunTool("build --folder " + tree.root + " --settings " + dir + "/settings.ini --package-only -o " + package +
                      " --seed 5 " + c.options,
                  &out),
              0)
        << out;
    ASSERT_EQ(RunTool("list " + package, &out), 0) << out;
    const size_t text = out.find("bin\\data\\text.txt");
    ASSERT_NE(text, std::string::npos) << out;
    // The part of the line before the file name, where list prints the codec between blanks.
    const std::string line = out.substr(out.rfind('\n', text) + 1, text - out.rfind('\n', text) - 1);
    EXPECT_NE(line.find(std::string(" ") + c.kind + " "), std::string::npos) << line;
    const size_t random = out.find("z\\random.bin");
    // The same check for the random file, slicing from its line's newline up to the name.
    EXPECT_NE(out.substr(out.rfind('\n', random), random - out.rfind('\n', random)).find(std::string(" ") + c.randomKind + " "),
              std::string::npos);
    ASSERT_EQ(RunTool("verify " + package, &out), 0) << out;
    ExpectExtractsIdentically(package, tree, dir + "/x" + std::to_string(n));
  }
  std::string out;
  const struct {
    const char* options;
    const char* want;
  } refused[] = {
      {"--codec lzma", "--codec: zstd or deflate"},
      {"--level 23", "zstd level must lie between 0 and 22"},
      {"--level high", "zstd level must lie between 0 and 22"},
      {"--codec deflate --level 10", "deflate level must lie between 0 and 9"},
      {"--codec deflate --long", "zstd packages only"},
      {"--long=27", "long window must lie between 10 and 26"},
      {"--long=9", "long window must lie between 10 and 26"},
  };
  for (const auto& c : refused) {
    // Each refused option must make the build fail and must name the rule it broke.
    EXPECT_NE(RunTool("build --folder " + tree.root + " --settings " + dir + "/settings.ini --package-only -o " + dir + "/r.pkg " + c.options, &out), 0) << c.options;
    EXPECT_NE(out.find(c.want), std::string::npos) << c.options << ": " << out;
  }
  // release passes the codec on to its build.
  ASSERT_EQ(RunTool("keygen -o " + dir + "/k.key", &out), 0) << out;
  Put(dir + "/Stub.exe", FakeStub(4096));
  for (const char* codec : {"deflate", "zstd"}) {
    ASSERT_EQ(RunTool("release --folder " + tree.root + " --settings " + dir + "/settings.ini --stub " + dir +
                          "/Stub.exe --sign-key " + dir + "/k.key --version 2 --out " + dir + "/site-" + codec +
                          " --quiet --codec " + codec,
                      &out),
              0)
        << out;
    ASSERT_EQ(RunTool("list " + dir + "/site-" + codec + "/Tool-2.exe", &out), 0) << out;
    // Each release shows its own codec and none of the other; stored blocks may appear in either.
    EXPECT_NE(out.find(std::string(" ") + (codec == std::string("zstd") ? "zstd" : "zlib") + " "), std::string::npos);
    EXPECT_EQ(out.find(std::string(" ") + (codec == std::string("zstd") ? "zlib" : "zstd") + " "), std::string::npos);
  }
}

TEST(PackCommandLine, HelpEveryCommandAndErrors) {
  for (const char* command :
       {"build", "list", "verify", "extract", "token", "scramble", "unscramble", "publish", "keygen", "release"}) {
    std::string out;
    // Every command answers --help with the usage line and exit code 0.
    EXPECT_EQ(RunTool(std::string(command) + " --help", &out), 0) << command;
    EXPECT_NE(out.find("usage: brelok-pack"), std::string::npos) << command;
  }
  std::string out;
  EXPECT_EQ(RunTool("--help", &out), 0);
  EXPECT_NE(out.find("commands:"), std::string::npos);
  // An unknown command fails and says so.
  EXPECT_NE(RunTool("frobnicate", &out), 0);
  EXPECT_NE(out.find("unknown command"), std::string::npos);
  const std::string dir = Scratch("cli_errors");
  Put(dir + "/settings.ini", kSettings);
  EXPECT_NE(RunTool("build --folder /nonexistent --settings " + dir + "/settings.ini --package-only -o /tmp/x.pkg",
                    &out),
            0);
  EXPECT_NE(out.find("not a folder"), std::string::npos);
  EXPECT_NE(RunTool("build --bogus 1", &out), 0);
  EXPECT_NE(out.find("unknown option"), std::string::npos);
  // Only the nonzero exit is checked for a token that does not decode.
  EXPECT_NE(RunTool("token decode bbbb", &out), 0);
}

TEST(PackCommandLine, BuildListVerifyExtractTokenScramble) {
  const Tree tree = MakeTree("cli");
  const std::string dir = Scratch("cli_out");
  Put(dir + "/settings.ini", kSettings);
  std::string out;
  // 40K is a span size with a K suffix; the first file of the resulting set is p.pkg.001.
  ASSERT_EQ(RunTool("build --folder " + tree.root + " --settings " + dir + "/settings.ini --package-only -o " + dir +
                    "/p.pkg --span-size 40K --seed 3",
                &out),
            0)
      << out;
  EXPECT_NE(out.find("5 files"), std::string::npos) << out;
  EXPECT_EQ(out.find("\r"), std::string::npos);  // no progress line off a terminal
  ASSERT_EQ(RunTool("list " + dir + "/p.pkg.001", &out), 0) << out;
  // list prints the stored token followed by its decoded text.
  EXPECT_NE(out.find("-> \"tool-token-1\""), std::string::npos) << out;
  EXPECT_NE(out.find("  [French]\n    s0=Installation\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[launch: bin\\setup.exe*/S /v]"), std::string::npos) << out;
  // The time list prints is the local time MakeTree set.
  EXPECT_NE(out.find("2021-06-15 10:20:30  z\\random.bin"), std::string::npos) << out;
  EXPECT_NE(out.find("flags: extract-notice activity-bar make-agent-copy"), std::string::npos) << out;
  // A span set shows its later files as disks.
  EXPECT_NE(out.find("(disk 2)"), std::string::npos) << out;
  ASSERT_EQ(RunTool("verify " + dir + "/p.pkg.001", &out), 0) << out;
  EXPECT_NE(out.find("package is sound"), std::string::npos);
  ASSERT_EQ(RunTool("extract " + dir + "/p.pkg.001 -d " + dir + "/x", &out), 0) << out;
  EXPECT_NE(out.find("launch entry: bin\\setup.exe*/S /v"), std::string::npos) << out;
  EXPECT_EQ(Get(dir + "/x/bin/data/text.txt"), TextBytes(120000));

  ASSERT_EQ(RunTool("token encode 'my token' --seed 4", &out), 0);
  // The first output line is the stored form, which the library decodes back.
  const std::string stored = out.substr(0, out.find('\n'));
  EXPECT_EQ(DecodeToken(stored), "my token");
  ASSERT_EQ(RunTool("token decode " + stored, &out), 0);
  EXPECT_EQ(out, "my token\n");

  ASSERT_EQ(RunTool("scramble 'secret value' --key K --out " + dir + "/s.bin", &out), 0) << out;
  // The file holds the library's Scramble of the value with key K.
  EXPECT_EQ(Get(dir + "/s.bin"), Scramble("secret value", 'K'));
  ASSERT_EQ(RunTool("unscramble --in " + dir + "/s.bin", &out), 0) << out;
  EXPECT_EQ(out, "secret value\n");

  // publish takes the update file's name and size from the package given, and the token from the
  // package named by --token-from.
  ASSERT_EQ(RunTool("publish --info-file " + dir + "/T.info --download-url http://u --update-package " + dir +
                    "/p.pkg.001 --version-new 7 --shutdown wm-close --inform-file " + dir +
                    "/T.inform --inform-message Hello --token-from " + dir + "/p.pkg.001",
                &out),
            0)
      << out;
  const std::string info = Get(dir + "/T.info");
  EXPECT_NE(info.find("NameOfUpdateFile=p.pkg.001\r\nSizeOfUpdateFile=" +
                      std::to_string(StatPath(dir + "/p.pkg.001").size)),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("ShutDownMethod=Using WM_CLOSE"), std::string::npos);
  EXPECT_TRUE(PackageDescriptor(dir + "/p.pkg.001").SameToken(dir + "/T.inform", 3));
  // An unknown shutdown method fails.
  EXPECT_NE(RunTool("publish --info-file " + dir + "/T.info --shutdown sometimes", &out), 0);
}

namespace {

// A file's SHA-256 as sha256sum (not our library) computes it.
std::string Sha256Sum(const std::string& path) {
  // Runs the system's sha256sum, which is independent of the code under test, and keeps the first
  // 64 characters, the hex digest. The path is single-quoted for the shell; if popen fails the
  // result is empty.
  std::string out;
  FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r");
  char buffer[256];
  size_t n;
  while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  if (p) pclose(p);
  return out.substr(0, 64);
}

bool OpensslVerifies(const std::string& publicKey, const std::string& signatureDer, const std::string& file) {
  // openssl dgst exits 0 only when the DER signature verifies for the file under the public key.
  const std::string command = "openssl dgst -sha256 -verify '" + publicKey + "' -signature '" + signatureDer + "' '" +
                              file + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// An information file read as the agent's profile reader does: first
// section and key of a name win, blanks around values dropped.
InfoValue IniReader(const std::string& text) {
  // The parsed sections are moved into the closure, so the returned reader outlives text.
  return [sections = ParseIniText(text)](const std::string& section, const std::string& key) {
    return IniValue(sections, section.c_str(), key.c_str());
  };
}

// A publisher's key, an update file and a package of the product of
// kSettings (whose agents check the information files).
struct SignedSite {
  std::string dir, key, inner, app;
  PublicKey pub{};
  ProductIdentity product;
  // The constructor makes a key with the tool's own keygen and loads its public half. It writes a
  // 5000-byte random update file, which is no package, and builds App.exe from kSettings'
  // [package] section with an agent log and a launch file. product names the same info file and
  // update site as kSettings, plus the hex SHA-256 of its token.
  SignedSite(const std::string& name)
      : dir(Scratch(name)), key(dir + "/publisher.key"), inner(dir + "/Inner.exe"), app(dir + "/App.exe") {
    std::string out;
    EXPECT_EQ(RunTool("keygen -o " + key, &out), 0) << out;
    const Result<PublicKey> loaded = LoadPublicKeyFile(key + ".pub");
    EXPECT_TRUE(loaded) << loaded.Detail();
    if (loaded) pub = loaded.Value();
    Put(inner, RandomBytes(5000, 9));
    Put(dir + "/app-files/readme.txt", "app");
    Put(dir + "/app.ini", std::string(kSettings).substr(0, std::string(kSettings).find("[download]")) +
                              "[trailer]\nagent-log = 1\n[launch]\nfile = readme.txt\n");
    EXPECT_EQ(RunTool("build --folder " + dir + "/app-files --settings " + dir + "/app.ini --package-only -o " + app + " --quiet", &out),
              0)
        << out;
    Sha256Digest token;
    EXPECT_TRUE(Sha256Of("tool-token-1", token));
    product = {"Tool.Update.info", "http://updates.example/tool", HexOf(token)};
  }
  ReleaseVerdict Check(const std::string& infoText, int64_t now, const std::string& channel = "stable",
                       int64_t keptIssued = 0) const {
    ReleaseContext context;
    // Checks pin the site's key, as an agent holding that key would.
    context.pinned.state = PinnedKey::State::Key;
    context.pinned.key = pub;
    context.nowUtc = now;
    context.product = product;
    context.channel = channel;
    // keptIssued is the issue time already accepted, 0 by default. The rollout test shows that an
    // older file checked against a later kept time is a replay.
    context.keptIssuedUtc = keptIssued;
    PackVerifier verifier;
    return CheckInformation(IniReader(infoText), context, verifier);
  }
};

}  // namespace

TEST(PackSigning, KeysPackageSignatureAndVerify) {
  const Tree tree = MakeTree("sign_pkg");
  SignedSite site("sign_pkg_out");
  std::string out;
  EXPECT_NE(RunTool("keygen -o " + site.key, &out), 0);  // never replaces a key
  EXPECT_NE(out.find("never replaced"), std::string::npos) << out;
  // The private key is not readable by others.
  EXPECT_EQ(fs::status(site.key).permissions() & fs::perms::others_read, fs::perms::none);
  // openssl can read the key file the tool wrote.
  ASSERT_EQ(std::system(("openssl pkey -in " + site.key + " -noout").c_str()), 0);

  Put(site.dir + "/settings.ini", kSettings);
  const std::string pkg = site.dir + "/Signed.exe";
  Put(site.dir + "/Stub.exe", FakeStub(4096));
  ASSERT_EQ(RunTool("build --folder " + tree.root + " --settings " + site.dir + "/settings.ini --stub " + site.dir +
                    "/Stub.exe -o " + pkg + " --sign-key " + site.key,
                &out),
            0)
      << out;
  // The package pins the signing key; the other items keep their values.
  EXPECT_EQ(PackageDescriptor(pkg).SigningKeyItem(), HexOf(site.pub));
  EXPECT_EQ(PackageDescriptor(pkg).PackageToken(TokenForm::Decoded), "tool-token-1");  // the known items are unchanged
  // The detached signature beside the package verifies under openssl.
  EXPECT_TRUE(OpensslVerifies(site.key + ".pub", pkg + ".sig", pkg));
  ASSERT_EQ(RunTool("verify " + pkg + " --key " + site.key + ".pub", &out), 0) << out;
  EXPECT_NE(out.find("signature: verified"), std::string::npos) << out;

  // Another key, a package that pins none, one flipped byte: exit 1 with the reason.
  ASSERT_EQ(RunTool("keygen -o " + site.dir + "/other.key", &out), 0);
  // verify exits with 1 when the signature does not hold.
  EXPECT_EQ(RunTool("verify " + pkg + " --key " + site.dir + "/other.key.pub", &out), 1);
  EXPECT_NE(out.find("is not this key's signature"), std::string::npos) << out;
  const std::string unpinned = site.dir + "/Unpinned.exe";
  ASSERT_EQ(RunTool("build --folder " + tree.root + " --settings " + site.dir + "/settings.ini --package-only -o " +
                        unpinned + " --quiet",
                    &out),
            0)
      << out;
  // The unpinned package is signed through the library, so only the missing pin can make it fail.
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<SigningKey> key, SigningKey::Load(site.key));
  const Result<void> signedFile = SignFileDetached(*key, unpinned);
  ASSERT_TRUE(signedFile) << signedFile.Detail();
  EXPECT_EQ(RunTool("verify " + unpinned + " --key " + site.key + ".pub", &out), 1);
  EXPECT_NE(out.find("does not pin this key"), std::string::npos) << out;
  std::string bytes = Get(pkg);
  // One flipped bit in the middle of the package.
  bytes[bytes.size() / 2] ^= 1;
  Put(pkg, bytes);
  EXPECT_FALSE(OpensslVerifies(site.key + ".pub", pkg + ".sig", pkg));
  EXPECT_EQ(RunTool("verify " + pkg + " --key " + site.key + ".pub", &out), 1);
  EXPECT_NE(out.find("is not this key's signature"), std::string::npos) << out;
  fs::remove(pkg + ".sig");
  EXPECT_EQ(RunTool("verify " + pkg + " --key " + site.key + ".pub", &out), 1);
  EXPECT_NE(out.find("no signature"), std::string::npos) << out;
  // A spanned build cannot be signed.
  EXPECT_NE(RunTool("build --folder " + tree.root + " --settings " + site.dir + "/settings.ini --package-only -o " +
                        site.dir + "/s.pkg --span-size 40K --sign-key " + site.key,
                    &out),
            0);
}

TEST(PackSigning, SignedInformationAndInformFiles) {
  SignedSite site("sign_info");
  const std::string info = site.dir + "/Tool.Update.info";
  std::string out;
  ASSERT_EQ(RunTool("publish --info-file " + info + " --download-url http://u/site --update-package " + site.inner +
                        " --version-new 2 --running-process '<InstallDir>\\Tool.exe' --valid-days 30 --sign-key " +
                        site.key + " --product-from " + site.app,
                    &out),
            0)
      << out;
  // now is taken after publish, so ValidUntil lies about 30 days after it, within the 120 seconds
  // allowed.
  const int64_t now = int64_t(std::time(nullptr));
  const std::string text = Get(info);
  const InfoValue value = IniReader(text);
  EXPECT_EQ(value("NewSetup", "SHA256OfUpdateFile"), Sha256Sum(site.inner));
  EXPECT_EQ(value("NewSetup", "SizeOfUpdateFile"), "5000");
  int64_t until = 0;
  ASSERT_TRUE(ParseUtcTime(value("NewSetup", "ValidUntil"), until)) << text;
  EXPECT_NEAR(double(until - now), 30.0 * 86400, 120);

  // openssl itself accepts the signature over the signed form.
  SignatureBytes raw;
  // The signature is stored as hex of the raw r and s. DerFromRaw turns it into the DER that
  // openssl expects, and CanonicalInfoBytes gives the bytes that were signed.
  ASSERT_TRUE(ParseHex(value("Signature", "ECDSA_P256_SHA256"), raw)) << text;
  Put(site.dir + "/info.der", DerFromRaw(raw));
  Put(site.dir + "/info.signed", CanonicalInfoBytes(value));
  EXPECT_TRUE(OpensslVerifies(site.key + ".pub", site.dir + "/info.der", site.dir + "/info.signed"));

  EXPECT_TRUE(site.Check(text, now).Ok()) << site.Check(text, now).Reason();
  // One second past ValidUntil, the file counts as expired.
  EXPECT_EQ(site.Check(text, until + 1).fault, ReleaseFault::Expired);
  EXPECT_EQ(value("NewSetup", "Stamp"), "2");  // from the version when not given
  EXPECT_EQ(value("Release", "Product"), "Tool.Update.info");
  EXPECT_EQ(value("Release", "Channel"), "stable");
  EXPECT_EQ(value("Signature", "Form"), "2");
  ASSERT_EQ(RunTool("publish --info-file " + info + " --version-new 2 --valid-until 2026-01-02T03:04:05Z --sign-key " +
                        site.key + " --product-from " + site.app,
                    &out),
            0)
      << out;
  EXPECT_EQ(IniReader(Get(info))("NewSetup", "ValidUntil"), "2026-01-02T03:04:05Z");
  // A date without a time is refused.
  EXPECT_NE(RunTool("publish --info-file " + info + " --valid-until 2026-01-02 --sign-key " + site.key, &out), 0);
  // A changed value, or a second section that an INI reader might prefer.
  const struct {
    const char* from;
    const char* to;
  } tampered[] = {{"VersionNew=2", "VersionNew=2147483647"},
                  {"SizeOfUpdateFile=5000", "SizeOfUpdateFile=5001"},
                  {"[NewSetup]", "[NewSetup]\r\nNameOfUpdateFile=Evil.exe"}};
  // Each change either alters a signed value or adds a key at the top of a section, where a
  // first-wins reader such as IniReader would take it. Both kinds must fail the signature.
  for (const auto& t : tampered) {
    std::string changed = text;
    changed.replace(changed.find(t.from), std::string(t.from).size(), t.to);
    EXPECT_EQ(site.Check(changed, now).fault, ReleaseFault::SignatureMismatch) << t.to;
  }

  // The inform file is covered through its announced SHA-256.
  ASSERT_EQ(RunTool("publish --info-file " + info + " --download-url http://u/site --version-new 3 --inform-file " +
                        site.dir + "/News.inform --inform-message Hello --inform-url https://example.org --token t " +
                        "--sign-key " + site.key + " --product-from " + site.app,
                    &out),
            0)
      << out;
  const std::string informText = Get(info);
  // The inform file is bound to the signed info file through its hash.
  EXPECT_EQ(IniReader(informText)("AutoInform", "SHA256OfInformFile"), Sha256Sum(site.dir + "/News.inform"));
  EXPECT_TRUE(site.Check(informText, now).Ok()) << site.Check(informText, now).Reason();
  // Values the profile reader would change are refused rather than signed.
  EXPECT_NE(RunTool("publish --info-file " + info + " --program-name ' Tool' --sign-key " + site.key +
                        " --product-from " + site.app,
                    &out),
            0);
  // A leading blank that the reader would strip is refused.
  EXPECT_NE(out.find("blanks"), std::string::npos) << out;
  // A signed file names its product; a file that is no package names none.
  EXPECT_NE(RunTool("publish --info-file " + info + " --version-new 2 --sign-key " + site.key, &out), 0);
  EXPECT_NE(out.find("names its product"), std::string::npos) << out;
  EXPECT_NE(RunTool("publish --info-file " + info + " --update-package " + site.inner + " --sign-key " + site.key, &out),
            0);
  EXPECT_NE(out.find("is not a package"), std::string::npos) << out;
}

TEST(PackSigning, DownloadBlockAndRelease) {
  const Tree tree = MakeTree("release");
  SignedSite site("release_out");
  // [download] package fills size and SHA-256 of the inner setup.
  std::string out;
  // The inner setup carries the download token that the outer one must repeat.
  Put(site.dir + "/inner.ini", "[download]\ntoken = net-token\n[launch]\nfile = bin\\setup.exe\n");
  ASSERT_EQ(RunTool("build --folder " + tree.root + " --settings " + site.dir + "/inner.ini --package-only -o " +
                        site.inner + " --quiet",
                    &out),
            0)
      << out;
  // The internet setup names the inner package, whose size and SHA-256 the build fills in.
  Put(site.dir + "/internet.ini",
      "[package]\ninfo-file = Net.info\n[download]\nfolder = http://dl.example\npackage = Inner.exe\n"
      "token = net-token\n[trailer]\ninternet-setup = 1\n");
  ASSERT_EQ(RunTool("build --folder " + tree.root + " --settings " + site.dir + "/internet.ini --package-only -o " +
                        site.dir + "/Net.exe --quiet",
                    &out),
            0)
      << out;
  const PackageDescriptor net(site.dir + "/Net.exe");
  EXPECT_EQ(net.DownloadFileName(), "Inner.exe");
  EXPECT_EQ(net.DownloadSize(), std::to_string(StatPath(site.inner).size));
  EXPECT_EQ(net.DownloadSha256(), Sha256Sum(site.inner));
  Put(site.dir + "/bad.ini", "[download]\npackage = Missing.exe\n");
  // A package that does not exist fails the build.
  EXPECT_NE(RunTool("build --folder " + tree.root + " --settings " + site.dir + "/bad.ini --package-only -o x --quiet",
                    &out),
            0);

  // One command: signed setup, its .sig and the signed information file.
  Put(site.dir + "/app.ini", std::string(kSettings).substr(0, std::string(kSettings).find("[download]")) +
                                 "[trailer]\nagent-log = 1\n[launch]\nfile = bin\\setup.exe\n");
  Put(site.dir + "/Stub.exe", FakeStub(4096));
  const std::string out_dir = site.dir + "/site";
  ASSERT_EQ(RunTool("release --folder " + tree.root + " --settings " + site.dir + "/app.ini --stub " + site.dir +
                        "/Stub.exe --sign-key " + site.key + " --version 3 --out " + out_dir +
                        " --restart --shutdown wm-close --quiet",
                    &out),
            0)
      << out;
  const std::string setup = out_dir + "/Tool-3.exe";
  EXPECT_TRUE(OpensslVerifies(site.key + ".pub", setup + ".sig", setup));
  EXPECT_EQ(PackageDescriptor(setup).SigningKeyItem(), HexOf(site.pub));
  const std::string text = Get(out_dir + "/Tool.Update.info");
  const InfoValue value = IniReader(text);
  EXPECT_EQ(value("NewSetup", "DownloadURL_UPDATE"), "http://updates.example/tool");
  EXPECT_EQ(value("NewSetup", "NameOfUpdateFile"), "Tool-3.exe");
  EXPECT_EQ(value("NewSetup", "VersionNew"), "3");
  // --restart appears as RestartProcess=1.
  EXPECT_EQ(value("NewSetup", "RestartProcess"), "1");
  EXPECT_EQ(value("NewSetup", "SHA256OfUpdateFile"), Sha256Sum(setup));
  // The info file verifies under the key the site pins.
  EXPECT_TRUE(site.Check(text, int64_t(std::time(nullptr))).Ok()) << text;
  // A key rotation: signed by the old key, the setup pins the new one.
  ASSERT_EQ(RunTool("keygen -o " + site.dir + "/new.key", &out), 0);
  ASSERT_EQ(RunTool("release --folder " + tree.root + " --settings " + site.dir + "/app.ini --stub " + site.dir +
                        "/Stub.exe --sign-key " + site.key + " --pin-key " + site.dir + "/new.key.pub --version 4 --out " +
                        out_dir + " --quiet",
                    &out),
            0)
      << out;
  ASSERT_OK_AND_ASSIGN(const PublicKey newKey, LoadPublicKeyFile(site.dir + "/new.key.pub"));
  EXPECT_EQ(PackageDescriptor(out_dir + "/Tool-4.exe").SigningKeyItem(), HexOf(newKey));
  // The info file still verifies under the old key the site pins, though the setup pins the new
  // one.
  EXPECT_TRUE(site.Check(Get(out_dir + "/Tool.Update.info"), int64_t(std::time(nullptr))).Ok());
  EXPECT_NE(RunTool("release --folder " + tree.root + " --settings " + site.dir + "/app.ini --stub " + site.dir +
                        "/Stub.exe --version 4 --out " + out_dir,
                    &out),
            0);  // no key
  // The refusal names the missing option.
  EXPECT_NE(out.find("--sign-key"), std::string::npos) << out;
}

TEST(PackRelease, ChannelsRolloutAndReSigning) {
  SignedSite site("release_rollout");
  Put(site.dir + "/Stub.exe", FakeStub(4096));
  const std::string out_dir = site.dir + "/site";
  const std::string release = "release --folder " + site.dir + "/app-files --settings " + site.dir +
                              "/app.ini --stub " + site.dir + "/Stub.exe --out " + out_dir + " --quiet --sign-key ";
  std::string out;
  ASSERT_EQ(RunTool(release + site.key + " --version 5 --channel beta --rollout 10 --minimum-version 3", &out), 0)
      << out;
  const std::string beta = out_dir + "/Tool.Update.beta.info";
  // Beta release with a 10 percent rollout and a minimum version of 3.
  EXPECT_FALSE(fs::exists(out_dir + "/Tool.Update.info"));  // the stable channel is left alone
  const int64_t now = int64_t(std::time(nullptr));
  const std::string first = Get(beta);
  EXPECT_TRUE(site.Check(first, now, "beta").Ok()) << site.Check(first, now, "beta").Reason() << first;
  // A beta file offered to a stable agent is refused.
  EXPECT_EQ(site.Check(first, now, "stable").fault, ReleaseFault::OtherChannel);
  const InfoValue v = IniReader(first);
  EXPECT_EQ(v("Release", "RolloutPercent"), "10");
  EXPECT_EQ(v("Release", "MinimumVersion"), "3");
  EXPECT_EQ(v("NewSetup", "Stamp"), "5");
  int64_t until = 0, issued = 0;
  ASSERT_TRUE(ParseUtcTime(v("NewSetup", "ValidUntil"), until) && ParseUtcTime(v("Release", "IssuedAt"), issued));
  EXPECT_NEAR(double(until - issued), 7.0 * 86400, 2);  // a week unless told
  // IssuedAt lies within a minute of the test's clock.
  EXPECT_NEAR(double(issued - now), 0, 60);

  // Re-signed in place: rollout, halt, resume, a new expiry alone. Each is
  // issued later than the one before, so the older copy is a replay.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // rollout re-signs the file in place with the same key.
  const std::string rollout = "rollout --info-file " + beta + " --sign-key " + site.key;
  const struct {
    const char* options;
    const char* percent;
    const char* halted;
    double days;
  } steps[] = {{" --percent 50", "50", "0", 7}, {" --halt", "50", "1", 7}, {" --resume --valid-days 3", "50", "0", 3},
               {" --valid-days 2", "50", "0", 2}};
  for (const auto& step : steps) {
    ASSERT_EQ(RunTool(rollout + step.options, &out), 0) << step.options << out;
    const std::string text = Get(beta);
    const InfoValue r = IniReader(text);
    EXPECT_EQ(r("Release", "RolloutPercent"), step.percent) << step.options;
    EXPECT_EQ(r("Release", "Halted"), step.halted) << step.options;
    EXPECT_EQ(r("NewSetup", "NameOfUpdateFile"), "Tool-5.exe");
    int64_t again = 0;
    ASSERT_TRUE(ParseUtcTime(r("NewSetup", "ValidUntil"), until) && ParseUtcTime(r("Release", "IssuedAt"), again));
    // issued stays the release's time, and each step must come later than it.
    EXPECT_GT(again, issued) << step.options;
    EXPECT_NEAR(double(until - again), step.days * 86400, 2) << step.options;
    // The new file passes with its own issue time kept.
    EXPECT_TRUE(site.Check(text, now, "beta", again).Ok()) << step.options << site.Check(text, now, "beta").Reason();
    // The first file, issued before the kept time, is a replay.
    EXPECT_EQ(site.Check(first, now, "beta", again).fault, ReleaseFault::Replayed) << step.options;
  }
  // The last command's output states the rollout percent.
  EXPECT_NE(out.find("rollout 50%"), std::string::npos) << out;

  // Refused re-signings leave the file as it is.
  const std::string live = Get(beta);
  ASSERT_EQ(RunTool("keygen -o " + site.dir + "/other.key", &out), 0);
  // The tampered copy changes a signed value, so its signature no longer matches this key.
  Put(site.dir + "/tampered.info", [&] {
    std::string t = live;
    t.replace(t.find("VersionNew=5"), 12, "VersionNew=9");
    return t;
  }());
  const struct {
    std::string command;
    const char* says;
  } refused[] = {
      {rollout + " --percent 101", "0 to 100"},
      {rollout + " --percent 5 --halt", "one of"},
      {rollout, "--valid-days N"},
      {"rollout --info-file " + beta + " --sign-key " + site.dir + "/other.key --percent 60", "another key"},
      {"rollout --info-file " + site.dir + "/tampered.info --sign-key " + site.key + " --percent 60", "another key"},
  };
  for (const auto& r : refused) {
    EXPECT_NE(RunTool(r.command, &out), 0) << r.command;
    EXPECT_NE(out.find(r.says), std::string::npos) << r.command << ": " << out;
  }
  // No refused command changed the live file.
  EXPECT_EQ(Get(beta), live);
  // A channel of Beta/x is refused, and the message names the option.
  EXPECT_NE(RunTool(release + site.key + " --version 6 --channel Beta/x", &out), 0);
  EXPECT_NE(out.find("--channel"), std::string::npos) << out;
}

TEST(PackRelease, RetiredKeyRefusedAndRotationVerified) {
  SignedSite site("release_guard");
  Put(site.dir + "/Stub.exe", FakeStub(4096));
  const std::string out_dir = site.dir + "/site", info = out_dir + "/Tool.Update.info";
  const std::string release = "release --folder " + site.dir + "/app-files --settings " + site.dir +
                              "/app.ini --stub " + site.dir + "/Stub.exe --out " + out_dir + " --quiet --sign-key ";
  std::string out;
  ASSERT_EQ(RunTool("keygen -o " + site.dir + "/new.key", &out), 0);
  // Version 2 is signed by the old key and pins it.
  ASSERT_EQ(RunTool(release + site.key + " --version 2", &out), 0) << out;
  // A rotation: signed by the old key, pinning the new one.
  ASSERT_EQ(RunTool(release + site.key + " --version 3 --pin-key " + site.dir + "/new.key.pub", &out), 0) << out;
  const std::string rotated = out_dir + "/Tool-3.exe";
  // Verifying a rotation needs both the signing key and the newly pinned one.
  EXPECT_EQ(RunTool("verify " + rotated + " --key " + site.key + ".pub --pin-key " + site.dir + "/new.key.pub", &out),
            0)
      << out;
  EXPECT_NE(out.find("signature: verified with " + site.key + ".pub"), std::string::npos) << out;
  EXPECT_NE(out.find("pinned key: " + site.dir + "/new.key.pub (a rotation"), std::string::npos) << out;
  // Without --pin-key the rotation fails, and the message points at that option.
  EXPECT_EQ(RunTool("verify " + rotated + " --key " + site.key + ".pub", &out), 1);
  EXPECT_NE(out.find("--pin-key"), std::string::npos) << out;
  EXPECT_EQ(RunTool("verify " + rotated + " --key " + site.dir + "/new.key.pub --pin-key " + site.dir + "/new.key.pub",
                    &out),
            1);  // the new key did not sign the rotation
  EXPECT_EQ(RunTool("verify " + out_dir + "/Tool-2.exe --key " + site.key + ".pub --pin-key " + site.dir +
                        "/new.key.pub",
                    &out),
            1);  // no rotation: it pins the old key
  EXPECT_NE(out.find("does not pin " + site.dir + "/new.key.pub"), std::string::npos) << out;

  // Version 4 with the new key, then a release signed with the retired one:
  // the agents now pin the new key and would refuse it.
  ASSERT_EQ(RunTool(release + site.dir + "/new.key --version 4", &out), 0) << out;
  const std::string live = Get(info);
  // The live info file is signed by the new key, so a release signed with the old one is refused.
  EXPECT_NE(RunTool(release + site.key + " --version 5", &out), 0);
  EXPECT_NE(out.find("is not replaced: it is signed by another key"), std::string::npos) << out;
  EXPECT_EQ(Get(info), live);
  EXPECT_FALSE(fs::exists(out_dir + "/Tool-5.exe"));  // nothing written
  // An information file of the older form is not replaced silently either.
  std::string older = live;
  // Dropping the Form line, eight bytes with its CRLF, makes the file read as the older form.
  older.erase(older.find("Form=2\r\n"), 8);
  Put(info, older);
  // Even the current key does not replace an older-form file without --force.
  EXPECT_NE(RunTool(release + site.dir + "/new.key --version 5", &out), 0);
  EXPECT_NE(out.find("older form"), std::string::npos) << out;
  // --force replaces it, here with the old key, which the site check still pins.
  ASSERT_EQ(RunTool(release + site.key + " --version 5 --force", &out), 0) << out;
  EXPECT_TRUE(site.Check(Get(info), int64_t(std::time(nullptr))).Ok());
  // Every file was written aside and renamed: nothing half-written is left.
  for (const auto& entry : fs::directory_iterator(out_dir))
    EXPECT_EQ(entry.path().filename().string()[0] != '.', true) << entry.path();
}

namespace {

void Openssl(const std::string& args) {
  // openssl's errors are silenced; a failed command is recorded but the test continues.
  EXPECT_EQ(std::system(("openssl " + args + " 2>/dev/null").c_str()), 0) << args;
}

}  // namespace

// The key files of the Windows build are made and read by KeyFiles alone:
// they must be what openssl writes, byte for byte, and read as OpenSSL reads them.
TEST(PackKeyFiles, SameFilesAsOpenssl) {
  const std::string dir = Scratch("key_files");
  // A P-256 key in PKCS#8 form, then its public PEM and the same key in SEC1 form.
  Openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir + "/p8.key");
  Openssl("pkey -in " + dir + "/p8.key -pubout -out " + dir + "/p8.key.pub");
  Openssl("ec -in " + dir + "/p8.key -out " + dir + "/sec1.key");
  std::string reason;
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<SigningKey> loaded, SigningKey::Load(dir + "/p8.key"));
  // Both forms parse to the loaded key's point and re-encode as PKCS#8 identical to openssl's
  // file.
  for (const char* name : {"p8.key", "sec1.key"}) {
    PrivateScalar d;
    PublicKey point;
    ASSERT_TRUE(PrivateKeyFromPem(Get(dir + "/" + name), d, point, reason)) << name << ": " << reason;
    EXPECT_EQ(point, loaded->Public()) << name;
    EXPECT_EQ(PemOf("PRIVATE KEY", PrivateKeyDer(d, point)), Get(dir + "/p8.key")) << name;
  }
  PublicKey point;
  ASSERT_TRUE(PublicKeyFromPem(Get(dir + "/p8.key.pub"), point, reason)) << reason;
  EXPECT_EQ(point, loaded->Public());
  // The public key round-trips to openssl's bytes as well.
  EXPECT_EQ(PemOf("PUBLIC KEY", PublicKeyDer(point)), Get(dir + "/p8.key.pub"));

  // Keys that must be refused: another curve, another algorithm, an encrypted file, a key without
  // its public point, and explicit curve parameters.
  Openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out " + dir + "/p384.key");
  Openssl("genpkey -algorithm ED25519 -out " + dir + "/ed.key");
  Openssl("pkcs8 -topk8 -in " + dir + "/p8.key -passout pass:x -out " + dir + "/encrypted.key");
  Openssl("ec -in " + dir + "/p8.key -no_public -out " + dir + "/nopublic.key");
  Openssl("ecparam -name prime256v1 -genkey -noout -param_enc explicit -out " + dir + "/explicit.key");
  // p8 also yields damaged copies: cut DER, a stray character in the base64, and characters
  // removed before the end line.
  const std::string p8 = Get(dir + "/p8.key");
  const struct {
    std::string pem, reason;
  } refused[] = {{Get(dir + "/p384.key"), "its curve is not P-256"},
                 {Get(dir + "/ed.key"), "it is not an EC key"},
                 {Get(dir + "/encrypted.key"), "it is encrypted"},
                 {Get(dir + "/nopublic.key"), "it carries no public key"},
                 {Get(dir + "/explicit.key"), "its DER is not an EC private key"},
                 {Get(dir + "/p8.key.pub"), "no PEM \"PRIVATE KEY\""},
                 {p8.substr(0, 60) + p8.substr(p8.find("-----END")), "its DER is not"},
                 {p8.substr(0, 100) + "*" + p8.substr(101), "the base64 of its PEM \"PRIVATE KEY\" is damaged"},
                 {p8.substr(0, p8.find("-----END") - 3) + p8.substr(p8.find("-----END")), "is damaged"}};
  for (const auto& r : refused) {
    PrivateScalar d;
    // reason is reused, so it is cleared before each case.
    reason.clear();
    EXPECT_FALSE(PrivateKeyFromPem(r.pem, d, point, reason)) << r.reason;
    EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
  }
  // A private key PEM is not read as a public key.
  EXPECT_FALSE(PublicKeyFromPem(p8, point, reason));
}

// A key file whose public half belongs to another key is refused before it
// signs anything: packages would pin a key their signatures do not verify under.
TEST(PackKeyFiles, MismatchedKeyPairIsRefused) {
  const std::string dir = Scratch("key_pair");
  Openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir + "/a.key");
  Openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir + "/b.key");
  std::string reason;
  PrivateScalar d, unused;
  PublicKey a, b;
  ASSERT_TRUE(PrivateKeyFromPem(Get(dir + "/a.key"), d, a, reason)) << reason;
  ASSERT_TRUE(PrivateKeyFromPem(Get(dir + "/b.key"), unused, b, reason)) << reason;
  // The private scalar of a paired with the public point of b.
  Put(dir + "/mixed.key", PemOf("PRIVATE KEY", PrivateKeyDer(d, b)));
  // The intact key loads.
  EXPECT_TRUE(SigningKey::Load(dir + "/a.key")) << FailureOf(SigningKey::Load(dir + "/a.key"));
  const std::string error = FailureOf(SigningKey::Load(dir + "/mixed.key"));
  EXPECT_NE(error.find("does not belong to its private key"), std::string::npos) << error;
}

// Edge values of r and s in both forms, against OpenSSL's own DER.
TEST(PackKeyFiles, SignatureForms) {
  std::vector<SignatureBytes> cases(4);
  // The bytes run 1, 0x12, 0x23 up to 0x67 and repeat, all below 0x80, so neither integer needs
  // padding.
  for (size_t i = 0; i < 64; ++i) cases[0][i] = uint8_t(0x11 * (i % 7) + 1);  // plain
  cases[1] = cases[0];
  cases[1][0] = 0xf0;  // high bit: a zero byte goes in front
  cases[1][32] = 0x80;
  cases[2] = cases[0];
  cases[2][0] = 0;  // shorter r, then with a high bit after the zeros
  cases[2][32] = cases[2][33] = 0;
  // r loses its leading zero. s drops two zero bytes, then starts with 0x90 and needs a zero in
  // front again, giving 31 bytes.
  cases[2][34] = 0x90;
  // r = 0 still encodes as one zero byte.
  cases[3].fill(0);  // r = 0, s = 1
  cases[3][63] = 1;
  for (const SignatureBytes& raw : cases) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // BN_bin2bn reads each 32-byte half big-endian; set0 hands both numbers to sig, and they are
    // freed with it.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // OpenSSL's own encoding is the reference; i2d allocates der, which is released with
    // OPENSSL_free.
    const int len = i2d_ECDSA_SIG(sig, &der);
    EXPECT_EQ(DerFromRaw(raw), std::string(reinterpret_cast<char*>(der), size_t(len))) << HexOf(raw);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    SignatureBytes back{};
    // Decoding must give back the original 64 bytes.
    EXPECT_TRUE(RawFromDer(DerFromRaw(raw), back));
    EXPECT_EQ(back, raw);
  }
  const std::string good = DerFromRaw(cases[0]);
  SignatureBytes raw;
  // Trailing data, a cut signature and hand-made encodings must all be refused.
  for (const std::string& bad :
       {good + std::string(1, '\0'), good.substr(0, good.size() - 1), std::string("\x30\x06\x02\x01\x80\x02\x01\x01", 8),
        std::string("\x30\x07\x02\x02\x00\x01\x02\x01\x01", 9),
        std::string("\x30\x26\x02\x21\x01", 5) + std::string(32, '\x01') + std::string("\x02\x01\x01", 3),
        std::string("\x30\x03\x02\x01\x01", 5), std::string("\x30\x80\x02\x01\x01\x02\x01\x01\x00\x00", 10),
        // An INTEGER that runs past its SEQUENCE: into bytes after it, or
        // past a SEQUENCE that fills the whole signature.
        std::string("\x30\x05\x02\x01\x01\x02\x02\x01\x01", 9), std::string("\x30\x02\x02\x01\x01\x02\x01\x01", 8),
        std::string("\x30\x06\x02\x01\x01\x02\x04\x01", 8)}) {
    EXPECT_FALSE(RawFromDer(bad, raw)) << HexOf(reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
  }
}

// A span file holds a block and then must still take the trailer: a block
// that ends within the trailer's length of the span size moves on.
TEST(PackRoundTrip, BlockEndingNearTheSpanEndKeepsSpansWithinTheirSize) {
  // A 4096-byte span with stored blocks, so each block's size follows its file's size.
  const int64_t span = 4096;
  const std::string dir = Scratch("span_edge");
  int near = 0;
  // 401 sizes of the first file, to find block ends close to the span end.
  for (int64_t size = 3700; size <= 4100; ++size) {
    SCOPED_TRACE(size);
    Put(dir + "/in/a.bin", RandomBytes(size_t(size), 3));
    Put(dir + "/in/b.bin", "second file");
    ASSERT_OK_AND_ASSIGN(std::vector<InputFile> files, FilesFromFolder(dir + "/in"));
    BuildOptions options;
    options.output = dir + "/out/p";
    options.spanSize = span;
    options.level = 0;
    // The output is cleared each round, so the result files come from this build only.
    fs::remove_all(dir + "/out");
    fs::create_directories(dir + "/out");
    ASSERT_OK_AND_ASSIGN(BuildResult result, BuildPackage(PackSettings(), files, options));
    for (const std::string& f : result.files) EXPECT_LE(StatPath(f).size, span) << f;
    // The first file's block: its end, measured from the span end.
    const int64_t blockEnd = int64_t(ReadTrailer(result.files[0]).dataStart) + 4 + 2 + 2 +
                             int64_t(LanguageBlockOf(PackSettings()).size() + SettingsBlockOf(PackSettings()).size()) +
                             4 + int64_t(std::string("|a.bin|00000000|").size()) + 1 + size;
    // Counts the sizes whose block ends less than a trailer's length before the span end.
    if (span - blockEnd > 0 && span - blockEnd < int64_t(kTrailerSize)) ++near;
    std::string report;
    std::vector<std::string> problems;
    EXPECT_TRUE(VerifyPackage(result.files[0], report, problems)) << (problems.empty() ? "" : problems[0]);
  }
  EXPECT_GT(near, 0);  // the sizes tried include blocks ending in the last 74 bytes
}

TEST(PackKeyFiles, KeygenWithOnlyThePublicKeyPresentWritesNothing) {
  const std::string dir = Scratch("keygen_pub_only");
  Put(dir + "/KEY.pub", "an existing public key\n");
  std::string out;
  EXPECT_NE(RunTool("keygen -o " + dir + "/KEY", &out), 0);
  EXPECT_NE(out.find("never replaced"), std::string::npos) << out;
  // The key is not written and the public file is not replaced.
  EXPECT_FALSE(StatPath(dir + "/KEY").exists);
  EXPECT_EQ(Get(dir + "/KEY.pub"), "an existing public key\n");
}

namespace {

// A program image whose manifest asks for level (empty: no manifest text).
std::string StubWithManifest(const std::string& level) {
  // The manifest text overwrites bytes at offset 1024 of the 4096-byte image; an empty level
  // leaves the image as it is.
  std::string image = FakeStub(4096);
  const std::string manifest = "<requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>";
  if (!level.empty()) image.replace(1024, manifest.size(), manifest);
  return image;
}

}  // namespace

TEST(PackCommandLine, SetupsThatCannotWorkAreRefusedWithTheReason) {
  const Tree tree = MakeTree("refusals");
  const std::string dir = Scratch("refusals_out");
  Put(dir + "/settings.ini", kSettings);
  Put(dir + "/nolaunch.ini", "[package]\ninfo-file = T.info\n");
  Put(dir + "/Stub.exe", StubWithManifest("requireAdministrator"));
  Put(dir + "/StubUser.exe", StubWithManifest("asInvoker"));
  const std::string build = "build --folder " + tree.root + " --quiet -o " + dir + "/out.exe ";
  const std::string settings = "--settings " + dir + "/settings.ini ";
  const struct {
    std::string args, message;  // message: "" when it builds
  } cases[] = {
      {settings, "--package-only"},  // -o without --stub
      {settings + "--package-only", ""},
      {settings + "--package-only --stub " + dir + "/Stub.exe", "exclude each other"},
      {"--settings " + dir + "/nolaunch.ini --stub " + dir + "/Stub.exe", "no [launch] file"},
      {settings + "--stub " + dir + "/Stub.exe", ""},
      {settings + "--stub " + dir + "/Stub.exe --per-user", "StubUser.exe"},
      {settings + "--stub " + dir + "/StubUser.exe", "give --per-user"},
      {settings + "--stub " + dir + "/StubUser.exe --per-user", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Removed before each case, so the existence check sees only this case's output.
    fs::remove(dir + "/out.exe");
    std::string out;
    const int code = RunTool(build + c.args, &out);
    if (c.message.empty()) {
      EXPECT_EQ(code, 0) << out;
    } else {
      EXPECT_NE(code, 0);
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      EXPECT_FALSE(StatPath(dir + "/out.exe").exists);
    }
  }
  // --per-user is recorded in the package.
  EXPECT_TRUE(PackageDescriptor(dir + "/out.exe").PerUser());
  std::string out;
  ASSERT_EQ(RunTool("list " + dir + "/out.exe", &out), 0) << out;
  EXPECT_NE(out.find(" per-user"), std::string::npos) << out;
  ASSERT_EQ(RunTool(build + settings + "--stub " + dir + "/Stub.exe", &out), 0) << out;
  // Rebuilt with the administrator stub and no --per-user.
  EXPECT_FALSE(PackageDescriptor(dir + "/out.exe").PerUser());

  // Symbolic links: refused, or followed on request.
  fs::create_symlink(tree.root + "/bin/setup.exe", tree.root + "/link.exe");
  // A link inside the folder is refused by default.
  EXPECT_NE(RunTool(build + settings + "--package-only", &out), 0);
  EXPECT_NE(out.find("symbolic link " + tree.root + "/link.exe (give --follow-links"), std::string::npos) << out;
  Put(dir + "/list.txt", tree.root + "/link.exe => copy.exe\n");
  // Links named in a list are refused as well.
  EXPECT_NE(RunTool("build --list " + dir + "/list.txt --package-only -o " + dir + "/l.pkg " + settings, &out), 0);
  EXPECT_NE(out.find("symbolic link"), std::string::npos) << out;
  ASSERT_EQ(RunTool(build + settings + "--package-only --follow-links", &out), 0) << out;
  ASSERT_EQ(RunTool("extract " + dir + "/out.exe -d " + dir + "/x --quiet", &out), 0) << out;
  // With --follow-links the link is packed as its target's bytes.
  EXPECT_EQ(Get(dir + "/x/link.exe"), Get(tree.root + "/bin/setup.exe"));
  fs::remove(tree.root + "/link.exe");
}

TEST(PackCommandLine, InternetSetupNeedsItsInnerSetupAndTheSameToken) {
  const Tree tree = MakeTree("internet");
  const std::string dir = Scratch("internet_out");
  fs::create_directories(dir + "/empty");
  // Builds a package-only setup with the given download section and the launch file.
  auto inner = [&](const std::string& name, const std::string& download) {
    Put(dir + "/" + name + ".ini", download + "[launch]\nfile = bin\\setup.exe\n");
    std::string out;
    EXPECT_EQ(RunTool("build --folder " + tree.root + " --settings " + dir + "/" + name + ".ini --package-only -o " +
                          dir + "/" + name + ".exe --quiet",
                      &out),
              0)
        << out;
  };
  inner("Good", "[download]\ntoken = net-token\n");
  inner("Other", "[download]\ntoken = other-token\n");
  inner("Plain", "");
  const struct {
    std::string download, message;  // message: "" when it builds
  } cases[] = {
      {"folder = http://dl.example\nfile = Good.exe\ntoken = net-token\n", "needs [download] package"},
      {"package = Good.exe\n", "needs a [download] token"},
      {"package = Plain.exe\ntoken = net-token\n", "carries no [download] token"},
      {"package = Other.exe\ntoken = net-token\n", "\"net-token\" differs from the inner setup's \"other-token\""},
      {"package = Good.exe\ntoken = net-token\n", ""},
  };
  // The cases run in order and only the last one builds, leaving Net.exe for list and extract
  // below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.download);
    // Every case sits under a [download] section that already names a folder, and marks the setup
    // as an internet setup.
    Put(dir + "/net.ini", "[download]\nfolder = http://dl.example/files\n" + c.download +
                              "[trailer]\ninternet-setup = 1\n");
    std::string out;
    // The folder is empty: an internet setup holds no files.
    const int code = RunTool("build --folder " + dir + "/empty --settings " + dir + "/net.ini --package-only -o " +
                                 dir + "/Net.exe --quiet",
                             &out);
    EXPECT_EQ(code == 0, c.message.empty()) << out;
    if (!c.message.empty()) EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  // list shows the download's SHA-256; extract names what it downloads.
  std::string out;
  ASSERT_EQ(RunTool("list " + dir + "/Net.exe", &out), 0) << out;
  EXPECT_NE(out.find("  setup SHA-256: " + Sha256Sum(dir + "/Good.exe") + "\n"), std::string::npos) << out;
  ASSERT_EQ(RunTool("extract " + dir + "/Net.exe -d " + dir + "/x --quiet", &out), 0) << out;
  EXPECT_NE(out.find("internet setup: it holds no files and downloads http://dl.example/files/Good.exe (" +
                     std::to_string(StatPath(dir + "/Good.exe").size) + " bytes, SHA-256 " +
                     Sha256Sum(dir + "/Good.exe") + ")"),
            std::string::npos)
      << out;
}

TEST(PackCommandLine, VerifyPointsAtThePublicKeyAndListShowsThePinnedOne) {
  const Tree tree = MakeTree("pub_hint");
  SignedSite site("pub_hint_out");
  Put(site.dir + "/settings.ini", kSettings);
  Put(site.dir + "/Stub.exe", FakeStub(4096));
  const std::string pkg = site.dir + "/Signed.exe";
  std::string out;
  ASSERT_EQ(RunTool("build --folder " + tree.root + " --settings " + site.dir + "/settings.ini --stub " + site.dir +
                        "/Stub.exe -o " + pkg + " --sign-key " + site.key + " --quiet",
                    &out),
            0)
      << out;
  // A private key path fails, with a hint that names its .pub.
  EXPECT_EQ(RunTool("verify " + pkg + " --key " + site.key, &out), 1);
  EXPECT_NE(out.find(site.key + " is a private key; verify takes the public one: " + site.key + ".pub"),
            std::string::npos)
      << out;
  ASSERT_EQ(RunTool("list " + pkg, &out), 0) << out;
  // list prints the pinned key in hex.
  EXPECT_NE(out.find("  pinned key: " + HexOf(site.pub) + "\n"), std::string::npos) << out;
}

TEST(PackCommandLine, HelpExplainsEveryTrailerFlagAndText) {
  std::string out;
  ASSERT_EQ(RunTool("build --help", &out), 0);
  for (const char* item : {"extract-notice ", "relaunch ", "activity-bar ", "agent-log ", "internet-setup ",
                           "ask-before-download ", "make-agent-copy ", "agent ", "s0 ", "s1 ", "s2 ", "s3 ", "s4 ",
                           "s5 ", "s6 ", "s7 ", "s8 ", "s9 ", "s10 ", "s11 ", "s12 ", "s13..s35", "--per-user",
                           "--package-only", "--follow-links"}) {
    // Each item must appear after a blank.
    const size_t at = out.find(std::string(" ") + item);
    EXPECT_NE(at, std::string::npos) << item;
    // Each is followed by its meaning on the same line, not left bare.
    const size_t end = out.find('\n', at);
    // At least eight more characters must follow the item before its line ends.
    EXPECT_GT(end - at, std::string(item).size() + 8) << item;
  }
  ASSERT_EQ(RunTool("--version", &out), 0);
  EXPECT_EQ(out, "brelok-pack 1.0.0\n");
}

TEST(PackCommandLine, InitWritesAProjectThatBuilds) {
  const std::string dir = Scratch("init") + "/Proj";
  std::string out;
  Put(Scratch("init_engine") + "/SampleEngine.exe", "engine bytes");
  // The engine path is the folder of Scratch("init_engine"), written out by hand.
  ASSERT_EQ(RunTool("init " + dir + " --name Hello --engine " + testing::TempDir() +
                        "brelok_pack_init_engine/SampleEngine.exe",
                    &out),
            0)
      << out;
  for (const char* file : {"settings.ini", "README.md", "app/engine.ini", "app/SampleEngine.exe", "keys/publisher.key",
                           "keys/publisher.key.pub"})
    EXPECT_TRUE(StatPath(dir + "/" + file).exists) << file;
  const std::string settingsText = Get(dir + "/settings.ini");
  // Every key of every section is there, set or (for [download]) commented.
  for (const char* key : {"update-site", "info-file", "agent-file", "token", "background", "; [download]",
                          "; package", "; folder", "; file", "; no-local-copy", "; size", "extract-notice",
                          "relaunch", "activity-bar", "agent-log", "internet-setup", "ask-before-download",
                          "make-agent-copy", "agent", "file", "arguments", "s0", "s12", "BtnText", "FontName"})
    EXPECT_TRUE(settingsText.find(std::string("\n") + key + " ") != std::string::npos ||
                settingsText.find(std::string("\n") + key + "\r") != std::string::npos)
        << key;
  // The settings file parses, with its launch, info and agent names taken from the engine and
  // --name.
  ASSERT_OK_AND_ASSIGN(const PackSettings settings, ReadSettingsFile(dir + "/settings.ini", 1));
  EXPECT_EQ(settings.launchFile, "SampleEngine.exe");
  EXPECT_EQ(settings.infoFile, "Hello.Update.info");
  EXPECT_EQ(settings.agentFile, "HelloAgent.exe");
  EXPECT_TRUE(settings.makeAgentCopy);
  const std::string readme = Get(dir + "/README.md");
  for (const char* command : {"brelok-pack build", "brelok-pack release", "http.server"})
    EXPECT_NE(readme.find(command), std::string::npos) << command;
  // The project builds as the README says.
  Put(dir + "/Stub.exe", FakeStub(4096));
  // The generated key signs a build.
  ASSERT_EQ(RunTool("build --folder " + dir + "/app --settings " + dir + "/settings.ini --stub " + dir +
                        "/Stub.exe --sign-key " + dir + "/keys/publisher.key -o " + dir + "/Hello-1.exe --quiet",
                    &out),
            0)
      << out;
  // A second init replaces nothing.
  EXPECT_NE(RunTool("init " + dir + " --name Hello", &out), 0);
  EXPECT_NE(out.find("replaces nothing"), std::string::npos) << out;
  // A name with a blank is refused.
  EXPECT_NE(RunTool("init " + dir + "2 --name 'bad name'", &out), 0);
}

TEST(PackSigning, ReleaseSignsWithAuthenticodeBeforeHashing) {
  const Tree tree = MakeTree("authenticode");
  SignedSite site("authenticode_out");
  Put(site.dir + "/settings.ini", std::string(kSettings).substr(0, std::string(kSettings).find("[download]")) +
                                      "[launch]\nfile = bin\\setup.exe\n");
  // osslsigncode signs real programs only: the Windows tree's Stub.exe.
  const std::string stub = fs::path(BRELOK_PACK_EXE).parent_path().parent_path().string() + "/win32/stub/Stub.exe";
  if (!StatPath(stub).exists) GTEST_SKIP() << "no " << stub << " (the Windows tree is not built)";
  Put(site.dir + "/Stub.exe", Get(stub));
  // A self-signed RSA certificate, valid for two days.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + site.dir + "/ac.key -out " +
                         site.dir + "/ac.crt -subj /CN=Test 2>/dev/null")
                            .c_str()),
            0);
  std::string out;
  ASSERT_EQ(RunTool("release --folder " + tree.root + " --settings " + site.dir + "/settings.ini --stub " + site.dir +
                        "/Stub.exe --sign-key " + site.key + " --version 2 --out " + site.dir + "/site" +
                        " --authenticode-cert " + site.dir + "/ac.crt --authenticode-key " + site.dir + "/ac.key --quiet",
                    &out),
            0)
      << out;
  const std::string setup = site.dir + "/site/Tool-2.exe";
  // osslsigncode verifies the setup against the certificate as its own CA.
  EXPECT_EQ(std::system(("osslsigncode verify -CAfile " + site.dir + "/ac.crt -in " + setup + " >/dev/null 2>&1").c_str()),
            0);
  // Hash and detached signature are of the file as served: the signed one.
  EXPECT_EQ(IniReader(Get(site.dir + "/site/Tool.Update.info"))("NewSetup", "SHA256OfUpdateFile"), Sha256Sum(setup));
  EXPECT_TRUE(OpensslVerifies(site.key + ".pub", setup + ".sig", setup));
  // No intermediate file is left beside the setup.
  EXPECT_FALSE(StatPath(setup + ".authenticode").exists);
  EXPECT_NE(RunTool("release --folder " + tree.root + " --settings " + site.dir + "/settings.ini --stub " + site.dir +
                        "/Stub.exe --sign-key " + site.key + " --version 3 --out " + site.dir + "/site" +
                        " --authenticode-cert " + site.dir + "/ac.crt --quiet",
                    &out),
            0);
  // A certificate without its key is refused.
  EXPECT_NE(out.find("go together"), std::string::npos) << out;
}

// release --delta-from: a patch per earlier setup beside the new one, listed
// and signed so that an agent rebuilds exactly the new setup's expanded form,
// while the file's own signed form (what agents without patches check) stays.
TEST(PackRelease, PatchesFromEarlierSetups) {
  SignedSite site("release_delta");
  Put(site.dir + "/Stub.exe", FakeStub(4096));
  Put(site.dir + "/app-files/library.bin", RandomBytes(200000, 4));
  const std::string out_dir = site.dir + "/site";
  const std::string release = "release --folder " + site.dir + "/app-files --settings " + site.dir +
                              "/app.ini --stub " + site.dir + "/Stub.exe --out " + out_dir + " --quiet --sign-key " +
                              site.key;
  std::string out, error;
  ASSERT_EQ(RunTool(release + " --version 1", &out), 0) << out;
  const std::string v1 = site.dir + "/Tool-1.exe";
  // v1 is moved out of the site folder and serves as the base.
  fs::rename(out_dir + "/Tool-1.exe", v1);
  Put(site.dir + "/app-files/readme.txt", "app, version 2");
  // The same base given twice is refused.
  EXPECT_NE(RunTool(release + " --version 2 --delta-from " + v1 + " --delta-from " + v1, &out), 0);
  EXPECT_NE(out.find("the same base"), std::string::npos) << out;
  // The random update file is not a single-file setup.
  EXPECT_NE(RunTool(release + " --version 2 --delta-from " + site.inner, &out), 0);
  EXPECT_NE(out.find("not a single-file setup"), std::string::npos) << out;
  ASSERT_EQ(RunTool(release + " --version 2 --delta-from " + v1, &out), 0) << out;

  const std::string infoPath = out_dir + "/Tool.Update.info";
  const std::string info = Get(infoPath);
  const int64_t now = int64_t(std::time(nullptr));
  // The info file, with its patch list, verifies.
  EXPECT_TRUE(site.Check(info, now).Ok()) << site.Check(info, now).Reason() << info;
  const Result<std::string> expandedBase = ExpandedSetupOf(v1);
  const Result<std::string> expandedTarget = ExpandedSetupOf(out_dir + "/Tool-2.exe");
  ASSERT_TRUE(expandedBase) << expandedBase.Detail();
  ASSERT_TRUE(expandedTarget) << expandedTarget.Detail();
  const std::string& base = expandedBase.Value();
  const std::string& target = expandedTarget.Value();
  Sha256Digest baseDigest, targetDigest;
  ASSERT_TRUE(Sha256Of(base, baseDigest) && Sha256Of(target, targetDigest));
  PinnedKey pinned;
  pinned.state = PinnedKey::State::Key;
  pinned.key = site.pub;
  PackVerifier verifier;
  // patchFor looks up the patch for the base's digest in the info file, checking it under the
  // pinned key.
  const auto patchFor = [&](const std::string& text) {
    return PatchForBase(IniReader(text), pinned, verifier, baseDigest);
  };
  auto entry = patchFor(info);
  ASSERT_TRUE(entry.Ok()) << DeltaFaultText(entry.Fault()) << info;
  const std::string patch = Get(out_dir + "/" + entry.Value().patchName);
  Sha256Digest patchDigest;
  ASSERT_TRUE(Sha256Of(patch, patchDigest));
  EXPECT_EQ(entry.Value().patchSize, int64_t(patch.size()));
  EXPECT_EQ(entry.Value().patchSha256, patchDigest);
  EXPECT_EQ(entry.Value().rebuiltSize, int64_t(target.size()));
  EXPECT_EQ(entry.Value().rebuiltSha256, targetDigest);
  // library.bin is already in the base, so the patch carries little beyond the changed readme.
  EXPECT_LT(patch.size(), 2000u);  // the library is in the base
  std::string rebuilt(target.size(), '\0');
  // ApplyPatch writes into a buffer of the rebuilt size.
  ASSERT_TRUE(ApplyPatch({base.data(), base.size()}, {patch.data(), patch.size()}, &rebuilt[0], rebuilt.size()).Ok());
  EXPECT_EQ(rebuilt, target);

  // A list changed after signing no longer verifies; the file itself still does.
  std::string changed = info;
  const size_t at = changed.find(entry.Value().patchName);
  ASSERT_NE(at, std::string::npos);
  // Replaces the first four characters of the patch name.
  changed.replace(at, 4, "Evil");
  // The file's own signed form does not cover the patch list.
  EXPECT_TRUE(site.Check(changed, now).Ok());
  EXPECT_EQ(patchFor(changed).Fault(), DeltaFault::SignatureMismatch);
  // rollout signs the list again with the file.
  ASSERT_EQ(RunTool("rollout --info-file " + infoPath + " --sign-key " + site.key + " --percent 50", &out), 0) << out;
  // The re-signed list verifies again.
  EXPECT_TRUE(patchFor(Get(infoPath)).Ok());
}
