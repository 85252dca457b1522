/*
 * Tests the path-string helpers for Windows-style paths: adding and removing trailing backslashes,
 * collapsing doubled separators, splitting off the directory or file name, and finding roots for
 * free-space queries and volume checks. Further tests cover size arithmetic for partial reads and
 * chunked writes, and the batch text for a program that deletes itself. The lead-byte predicate
 * set by SetLeadBytePredicate is process-wide state. The fixture and the exhaustive test install a
 * fake double-byte predicate, so a 0x5C byte after a lead byte counts as part of a character, not
 * as a separator, and both reset it to nullptr afterwards. The last test checks properties over
 * every short string instead of exact outputs.
 */
#include "foundation/Files.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of input and expected output; the input is streamed on a mismatch.
struct PathCase {
  const char* in;
  const char* out;
};

// Shift-JIS-like lead bytes, so that "\x95\\" is one character.
bool FakeLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Wraps each test in the fake double-byte rules. TearDown must restore nullptr, or the following
// tests would run with those rules still in force.
class DoubleBytePaths : public ::testing::Test {
 protected:
  void SetUp() override { SetLeadBytePredicate(FakeLeadByte); }
  void TearDown() override { SetLeadBytePredicate(nullptr); }
};

}  // namespace

// Adding keeps at most one trailing separator ("C:\dir\\" ends with one) and gives a bare drive
// its root. Empty text becomes a lone backslash, and "\\" is left as the network prefix. Quotes
// get no special treatment.
TEST(FilesPaths, SetTrailingBackslash) {
  const PathCase added[] = {
      {"C:\\", "C:\\"},         {"C:", "C:\\"},           {"C:\\dir", "C:\\dir\\"}, {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\dir\\\\", "C:\\dir\\"}, {"", "\\"},           {"\\", "\\"},             {"\\\\", "\\\\"},
      {"\\\\srv\\share", "\\\\srv\\share\\"}, {"a", "a\\"}, {"\"C:\\x\"", "\"C:\\x\"\\"},
  };
  for (const PathCase& c : added) EXPECT_EQ(SetTrailingBackslash(c.in, Backslash::With), c.out) << c.in;
  // Removal stops at a root made only of separators: "\" and "\\" stay, and "\\\" is cut back to
  // "\\". A drive root loses its backslash ("C:").
  const PathCase removed[] = {
      {"C:\\", "C:"},           {"C:", "C:"},         {"C:\\dir\\", "C:\\dir"}, {"C:\\dir\\\\\\", "C:\\dir"},
      {"", ""},                 {"\\", "\\"},         {"\\\\", "\\\\"},         {"\\\\\\", "\\\\"},
      {"\\\\srv\\share\\", "\\\\srv\\share"}, {"dir", "dir"},
  };
  for (const PathCase& c : removed) EXPECT_EQ(SetTrailingBackslash(c.in, Backslash::Without), c.out) << c.in;
}

// Unlike SetTrailingBackslash, this strips even a path that is nothing but separators, so "\" and
// "\\" become empty.
TEST(FilesPaths, ExcludeBackslash) {
  const PathCase cases[] = {
      {"\\", ""},   {"", ""},           {"C:\\", "C:"},   {"C:\\dir\\", "C:\\dir"}, {"C:\\dir\\\\", "C:\\dir"},
      {"a\\", "a"}, {"\\\\", ""},       {"C:", "C:"},     {"dir", "dir"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(ExcludeBackslash(c.in), c.out) << c.in;
}

// Runs inside the path shrink to one backslash. The leading "\\" of a network path survives, also
// right after an opening quote, and a third leading backslash is dropped.
TEST(FilesPaths, CollapseBackslashes) {
  const PathCase kept[] = {
      {"", ""},
      {"\\", "\\"},
      {"\\\\", "\\\\"},
      {"C:", "C:"},
      {"C:\\\\dir\\\\\\x", "C:\\dir\\x"},
      {"\\\\srv\\\\share", "\\\\srv\\share"},  // the network prefix survives
      {"\\\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\\\", "\\\\"},
      {"\"\\\\srv\\\\share\"", "\"\\\\srv\\share\""},  // quoted network path
      {"\"C:\\a\" \"\\\\srv\\x\"", "\"C:\\a\" \"\\\\srv\\x\""},
      {"rel\\\\dir", "rel\\dir"},
      {"C:\\dir\\\\", "C:\\dir\\\\"},  // the last pair is not inside the path
  };
  for (const PathCase& c : kept) EXPECT_EQ(CollapseBackslashes(c.in), c.out) << c.in;
  // Collapsing leaves a trailing pair alone, so these rows pass the result through
  // ExcludeBackslash to show the combined effect.
  const PathCase excluded[] = {
      {"C:\\\\dir\\\\", "C:\\dir"},
      {"\\", ""},
      {"C:\\", "C:"},
      {"\"C:\\x\\\\y\"", "\"C:\\x\\y\""},
  };
  for (const PathCase& c : excluded) EXPECT_EQ(ExcludeBackslash(CollapseBackslashes(c.in)), c.out) << c.in;
}

// Everything up to and including the last backslash or drive colon is kept. A bare file name has
// no directory and gives empty text.
TEST(FilesPaths, PathDirectory) {
  EXPECT_EQ(PathDirectory("C:\\dir\\*.tmp"), "C:\\dir\\");
  EXPECT_EQ(PathDirectory("C:*.tmp"), "C:");
  EXPECT_EQ(PathDirectory("*.tmp"), "");
  EXPECT_EQ(PathDirectory(""), "");
  EXPECT_EQ(PathDirectory("\\"), "\\");
}

// The name starts after the last backslash, forward slash or drive colon, so URLs split the same
// way. A path ending in a separator has an empty name.
TEST(FilesPaths, FileNamePart) {
  const PathCase cases[] = {
      {"C:\\dir\\Setup.exe", "Setup.exe"}, {"http://host/dir/x.info", "x.info"}, {"C:x.txt", "x.txt"},
      {"plain.txt", "plain.txt"},           {"C:\\dir\\", ""},                      {"", ""},
  };
  for (const PathCase& c : cases) EXPECT_EQ(FileNamePart(c.in), c.out) << c.in;
}

// The final 0x5C is the second byte of a character, so it is neither removed nor counted as a
// trailing separator. Adding appends a real backslash, and the file name is the whole two-byte
// character.
TEST_F(DoubleBytePaths, TrailByteBackslashIsNoSeparator) {
  const std::string table = "C:\\\x95\\";  // ends with the two-byte character 0x95 0x5C
  EXPECT_FALSE(IsCharStart(table, table.size() - 1));
  EXPECT_EQ(SetTrailingBackslash(table, Backslash::Without), table);
  EXPECT_EQ(SetTrailingBackslash(table, Backslash::With), table + "\\");
  EXPECT_EQ(ExcludeBackslash(table), table);
  EXPECT_EQ(ExcludeBackslash(table + "\\"), table);
  EXPECT_EQ(FileNamePart(table), "\x95\\");
  // A trail byte that itself looks like a lead byte must not hide the real
  // backslash after it: 0x88 0x9F is one character.
  const std::string tricky = "C:\\\x88\x9F\\";
  // Checking 0x9F by itself would take it for a lead byte that swallows the final backslash. The
  // expected cut only holds if character starts are counted forward from the start of the text.
  EXPECT_EQ(ExcludeBackslash(tricky), "C:\\\x88\x9F");
  // Doubled backslash whose first byte is a trail byte: nothing to collapse.
  EXPECT_EQ(CollapseBackslashes("C:\\\x95\\\\x"), "C:\\\x95\\\\x");
  // Of the three backslashes after 0x95, the first is its trail byte and the other two form the
  // pair that collapses to one.
  EXPECT_EQ(CollapseBackslashes("C:\\\x95\\\\\\x"), "C:\\\x95\\\\x");
  EXPECT_EQ(PathDirectory("C:\\\x95\\"), "C:\\");
  // A lead byte as the very last byte never reads past the end.
  EXPECT_TRUE(IsCharStart("a\x95", 1));
  EXPECT_EQ(SetTrailingBackslash("ab\x95", Backslash::With), "ab\x95\\");
}

// The count is clipped to what remains after the offset, and 0 means the whole rest. A negative
// offset or count, or an offset at or past the end, gives 0. The limit is on the length, not the
// offset: 10 bytes read past 4 GiB work, but a whole 5 GiB file is refused with 0.
TEST(FilesRead, PartLength) {
  struct Case {
    int64_t size, count, offset, expected;
  } cases[] = {
      {100, 0, 0, 100},   // the whole file
      {100, 0, 40, 60},   // the rest
      {100, 10, 40, 10},
      {100, 500, 40, 60},  // more than the rest
      {100, 0, 100, 0},    // offset at the end
      {100, 0, 101, 0},    // beyond it
      {100, 0, -1, 0},
      {100, -5, 0, 0},
      {0, 0, 0, 0},
      {5LL << 32, 10, (4LL << 32) + 7, 10},  // beyond 4 GiB
      {5LL << 32, 0, 0, 0},                  // too large for one text
      {(4LL << 32) + 10, 0, 4LL << 32, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadPartLength(c.size, c.count, c.offset), c.expected) << c.size << " " << c.count << " " << c.offset;
  }
}

// Sizes up to 1 MiB are written in one piece. Above that the piece is a tenth of the size,
// truncated and capped at 1 MiB: 1048577 gives 104857 and 200000000 gives 1048576.
TEST(FilesWrite, PieceSizes) {
  EXPECT_EQ(WritePieceSize(0), 0u);
  EXPECT_EQ(WritePieceSize(1), 1u);
  EXPECT_EQ(WritePieceSize(1048576), 1048576u);  // one call
  EXPECT_EQ(WritePieceSize(1048577), 104857u);
  EXPECT_EQ(WritePieceSize(5000000), 500000u);
  EXPECT_EQ(WritePieceSize(10485760), 1048576u);
  EXPECT_EQ(WritePieceSize(200000000), 1048576u);  // at most 1 MiB
}

// DiskFreeRoot upper-cases the drive letter and accepts forward slashes. A network path needs both
// server and share and gains a trailing backslash, while an incomplete one gives empty text.
// Relative or quoted text gives a lone backslash.
TEST(FilesDiskFree, RootsAndQueryDirectories) {
  const PathCase roots[] = {
      {"C:\\Temp\\x", "C:\\"}, {"c:", "C:\\"},     {"d:/dir/f", "D:\\"}, {"\\\\srv\\share\\dir", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share\\"}, {"\\\\srv", ""}, {"\\\\", ""}, {"\\\\\\x", ""},
      {"", ""},                {"\\", "\\"},       {"dir\\f", "\\"},     {"\"C:\\x\"", "\\"},
  };
  for (const PathCase& c : roots) EXPECT_EQ(DiskFreeRoot(c.in), c.out) << c.in;
  const PathCase extended[] = {
      {"C:\\Temp\\x\\y", "C:\\Temp"}, {"C:\\nonexistent-file.txt", "C:\\nonexistent-file.txt"},
      {"C:\\", "C:\\"},               {"C:", "C:\\"},
      {"c:/Temp/x", "c:\\Temp"},      {"data\\x", "data"},
      {"\\\\srv\\share\\d\\e", "\\\\srv\\share\\"},
      {"", ""},
  };
  // The extended call keeps the drive letter's case and turns slashes into backslashes, and a
  // network path is cut back to its share root. The cluster call in the next lines only ever gets
  // the upper-cased drive root.
  for (const PathCase& c : extended) EXPECT_EQ(DiskFreeQueryDir(c.in, DiskFreeCall::Extended), c.out) << c.in;
  EXPECT_EQ(DiskFreeQueryDir("C:\\Temp\\x\\y", DiskFreeCall::Clusters), "C:\\");
  EXPECT_EQ(DiskFreeQueryDir("e:\\Temp", DiskFreeCall::Clusters), "E:\\");
}

// Roots include empty text, bare separators, a drive with or without separators, a server or share
// with or without a trailing backslash, surrounding blanks and forward slashes. Any component
// below the root, or a drive-relative name, is not a root.
TEST(FilesDelete, VolumeRootsAreRecognised) {
  for (const char* root : {"", "\\", "\\\\", "C:", "C:\\", "c:\\\\", "\\\\srv", "\\\\srv\\share", "\\\\srv\\share\\",
                           " C:\\ ", "d:/"}) {
    EXPECT_TRUE(IsVolumeRoot(root)) << root;
  }
  for (const char* dir : {"C:\\x", "C:\\x\\", "\\\\srv\\share\\x", "x", "\\x", "C:x"}) {
    EXPECT_FALSE(IsVolumeRoot(dir)) << dir;
  }
}

TEST(FilesDelete, DeleteMySelfScript) {
  const std::string exe = "C:\\Program Files\\App\\X_app.exe";
  const std::string dir = "C:\\Program Files\\App";
  const std::string batch = "C:\\Temp\\_DEL_ME_.BAT";
  // The script loops on DEL until the executable is really gone, may remove the folder with RD,
  // and then deletes its own batch file last. Lines end in CRLF, and OwnFolder::Keep drops only
  // the RD line.
  EXPECT_EQ(DeleteMySelfScript(exe, dir, batch, OwnFolder::Remove),
            ":START\r\n"
            "DEL \"C:\\Program Files\\App\\X_app.exe\"\r\n"
            "IF exist \"C:\\Program Files\\App\\X_app.exe\" GOTO START\r\n"
            "RD \"C:\\Program Files\\App\"\r\n"
            "DEL \"C:\\Temp\\_DEL_ME_.BAT\"\r\n");
  EXPECT_EQ(DeleteMySelfScript(exe, dir, batch, OwnFolder::Keep),
            ":START\r\n"
            "DEL \"C:\\Program Files\\App\\X_app.exe\"\r\n"
            "IF exist \"C:\\Program Files\\App\\X_app.exe\" GOTO START\r\n"
            "DEL \"C:\\Temp\\_DEL_ME_.BAT\"\r\n");
}

// Paths of length 0 to 4 over the seven-character alphabet give 1 + 7 + 49 + 343 + 2401 = 2801
// strings. Each round extends only the strings of the previous length, so no string is generated
// twice. Each string runs once without and once with the fake lead bytes.
TEST(FilesPaths, EveryShortOddPathKeepsTheInvariants) {
  // All texts of up to four characters over the characters that matter, with
  // and without double-byte lead bytes; the sanitizers watch every read.
  const std::string alphabet = std::string("\\\":C/a") + '\x95';
  std::vector<std::string> paths = {""};
  for (size_t length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& p : paths) {
      if (p.size() != length - 1) continue;
      for (char c : alphabet) longer.push_back(p + c);
    }
    paths.insert(paths.end(), longer.begin(), longer.end());
  }
  for (LeadBytePredicate lead : {LeadBytePredicate(nullptr), LeadBytePredicate(FakeLeadByte)}) {
    SetLeadBytePredicate(lead);
    for (const std::string& p : paths) {
      const std::string with = SetTrailingBackslash(p, Backslash::With);
      ASSERT_FALSE(with.empty()) << p;
      EXPECT_EQ(with.back(), '\\') << p;
      // A text cut inside a double-byte character swallows the appended byte.
      const bool cutCharacter = lead && !p.empty() && lead(static_cast<unsigned char>(p.back())) &&
                                IsCharStart(p, p.size() - 1);
      if (!cutCharacter) {
        EXPECT_EQ(SetTrailingBackslash(with, Backslash::With), with) << p;
      }
      const std::string without = SetTrailingBackslash(p, Backslash::Without);
      EXPECT_EQ(SetTrailingBackslash(without, Backslash::Without), without) << p;
      EXPECT_EQ(ExcludeBackslash(ExcludeBackslash(p)), ExcludeBackslash(p)) << p;
      EXPECT_LE(CollapseBackslashes(p).size(), p.size()) << p;
      EXPECT_LE(ExcludeBackslash(CollapseBackslashes(p)).size(), p.size()) << p;
      const std::string root = DiskFreeRoot(p);
      EXPECT_TRUE(root.empty() || root.back() == '\\') << p;
      EXPECT_TRUE(p.empty() || !DiskFreeQueryDir(p, DiskFreeCall::Extended).empty() || root.empty()) << p;
      EXPECT_LE(PathDirectory(p).size(), p.size()) << p;
      // The result is ignored, so this call only exposes out-of-bounds reads to the sanitizers.
      IsVolumeRoot(p);
    }
  }
  SetLeadBytePredicate(nullptr);
}
