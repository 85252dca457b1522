/*
 * Tests the package format helpers: the trailer's byte layout and how it is read back from the end
 * of a file in each length form. Further tests cover the end marker of executable images, the
 * checksum and its pass rule, the cluster space table, token decoding, the path overloads and
 * list-item lookup. Each trailer starts from SampleTrailer, whose fields all hold distinct values,
 * so a byte read from the wrong offset changes a result.
 */
#include "package/PackageFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/DelimitedList.h"
#include "package/tests/PackageTestBytes.h"

using namespace pkgtest;

namespace {

PackageTrailer SampleTrailer() {
  PackageTrailer t;
  t.reserved0 = 0xA5;
  t.headerBlocks = 3;
  t.reserved2 = 0x1234;
  t.dataStart = 0x01020304;
  t.fileCount = 24;
  t.magic = kPackageMagic;
  t.checksum = 0xCAFEBABE;
  for (int i = 0; i < 8; ++i) t.reserved20[i] = uint8_t(0xE0 + i);
  for (int i = 0; i < kSpaceEntries; ++i) t.space[i] = uint32_t(1000 * (i + 1));
  t.reserved64 = 0x5A;
  t.flags = 0x1F;
  t.internetSetup = 1;
  t.askBeforeDownload = 2;
  t.makeAgentCopy = 3;
  t.agent = 4;
  t.length = kTrailerSize;
  return t;
}

}  // namespace

TEST(PackageTrailer, FieldsSitAtTheirOffsets) {
  const std::string b = TrailerToBytes(SampleTrailer());
  // The space entries take 4 bytes each from offset 28: entry 0 (1000) sits at 28 and entry 8
  // (9000) at 60, right before reserved64 at 64.
  ASSERT_EQ(b.size(), 74u);
  EXPECT_EQ(b.substr(12, 4), std::string("\x1D\x2C\x3B\x4A"));
  EXPECT_EQ(uint8_t(b[1]), 3);
  EXPECT_EQ(b.substr(4, 4), U32(0x01020304));
  EXPECT_EQ(b.substr(28, 4), U32(1000));
  EXPECT_EQ(b.substr(60, 4), U32(9000));
  EXPECT_EQ(uint8_t(b[64]), 0x5A);
  EXPECT_EQ(uint8_t(b[65]), 0x1F);
  EXPECT_EQ(uint8_t(b[69]), 4);
  EXPECT_EQ(b.substr(70, 4), U32(74));
  // Reserved fields come back unchanged.
  const PackageTrailer back = TrailerFromBytes(b.substr(0, 70));
  EXPECT_EQ(TrailerToBytes([&] { PackageTrailer t = back; t.length = 74; return t; }()), b);
}

TEST(PackageTrailer, ReadFromTheEndWithEveryLengthForm) {
  struct Case {
    const char* what;
    uint32_t lengthWord;     // the last 4 bytes
    size_t trailerBytes;     // bytes before the length word that belong to it
    uint32_t wantLength;
    bool wantMagic;
    uint8_t wantFlags;
    uint8_t wantBlocks;
  };
  // The last 4 bytes give the trailer's length. At 60 the later fields read as 0 while the magic
  // still holds; at 80 only the known 74 bytes are taken, with 6 filler bytes after them. A length
  // of 0 or 3, or one past the file, gives no trailer at all.
  const Case cases[] = {
      {"full trailer", 74, 70, 74, true, 0x1F, 3},
      {"short trailer of 60", 60, 56, 60, true, 0, 3},
      {"longer trailer of a later version", 80, 76, 74, true, 0x1F, 3},
      {"length 0", 0, 70, 0, false, 0, 0},
      {"length 3", 3, 70, 0, false, 0, 0},
      {"length beyond the file", 100000, 70, 0, false, 0, 0},
  };
  const std::string full = TrailerToBytes(SampleTrailer());
  for (const Case& c : cases) {
    std::string tail = full.substr(0, 70);
    if (c.trailerBytes > 70) tail += std::string(c.trailerBytes - 70, 'x');
    tail = tail.substr(0, c.trailerBytes);
    MemorySource source(std::string(200, 'p') + tail + U32(c.lengthWord));
    const PackageTrailer t = ReadTrailer(source);
    EXPECT_EQ(t.length, c.wantLength) << c.what;
    EXPECT_EQ(t.MagicOk(), c.wantMagic) << c.what;
    EXPECT_EQ(t.flags, c.wantFlags) << c.what;
    EXPECT_EQ(t.headerBlocks, c.wantBlocks) << c.what;
    if (c.wantMagic) {
      EXPECT_EQ(t.fileCount, 24u) << c.what;
    }
  }
  MemorySource tiny(std::string("\x4A\x00", 2));
  // Two bytes cannot hold a length word, so the length reads as 0.
  EXPECT_EQ(ReadTrailer(tiny).length, 0u);
}

TEST(PackageTrailer, HeaderBlockCountZeroReadsAsTwo) {
  PackageTrailer t = SampleTrailer();
  t.headerBlocks = 0;
  MemorySource source(std::string(10, 'p') + TrailerToBytes(t));
  EXPECT_EQ(ReadTrailer(source).headerBlocks, 2);
  // A 60-byte trailer of a file whose count is 0.
  std::string shortTrailer = TrailerToBytes(t).substr(0, 56) + U32(60);
  MemorySource shortSource(std::string(10, 'p') + shortTrailer);
  const PackageTrailer s = ReadTrailer(shortSource);
  EXPECT_EQ(s.headerBlocks, 2);
  EXPECT_EQ(s.length, 60u);
  EXPECT_EQ(s.flags, 0);
  EXPECT_EQ(s.agent, 0);
  EXPECT_EQ(s.space[6], 7000u);  // bytes 52..55 were still read
  EXPECT_EQ(s.space[7], 0u);
}

TEST(PackageEndMarker, SignatureAppendedAfterPackagingIsIgnored) {
  PackageTrailer t = SampleTrailer();
  std::string image = ExeImage(600) + std::string("package bytes") + TrailerToBytes(t);
  const int64_t end = int64_t(image.size());
  // The end marker is written at offset 252 and points at the end of the trailer.
  image.replace(252, 4, U32(uint32_t(end)));
  const std::string signature(3000, 'S');
  // The signature and the length-like word after the marked end are ignored; the trailer is found
  // at the marker, not at the end of the source.
  MemorySource source(image + signature + U32(50));  // the tail even looks like a length
  EXPECT_TRUE(IsExeImage(source));
  EXPECT_EQ(ReadPackageEnd(source), end);
  EXPECT_EQ(PackageEnd(source), end);
  EXPECT_EQ(PackageEndInImage(image), end);
  EXPECT_TRUE(ReadTrailer(source).MagicOk());
  EXPECT_EQ(ReadTrailer(source).fileCount, 24u);

  // The high half at 248 counts too.
  std::string high = image;
  // Offset 248 holds the high 32 bits of the end, so a 1 there adds 2^32.
  high.replace(248, 4, U32(1));
  EXPECT_EQ(PackageEndInImage(high), (int64_t(1) << 32) + end);
  MemorySource highSource(high);
  EXPECT_EQ(ReadTrailer(highSource).length, 0u);  // beyond the file: no trailer
}

TEST(PackageEndMarker, OnlyExecutableImagesCarryIt) {
  struct Case {
    const char* what;
    std::string head;
    bool exe;
  };
  std::string notMz = ExeImage(300);
  notMz[0] = 'X';
  std::string peElsewhere = ExeImage(300);
  peElsewhere.replace(256, 2, "\0\0");
  peElsewhere.replace(128, 2, "PE");
  // An image needs "MZ" at 0 and "PE" at 256; 257 bytes leave only one byte at 256. Without that,
  // the marker is ignored and PackageEnd is the file size.
  const Case cases[] = {
      {"MZ and PE at 256", ExeImage(300), true},
      {"no MZ", notMz, false},
      {"PE at 128 only", peElsewhere, false},
      {"too short for offset 256", ExeImage(300).substr(0, 257), false},
  };
  for (const Case& c : cases) {
    std::string bytes = c.head;
    bytes.replace(252, 4, U32(280));  // a marker inside the file
    MemorySource source(bytes);
    EXPECT_EQ(IsExeImage(source), c.exe) << c.what;
    EXPECT_EQ(PackageEnd(source), c.exe ? 280 : int64_t(bytes.size())) << c.what;
  }
}

TEST(PackageChecksum, WordsBeforeTheTrailerAndTheChunkConvention) {
  // 100-byte plain file, trailer length 74: R = 26; words 0..4 are summed.
  std::string small(100, '\0');
  for (uint32_t i = 0; i < 25; ++i) small.replace(4 * i, 4, U32(i + 1));
  MemorySource smallSource(small);
  EXPECT_EQ(PackageChecksum(smallSource, 74), 1u + 2 + 3 + 4 + 5);

  // Every full 4096-byte chunk read while R > 4 adds 1234.
  MemorySource zeros(std::string(10000, '\0'));
  EXPECT_EQ(PackageChecksum(zeros, 74), 2u * 1234);
  MemorySource exact(std::string(8192, '\0'));
  EXPECT_EQ(PackageChecksum(exact, 74), 1234u);  // the empty third read adds nothing: R < 0

  // Executable with a marker: from offset 512, R = marker - L - 512.
  std::string exe = ExeImage(2100);
  exe.replace(512, 1588, std::string(1588, '\0'));
  exe.replace(252, 4, U32(2000));
  exe.replace(508, 4, U32(5));      // before 512: not read
  exe.replace(512, 4, U32(7));
  exe.replace(1916, 4, U32(100));   // last word with R > 4
  exe.replace(1920, 4, U32(1000));  // R = 4: not summed
  MemorySource exeSource(exe);
  // 7 at offset 512 plus 100 at 1916 gives 107; the 5 before 512 and the 1000 at 1920 stay out of
  // the sum.
  EXPECT_EQ(PackageChecksum(exeSource, 74), 107u);

  // Over 51200 bytes the result is 1234 without reading.
  MemorySource large(std::string(51201, '\x7F'));
  EXPECT_EQ(PackageChecksum(large, 74), kChecksumNotChecked);
  // 51200 bytes is still summed, so the cutoff lies above exactly 51200.
  MemorySource limit(std::string(51200, '\0'));
  EXPECT_NE(PackageChecksum(limit, 74), kChecksumNotChecked);
}

TEST(PackageChecksum, PassRule) {
  // A checksum passes when both values match or when either side is 1234.
  EXPECT_TRUE(ChecksumPasses(77, 77));
  EXPECT_TRUE(ChecksumPasses(1234, 77));
  EXPECT_TRUE(ChecksumPasses(77, 1234));
  EXPECT_FALSE(ChecksumPasses(77, 78));
}

TEST(PackageSpace, LargestClusterEntryNotAboveTheDrive) {
  PackageTrailer t = SampleTrailer();  // entry i holds 1000 * (i + 1)
  const struct {
    uint32_t cluster;
    uint32_t want;
  } cases[] = {{0, 1000}, {511, 1000}, {512, 2000}, {1024, 3000}, {3000, 4000},
               {4096, 5000}, {65535, 8000}, {65536, 9000}, {1u << 20, 9000}};
  for (const auto& c : cases) EXPECT_EQ(SpaceEntryFor(t, c.cluster), c.want) << c.cluster;
}

TEST(PackageToken, HandMadeTokenDecodes) {
  // d = 10 03 02 42 41 AB 13: k = 10^13 = 03, o = 0, m = 1, sum(d without AB) = AB.
  bool ok = false;
  EXPECT_EQ(DecodeToken("cbbebdfdfcstce", &ok), "AB");
  EXPECT_TRUE(ok);
}

TEST(PackageToken, EncodedTokensDecodeForAnySeed) {
  const std::string plains[] = {"", "x", "Secret-Token-42", std::string("\0\x01\xFF|*", 5), std::string(200, 'q')};
  for (const std::string& plain : plains) {
    for (uint64_t seed = 0; seed < 40; ++seed) {
      const std::string stored = EncodeToken(plain, seed);
      // Stored tokens use only these 16 letters, and any seed must decode back, including NUL
      // bytes and bars.
      ASSERT_EQ(stored.find_first_not_of("bcdefghijkstuvwx"), std::string::npos);
      bool ok = false;
      ASSERT_EQ(DecodeToken(stored, &ok), plain) << seed;
      ASSERT_TRUE(ok);
    }
  }
}

TEST(PackageToken, FailuresGiveARandomNumberText) {
  std::string tampered = EncodeToken("Secret", 7);
  // Flips a single character of the stored text.
  tampered[6] = tampered[6] == 'b' ? 'c' : 'b';
  // "cbbebdfdfcstc" is the hand-made token from above missing its last character.
  const std::string bad[] = {"", "bbbbbbbb", tampered, "ZZZZZZZZZZZZ", "cbbebdfdfcstc",
                             EncodeToken(std::string(40000, 't'), 1)};  // longer than any token
  for (const std::string& t : bad) {
    bool ok = true;
    // A failed decode clears ok and still returns text: digits only, at most 99998, never empty.
    const std::string result = DecodeToken(t, &ok);
    EXPECT_FALSE(ok) << t;
    EXPECT_FALSE(result.empty());
    EXPECT_EQ(result.find_first_not_of("0123456789"), std::string::npos) << result;
    EXPECT_LE(std::stoll(result), 99998);
  }
}

TEST(PackageFiles, PathFormsOpenThroughTheOpener) {
  const std::string path = testing::TempDir() + "pkgformat_path.bin";
  PackageTrailer t = SampleTrailer();
  const std::string bytes = Package("", HeaderBlock("\x02\x02") + HeaderBlock("|a|b|c|d|e|"), t);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  EXPECT_FALSE(IsExeImage(path));
  EXPECT_EQ(ReadTrailer(path).fileCount, 24u);
  MemorySource same(bytes);
  EXPECT_EQ(PackageChecksum(path, 74), PackageChecksum(same, 74));
  std::remove(path.c_str());
  // Once the file is removed, the path overloads give no trailer and no image.
  EXPECT_EQ(ReadTrailer(path).length, 0u);
  EXPECT_FALSE(IsExeImage(path));
}

TEST(PackageLists, ItemsAsTheListHelperGivesThem) {
  const std::string lists[] = {"", std::string(1, '\0'), "|", "||", "|a|", "|a|b|c|", "|a||c|", "|a|b", "abc",
                               "\x02\x01x\x01\x02\x02", "*one*two*"};
  for (const std::string& list : lists)
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PackageListItem(list, i), DelimitedList::Item(list, i, "")) << list << " " << i;
  EXPECT_EQ(PackageListItem("|a|b|", -1), "");
  // Millions of delimiters: found by one scan.
  std::string many(4000000, '|');
  many += "last|";
  EXPECT_EQ(PackageListItem(many, 3999999), "last");
}
