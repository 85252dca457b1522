/*
 * Tests the Windows file helpers on real files in a scratch folder that each FilesTest creates in
 * SetUp and removes with DeleteTree in TearDown. It covers partial reads with offsets and
 * trimming, writing and appending with an optional DOS date stamp, 64-bit sizes and seeks on a
 * sparse file, free-space queries, case-insensitive searches in folder trees and across drives,
 * deletion by mask and by tree, the CD eject guard, and a program deleting itself through a batch
 * file. Tests that need drive F: or a CD-ROM skip themselves when it is absent, and FilesChild
 * runs only inside a copy started by RunChild.
 */
#include "foundation/win/FilesWin.h"

#include <winioctl.h>

#include <gtest/gtest.h>

#include "foundation/Text.h"
#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/SystemEnvironment.h"

using namespace testsupport;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ScratchDir("files"); }
  // Attributes::Clear lets TearDown remove files that a test made read-only.
  void TearDown() override { DeleteTree(dir_, Attributes::Clear); }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  std::string dir_;
};

// Reads the last-write time back in kDate's layout: UTC is converted to local time first, then the
// DOS date goes in the high 16 bits and the DOS time in the low 16.
uint32_t LastWriteDosDate(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME utc = {}, local = {};
  GetFileTime(file, nullptr, nullptr, &utc);
  CloseHandle(file);
  FileTimeToLocalFileTime(&utc, &local);
  WORD date = 0, time = 0;
  FileTimeToDosDateTime(&local, &date, &time);
  return (uint32_t(date) << 16) | time;
}

// 15 March 2021, 10:20:30 as a DOS date-time.
constexpr uint32_t kDate = (uint32_t((2021 - 1980) << 9 | 3 << 5 | 15) << 16) | (10 << 11 | 20 << 5 | 30 / 2);

}  // namespace

TEST_F(FilesTest, ReadFilePartCases) {
  const std::string path = Path("part.bin");
  // Two leading spaces, an embedded NUL and a CRLF, nine bytes in all, tell trimming apart from
  // binary-safe reading.
  ASSERT_TRUE(WriteBytes(path, std::string("  ab\0cd\r\n", 9)));
  const struct {
    int64_t count, offset;
    Whitespace whitespace;
    std::string expected;
  } cases[] = {
      {0, 0, Whitespace::Keep, std::string("  ab\0cd\r\n", 9)},  // the whole file, NUL included
      {0, 0, Whitespace::Trim, std::string("ab\0cd", 5)},
      {3, 2, Whitespace::Keep, std::string("ab\0", 3)},
      {100, 5, Whitespace::Keep, "cd\r\n"},  // more than the rest: the rest
      {0, 9, Whitespace::Keep, ""},          // at the end
      {0, 10, Whitespace::Keep, ""},         // beyond it
      {0, -1, Whitespace::Keep, ""},
      {-1, 0, Whitespace::Keep, ""},
  };
  // Count 0 means the rest of the file from the offset; a negative count or offset, or an offset
  // at or past the end, gives empty text. Count 3 at offset 2 gives 'a', 'b' and the NUL, and Trim
  // drops the spaces and CRLF but keeps the inner NUL.
  for (const auto& c : cases) {
    EXPECT_EQ(ReadFilePart(path, c.count, c.whitespace, c.offset), c.expected) << c.count << " @" << c.offset;
  }
  EXPECT_EQ(ReadFilePart(Path("missing.bin"), 0, Whitespace::Keep, 0), "");
  // Reading a folder gives empty text, as do the empty, root-only, bare-drive, quoted and
  // unreachable-share names below.
  EXPECT_EQ(ReadFilePart(dir_, 0, Whitespace::Keep, 0), "");
  for (const char* odd : {"", "\\", "C:", "\"C:\\x\"", "\\\\no-server\\share\\x"}) {
    EXPECT_EQ(ReadFilePart(odd, 0, Whitespace::Keep, 0), "") << odd;
  }
}

TEST_F(FilesTest, ReadSharesWithWriters) {
  const std::string path = Path("open.log");
  ASSERT_TRUE(WriteBytes(path, "held open"));
  // The writer shares read and write, so ReadFilePart and AppendTextFile must open with sharing
  // that admits a writer already holding the file.
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadFilePart(path, 0, Whitespace::Keep, 0), "held open");
  EXPECT_TRUE(AppendTextFile(path, "!", LineEnd::None, 0));
  CloseHandle(writer);
  // The append made while the writer still held the file lands at its end.
  EXPECT_EQ(ReadBytes(path), "held open!");
}

TEST_F(FilesTest, WriteTextFileCreatesTruncatesAndAppends) {
  const std::string path = Path("w.txt");
  // The bytes include a NUL and 0xFF, so WriteTextFile must write the given length unchanged
  // rather than stop at a terminator.
  const std::string bytes("x\0y\xff", 4);
  EXPECT_TRUE(WriteTextFile(path, bytes, 0, WriteMode::Replace));
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_TRUE(WriteTextFile(path, "more", 0, WriteMode::Append));
  EXPECT_EQ(ReadBytes(path), bytes + "more");
  EXPECT_TRUE(WriteTextFile(path, "", 0, WriteMode::Replace));  // empty text truncates
  EXPECT_EQ(GetFileSizeByName(path), 0);
  EXPECT_TRUE(Exists(path));
  // Append creates a missing file instead of failing.
  EXPECT_TRUE(WriteTextFile(Path("new-by-append.txt"), "a", 0, WriteMode::Append));
  EXPECT_EQ(ReadBytes(Path("new-by-append.txt")), "a");
  // A file that cannot be created is a failure, even for an empty text.
  EXPECT_FALSE(WriteTextFile(Path("no-such-dir\\f.txt"), "", 0, WriteMode::Replace));
  EXPECT_FALSE(WriteTextFile(Path("no-such-dir\\f.txt"), "x", 0, WriteMode::Append));
  // A folder and an empty path are refused just like a path in a missing folder.
  EXPECT_FALSE(WriteTextFile(dir_, "x", 0, WriteMode::Replace));
  EXPECT_FALSE(WriteTextFile("", "x", 0, WriteMode::Replace));
}

TEST_F(FilesTest, WriteTextFileInPiecesAndWithDate) {
  const std::string path = Path("big.bin");
  // Five million bytes exercise writing in pieces; the pattern (i*7919)>>3 keeps changing, so a
  // piece written twice or skipped would show.
  std::string big(5000000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
  EXPECT_TRUE(WriteTextFile(path, big, kDate, WriteMode::Replace));
  EXPECT_EQ(ReadBytes(path), big);
  // DOS time keeps seconds in two-second steps, so kDate's 30 seconds is held as 15 and must read
  // back unchanged.
  EXPECT_EQ(LastWriteDosDate(path), kDate);
  EXPECT_TRUE(WriteTextFile(path, "tail", 0, WriteMode::Append));
  EXPECT_EQ(GetFileSizeByName(path), 5000004);
  // Count 0 from offset 5,000,000 returns exactly the four appended bytes.
  EXPECT_EQ(ReadFilePart(path, 0, Whitespace::Keep, 5000000), "tail");
}

TEST_F(FilesTest, AppendTextFile) {
  const std::string path = Path("agent.log");
  EXPECT_TRUE(AppendTextFile(path, "first", LineEnd::Add, 0));
  EXPECT_TRUE(AppendTextFile(path, "second", LineEnd::None, 0));
  // An empty text with LineEnd::Add still writes CRLF, which closes the line 'second' left open,
  // and stamps kDate.
  EXPECT_TRUE(AppendTextFile(path, "", LineEnd::Add, kDate));
  EXPECT_EQ(ReadBytes(path), "first\r\nsecond\r\n");
  EXPECT_EQ(LastWriteDosDate(path), kDate);
  EXPECT_TRUE(AppendTextFile(path, "", LineEnd::None, 0));  // nothing to write
  EXPECT_EQ(ReadBytes(path), "first\r\nsecond\r\n");
  EXPECT_FALSE(AppendTextFile(Path("no-such-dir\\a.log"), "x", LineEnd::Add, 0));
  EXPECT_FALSE(AppendTextFile(dir_, "x", LineEnd::Add, 0));
}

TEST_F(FilesTest, SizesAndSeeksBeyondFourGiB) {
  const std::string path = Path("sparse.bin");
  // Size is 5*2^32+123 = 21,474,836,603 bytes and the mark goes at 4*2^32+7 = 17,179,869,191; both
  // are beyond 32 bits, so a lost high part would land at the wrong place.
  const int64_t size = (5LL << 32) + 123;
  const int64_t where = (4LL << 32) + 7;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  // Sparse marking keeps the file from filling the disk; its result is not checked.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  // SeekFile counts from the start for origin 0, the current position for 1 and the end for 2,
  // returns the new position, and gives -1 for any other origin or a bad handle.
  EXPECT_EQ(SeekFile(file, size, 0), size);
  ASSERT_TRUE(SetEndOfFile(file));
  EXPECT_EQ(GetFileSizeByHandle(file), size);
  EXPECT_EQ(SeekFile(file, where, 0), where);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "MARK", 4, &written, nullptr));
  EXPECT_EQ(SeekFile(file, 0, 1), where + 4);
  // From the end, 21,474,836,603 - 123 is exactly 5*2^32; going back 5*2^32 from there reaches 0.
  EXPECT_EQ(SeekFile(file, -123, 2), 5LL << 32);
  EXPECT_EQ(SeekFile(file, -(5LL << 32), 1), 0);
  EXPECT_EQ(SeekFile(file, 0, 3), -1);  // no such origin
  CloseHandle(file);

  EXPECT_EQ(GetFileSizeByName(path), size);
  // A wildcard name gives the size of its match, here the only .bin file.
  EXPECT_EQ(GetFileSizeByName(Path("*.bin")), size);
  EXPECT_EQ(ReadFilePart(path, 4, Whitespace::Keep, where), "MARK");
  // The last three bytes were never written and read back as zeros.
  EXPECT_EQ(ReadFilePart(path, 0, Whitespace::Keep, size - 3), std::string(3, '\0'));
  // The rest from offset 0 is far more than one text may hold.
  EXPECT_EQ(ReadFilePart(path, 0, Whitespace::Keep, 0), "");
  // A length a text may hold but no 32-bit heap gives: nothing read, no end.
  EXPECT_EQ(ReadFilePart(path, kMaxReadPart - 1, Whitespace::Keep, 0), "");
  // A bad handle gives -1 for size and seek, while a name that matches nothing, or an empty name,
  // gives size 0.
  EXPECT_EQ(GetFileSizeByHandle(INVALID_HANDLE_VALUE), -1);
  EXPECT_EQ(SeekFile(INVALID_HANDLE_VALUE, 0, 0), -1);
  EXPECT_EQ(GetFileSizeByName(Path("*.none")), 0);
  EXPECT_EQ(GetFileSizeByName(""), 0);
  DeleteFileA(path.c_str());
}

TEST_F(FilesTest, DiskFreeWithAndWithoutTheExtendedCall) {
  const double root = GetDiskFree("C:\\");
  EXPECT_GT(root, 0.0);
  // Free space moves while other tests write: compare within 64 MiB.
  const double slack = 64.0 * 1048576;
  // Any path on a drive reports that drive's free bytes: a missing file, missing nested folders,
  // forward slashes, lower case and a bare drive all resolve to C:.
  EXPECT_NEAR(GetDiskFree("C:\\nonexistent-file.txt"), root, slack);
  EXPECT_NEAR(GetDiskFree(dir_ + "\\x\\y"), root, slack);
  EXPECT_NEAR(GetDiskFree("c:/windows/system32"), root, slack);
  EXPECT_NEAR(GetDiskFree("c:"), root, slack);
  // Clusters selects the cluster-based query, which must also resolve a deep path to its drive.
  EXPECT_GT(GetDiskFreeWith("C:\\Temp\\x", DiskFreeCall::Clusters), 0.0);
  // 'c' without a colon is a relative name resolved on the current drive; the bound -1.0 + 1 is 0.
  EXPECT_GT(GetDiskFreeWith("c", DiskFreeCall::Clusters), -1.0 + 1) << "relative: the current drive";
  SetCurrentDirectoryA(dir_.c_str());
  EXPECT_NEAR(GetDiskFree("relative\\file.txt"), root, slack);
  EXPECT_NEAR(GetDiskFree("\\"), root, slack);
  // Left as the current directory, the scratch folder could not be removed by TearDown, so the
  // current directory moves away first.
  SetCurrentDirectoryA(GetTempDir(Backslash::Without).c_str());
  // Empty names, a bare UNC prefix, an unreachable server and a path on drive Q: give -1 from both
  // calls.
  for (const char* none : {"", "\\\\", "\\\\no-server", "Q:\\x"}) {
    EXPECT_EQ(GetDiskFree(none), -1.0) << none;
    EXPECT_EQ(GetDiskFreeWith(none, DiskFreeCall::Clusters), -1.0) << none;
  }
}

TEST_F(FilesTest, FindInTrees) {
  // Builds a\b\Deep holding target.txt, a hidden folder with secret.txt two levels down, and a
  // file named Deep under c, so file and folder searches can be told apart.
  for (const char* sub : {"a", "a\\b", "a\\b\\Deep", "c", "hidden", "hidden\\inner"}) {
    ASSERT_TRUE(CreateDirectoryA(Path(sub).c_str(), nullptr)) << sub;
  }
  ASSERT_TRUE(WriteBytes(Path("a\\b\\Deep\\target.txt"), "t"));
  ASSERT_TRUE(WriteBytes(Path("hidden\\inner\\secret.txt"), "s"));
  ASSERT_TRUE(WriteBytes(Path("c\\Deep"), "a file, not a directory"));
  SetFileAttributesA(Path("hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);

  EXPECT_EQ(FindFileInTree(dir_, "target.txt"), Path("a\\b\\Deep\\target.txt"));
  // Matching ignores case and a trailing backslash on the root; the result joins the found folder
  // with the name as asked, not as stored.
  EXPECT_EQ(FindFileInTree(dir_ + "\\", "TARGET.TXT"), Path("a\\b\\Deep\\TARGET.TXT"));
  EXPECT_EQ(FindFileInTree(dir_, "secret.txt"), "") << "hidden folders are skipped";
  EXPECT_EQ(FindFileInTree(dir_, "Deep"), Path("c\\Deep")) << "only files count";
  EXPECT_EQ(FindFileInTree(dir_, ""), "");
  EXPECT_EQ(FindFileInTree(Path("missing"), "target.txt"), "");

  // FindDirInTree also ignores case but returns the folder as stored; a tail such as b\Deep
  // matches, and a trailing backslash is dropped.
  EXPECT_EQ(FindDirInTree(dir_, "deep"), Path("a\\b\\Deep"));
  EXPECT_EQ(FindDirInTree(dir_, "b\\Deep"), Path("a\\b\\Deep"));
  EXPECT_EQ(FindDirInTree(dir_, "Deep\\"), Path("a\\b\\Deep"));
  // inner lies under the hidden folder, so it is not found; empty or backslash-only names find
  // nothing.
  EXPECT_EQ(FindDirInTree(dir_, "inner"), "");
  EXPECT_EQ(FindDirInTree(dir_, ""), "");
  EXPECT_EQ(FindDirInTree(dir_, "\\"), "");
}

TEST_F(FilesTest, DriveSearchesThatFindNothing) {
  // No drive of this type exists (6: RAM disk), and empty names find nothing.
  EXPECT_EQ(FindFileOnDrives("kernel32.dll", DRIVE_RAMDISK), "");
  EXPECT_EQ(FindDirOnDrives("system32", DRIVE_RAMDISK), "");
  EXPECT_EQ(FindFileOnDrives("", DRIVE_FIXED), "");
  EXPECT_EQ(FindDirOnDrives("", DRIVE_FIXED), "");
  // Absolute paths are taken as they are.
  const std::string windows = GetWindowsDir(Backslash::Without);
  EXPECT_EQ(FindDirOnDrives(windows, DRIVE_FIXED), windows);
  // An absolute folder comes back only when its drive has the asked type and the folder exists.
  EXPECT_EQ(FindDirOnDrives(windows, DRIVE_CDROM), "");
  EXPECT_EQ(FindDirOnDrives(windows + "\\no-such-dir", DRIVE_FIXED), "");
  // A bare drive, a drive-relative name and a path on drive x: find nothing.
  for (const char* odd : {"C:", "C:x", "x:\\y"}) {
    EXPECT_EQ(FindDirOnDrives(odd, DRIVE_FIXED), "") << odd;
    EXPECT_EQ(FindFileOnDrives(odd, DRIVE_FIXED), "") << odd;
  }
}

TEST_F(FilesTest, DeleteFilesByMask) {
  ASSERT_TRUE(WriteBytes(Path("one.tmp"), "1"));
  ASSERT_TRUE(WriteBytes(Path("two.tmp"), "2"));
  ASSERT_TRUE(WriteBytes(Path("keep.txt"), "k"));
  ASSERT_TRUE(CreateDirectoryA(Path("dir.tmp").c_str(), nullptr));
  // two.tmp is read-only and hidden, and dir.tmp is a folder that also matches the mask, to show
  // what each Attributes mode leaves.
  SetFileAttributesA(Path("two.tmp").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  // True although two.tmp remains, so a partial delete still counts as success.
  EXPECT_TRUE(DeleteFiles(Path("*.tmp"), Attributes::Keep));
  EXPECT_FALSE(Exists(Path("one.tmp")));
  EXPECT_TRUE(Exists(Path("two.tmp"))) << "read-only stays without clearing";
  EXPECT_TRUE(Exists(Path("dir.tmp")));
  EXPECT_TRUE(DeleteFiles(Path("*.tmp"), Attributes::Clear));
  EXPECT_FALSE(Exists(Path("two.tmp")));
  EXPECT_TRUE(Exists(Path("keep.txt")));
  // Only the folder matches now and folders are not deleted, so nothing goes and the result is
  // false.
  EXPECT_FALSE(DeleteFiles(Path("*.tmp"), Attributes::Clear)) << "only the directory matches";
  EXPECT_FALSE(DeleteFiles("", Attributes::Clear));
  EXPECT_FALSE(DeleteFiles(Path("missing\\*.*"), Attributes::Clear));
}

TEST_F(FilesTest, DeleteTree) {
  for (const char* sub : {"t", "t\\x", "t\\x\\y", "t\\z", "t\\sys", "t\\x\\hid"}) {
    ASSERT_TRUE(CreateDirectoryA(Path(sub).c_str(), nullptr)) << sub;
  }
  ASSERT_TRUE(WriteBytes(Path("t\\f.txt"), "f"));
  ASSERT_TRUE(WriteBytes(Path("t\\x\\y\\ro.txt"), "r"));
  ASSERT_TRUE(WriteBytes(Path("t\\x\\hid\\h.txt"), "h"));
  // ro.txt is read-only, so Attributes::Clear must drop that attribute before the file can go.
  SetFileAttributesA(Path("t\\x\\y\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  // A hidden subdirectory is not entered, so it and its parents remain.
  SetFileAttributesA(Path("t\\x\\hid").c_str(), FILE_ATTRIBUTE_HIDDEN);
  // Before returning false, the call still deletes every part outside the hidden folder, read-only
  // ro.txt included.
  EXPECT_FALSE(DeleteTree(Path("t"), Attributes::Clear));
  EXPECT_TRUE(Exists(Path("t\\x\\hid\\h.txt")));
  EXPECT_FALSE(Exists(Path("t\\f.txt")));
  EXPECT_FALSE(Exists(Path("t\\x\\y")));
  EXPECT_FALSE(Exists(Path("t\\z")));

  SetFileAttributesA(Path("t\\x\\hid").c_str(), FILE_ATTRIBUTE_NORMAL);
  // With the attribute gone, the same tree given with a trailing backslash is removed whole.
  EXPECT_TRUE(DeleteTree(Path("t") + "\\", Attributes::Clear));
  EXPECT_FALSE(Exists(Path("t")));
  EXPECT_FALSE(DeleteTree(Path("t"), Attributes::Clear)) << "no longer exists";
  EXPECT_FALSE(DeleteTree("", Attributes::Clear));
}

TEST_F(FilesTest, DeleteTreeRefusesVolumeRoots) {
  // Played on the fixture drive F:, so that a broken guard costs a test tree,
  // not the prefix's system drive.
  if (GetDriveTypeA("F:\\") != DRIVE_FIXED || !Exists("F:\\brelok-drive-fixture.txt")) {
    GTEST_SKIP() << "no fixture drive F:";
  }
  // Each name below is a volume root in another spelling, relative or absolute, a share, or blank;
  // none may be deleted.
  SetCurrentDirectoryA("F:\\Apps");
  for (const char* root : {"\\", "F:", "F:\\", "f:\\\\", " ", "\\\\no-server\\share", "F:\\Apps\\..", "..\\..\\..",
                           "f:/"}) {
    EXPECT_FALSE(DeleteTree(root, Attributes::Clear)) << root;
  }
  SetCurrentDirectoryA("F:\\");
  EXPECT_FALSE(DeleteTree(".", Attributes::Clear));
  // The fixture files must survive every refused call.
  EXPECT_TRUE(Exists("F:\\brelok-drive-fixture.txt"));
  EXPECT_TRUE(Exists("F:\\Apps\\Demo App\\bin\\demo-target.txt"));
  SetCurrentDirectoryA(GetTempDir(Backslash::Without).c_str());
}

TEST_F(FilesTest, EjectCDRefusesNonCDDrives) {
  TraceCapture trace;
  // A hard-disk path, a bare drive, empty and root-only names, an invalid letter, a quoted path
  // and drive W:.
  for (const char* path : {"C:\\windows", "c:", "", "\\", "1:\\", "\"D:\\x\"", "W:\\"}) {
    // A drive that really is a CD-ROM is skipped, since EjectCD may then open it.
    if (path[0] && GetDriveTypeA((std::string(1, path[0]) + ":\\").c_str()) == DRIVE_CDROM) continue;
    EXPECT_FALSE(EjectCD(path)) << path;
  }
  // No device was opened: the open attempts would have been traced.
  EXPECT_EQ(trace.text.find("EjectCD-2"), std::string::npos) << trace.text;
}

TEST(FilesDrives, SearchesWalkDrivesOfOneType) {
  // Runs where the test prefix maps its small fixed drive F: and CD-ROM D:.
  if (GetDriveTypeA("F:\\") != DRIVE_FIXED || !Exists("F:\\brelok-drive-fixture.txt")) {
    GTEST_SKIP() << "no fixture drive F:";
  }
  EXPECT_TRUE(SameText(FindFileOnDrives("demo-target.txt", DRIVE_FIXED), "F:\\Apps\\Demo App\\bin\\demo-target.txt"));
  EXPECT_TRUE(SameText(FindDirOnDrives("demo app", DRIVE_FIXED), "F:\\Apps\\Demo App"));
  EXPECT_EQ(FindDirOnDrives("F:\\Apps\\Other", DRIVE_FIXED), "F:\\Apps\\Other");
  EXPECT_EQ(FindDirOnDrives("F:\\Apps\\Other", DRIVE_CDROM), "");
  EXPECT_EQ(FindFileOnDrives("secret.txt", DRIVE_FIXED), "") << "hidden folders are not entered";
  // These checks run only when D: is a CD-ROM, and confirm that each search stays within the asked
  // drive type.
  if (GetDriveTypeA("D:\\") == DRIVE_CDROM) {
    EXPECT_TRUE(SameText(FindFileOnDrives("setup.001", DRIVE_CDROM), "D:\\setup.001"));
    EXPECT_TRUE(SameText(FindDirOnDrives("disk1", DRIVE_CDROM), "D:\\Disk1"));
    EXPECT_EQ(FindFileOnDrives("setup.001", DRIVE_FIXED), "") << "D: is no fixed drive";
    EXPECT_EQ(FindFileOnDrives("demo-target.txt", DRIVE_CDROM), "");
  }
  EXPECT_GT(GetDiskFree("F:\\Apps\\Demo App"), 0.0);
}

TEST(FilesDrives, CDRomDriveIsOpenedAndTraced) {
  // Runs where the test prefix declares a CD-ROM drive.
  char found = 0;
  // Scans D: to Z: for the first CD-ROM drive.
  for (char d = 'D'; d <= 'Z' && !found; ++d) {
    if (GetDriveTypeA((std::string(1, d) + ":\\").c_str()) == DRIVE_CDROM) found = d;
  }
  if (!found) GTEST_SKIP() << "no CD-ROM drive";
  TraceCapture trace;
  // A lower-case path with a file name must still reduce to the upper-case device name \\.\X:.
  const bool ejected = EjectCD(std::string(1, char(found + 'a' - 'A')) + ":\\setup.001");
  const std::string device = std::string("\\\\.\\") + found + ":";
  // rfind(..., 0) == 0 means the trace starts with the EjectCD-2 line for that device, and an
  // EjectCD-3 line for it must follow; the eject result depends on the drive, so it is printed,
  // not checked.
  EXPECT_EQ(trace.text.rfind("EjectCD-2: " + device + " ", 0), 0u) << trace.text;
  EXPECT_NE(trace.text.find("\r\nEjectCD-3: " + device + " "), std::string::npos) << trace.text;
  std::printf("EjectCD(%c:) gave %d; trace:\n%s", found, int(ejected), trace.text.c_str());
}

TEST(FilesDeleteMySelf, TheBatchRemovesTheProgramAfterItEnds) {
  // Runs once keeping and once removing the program's folder.
  for (const bool removeDir : {false, true}) {
    const std::string dir = ScratchDir(removeDir ? "selfdir" : "self");
    const std::string copy = dir + "\\X_self test.exe";  // a space: the paths are quoted
    // A copy of the test binary is what deletes itself, so the running binary stays.
    ASSERT_TRUE(CopyFileA(OwnPath().c_str(), copy.c_str(), FALSE));
    // The batch: in the system's Temp when elevated.
    const std::string batches =
        (IsElevated() ? GetWindowsDir(Backslash::With) + "Temp\\" : GetTempDir(Backslash::With)) + "DEL_*.BAT";
    // RunChild starts the copy on FilesChild.DeleteMySelf, with the environment choosing the
    // folder mode; the child must exit with 0.
    EXPECT_EQ(RunChild(copy, "FilesChild.DeleteMySelf", {{"BRELOK_REMOVE_DIR", removeDir ? "1" : "0"}}), 0u);
    // Deletion happens only after the child exits, so the test polls for up to 400 × 50 ms = 20 s.
    for (int i = 0; i < 400 && (Exists(copy) || (removeDir && Exists(dir))); ++i) Sleep(50);
    EXPECT_FALSE(Exists(copy)) << "removeDir=" << removeDir;
    EXPECT_EQ(Exists(dir), !removeDir);
    WIN32_FIND_DATAA found;
    HANDLE left = INVALID_HANDLE_VALUE;
    // Then waits up to 5 s for every DEL_*.BAT file to vanish.
    for (int i = 0; i < 100 && (left = FindFirstFileA(batches.c_str(), &found)) != INVALID_HANDLE_VALUE; ++i) {
      FindClose(left);
      Sleep(50);
    }
    EXPECT_EQ(left, INVALID_HANDLE_VALUE) << "the batch deletes itself: " << found.cFileName;
    if (left != INVALID_HANDLE_VALUE) FindClose(left);
    RemoveDirectoryA(dir.c_str());
  }
}

TEST(FilesChild, DeleteMySelf) {
  // In a normal run this would set up deletion of the test binary itself, so only a RunChild copy
  // goes on.
  if (!IsChildRun()) GTEST_SKIP() << "runs in a copy that deletes itself";
  DeleteMySelf(EnvValue("BRELOK_REMOVE_DIR") == "1" ? OwnFolder::Remove : OwnFolder::Keep);
  // The batch waits for the exit; the program's folder is not the current one.
  char current[MAX_PATH + 1];
  GetCurrentDirectoryA(sizeof current, current);
  EXPECT_TRUE(SameText(current, GetSystemDir(Backslash::Without))) << current;
  // The program still exists here; the batch removes it only after exit.
  EXPECT_TRUE(Exists(GetExePath()));
}
