/*
 * Tests WriteExpandedSetup. A setup is built as the packager lays it out, once for each coding of
 * its file blocks, expanded into a string, and compared with the stored-coded setup. SetupOf
 * builds the setup's bytes and Expand runs the expansion over a memory source. The cases cover
 * codec equivalence, dropping a signature appended past the package and clearing the certificate
 * entry, the faults for inputs that are not setups or are damaged, and the base name used for
 * deltas.
 */
#include "package/ExpandedSetup.h"

#include <gtest/gtest.h>

#include "package/PackageFormat.h"
#include "package/tests/PackageTestBytes.h"

namespace {

using namespace pkgtest;

// Zstd: a frame per file; ZstdRun: one frame over the files, a block each.
enum class Coding { Stored, Zlib, Zstd, ZstdRun };

// Gives one block per file; ZstdRun has no block here because SetupOf adds the run's blocks
// itself.
std::string FileBlock(Coding coding, const std::string& payload) {
  switch (coding) {
    case Coding::Stored: return StoredBlock(payload);
    case Coding::Zlib: return CompressedBlock(payload);
    case Coding::Zstd: return ZstdBlock(payload);
    case Coding::ZstdRun: break;
  }
  return "";
}

const std::string kText(3000, 'a');
const std::string kMore = "second file, short";

// A setup as the packager lays it out: image (its marker set), two header
// blocks, the files, the trailer with its checksum.
std::string SetupOf(Coding coding, uint8_t flags = 0, const std::string& image = ExeImage(600)) {
  // Two header blocks come first, matching the trailer's header count, which is left at 0 and so
  // reads as 2.
  std::string blocks = HeaderBlock("|lang|") + HeaderBlock("|settings|");
  const std::vector<std::string> files = {FilePayload("|app.txt|0|", kText), FilePayload("|more.txt|0|", kMore)};
  if (coding == Coding::ZstdRun) {
    // The run's blocks go in through HeaderBlock, one for each file.
    for (const std::string& bytes : ZstdRunBlocks(files)) blocks += HeaderBlock(bytes);
  } else {
    for (const std::string& file : files) blocks += FileBlock(coding, file);
  }
  PackageTrailer t;
  t.fileCount = 2;
  t.flags = flags;
  std::string setup = Package(image, blocks, t);
  const uint64_t end = setup.size();
  // The marker is the setup's full length, high half at 248 and low half at 252, so PackageEnd
  // reports the whole setup.
  setup.replace(size_t(kPackageEndHighOffset), 8, U32(uint32_t(end >> 32)) + U32(uint32_t(end)));
  MemorySource source(setup);
  // The checksum goes into trailer offset 16 and is computed last, once the marker is in place.
  // The setup is only a few KB, well under 51200, so the checksum is a real one rather than 1234.
  setup.replace(setup.size() - kTrailerSize + 16, 4, U32(PackageChecksum(source, kTrailerSize)));
  return setup;
}

Result<int64_t, ExpandFault> Expand(const std::string& setup, std::string& out) {
  MemorySource source(setup);
  out.clear();
  StringExpandedOutput output(out);
  return WriteExpandedSetup(source, output);
}

// Whatever the codec, the expanded form is the same bytes: the stored setup
// itself, which expands to itself again.
TEST(ExpandedSetup, EveryCodecExpandsToTheStoredSetup) {
  const std::string stored = SetupOf(Coding::Stored);
  for (Coding coding : {Coding::Stored, Coding::Zlib, Coding::Zstd, Coding::ZstdRun}) {
    SCOPED_TRACE(int(coding));
    const std::string setup = SetupOf(coding);
    // A coded setup that equalled the stored one would make the comparison below prove nothing.
    if (coding != Coding::Stored) ASSERT_NE(setup, stored);
    std::string expanded;
    const Result<int64_t, ExpandFault> result = Expand(setup, expanded);
    ASSERT_TRUE(result.Ok()) << result.Detail();
    EXPECT_EQ(result.Value(), int64_t(expanded.size()));
    EXPECT_EQ(expanded, stored);
    MemorySource source(expanded);
    // The expanded setup must carry a marker that points at its own end, and a real checksum that
    // still verifies.
    EXPECT_EQ(PackageEnd(source), int64_t(expanded.size()));
    const PackageTrailer t = ReadTrailer(source);
    EXPECT_TRUE(t.MagicOk());
    EXPECT_NE(t.checksum, kChecksumNotChecked);
    EXPECT_EQ(PackageChecksum(source, kTrailerSize), t.checksum);
  }
}

TEST(ExpandedSetup, BytesAfterThePackageAndTheCertificateEntryAreLeftOut) {
  // A PE32 header at 256 whose certificate entry names a signature appended
  // past the package, as Authenticode leaves it.
  std::string image = ExeImage(600);
  // This points the PE header at 256 and marks it as PE32. certificateEntry skips the 24 bytes of
  // signature and file header and the optional header's 96 fixed bytes, then four 8-byte directory
  // entries.
  image.replace(0x3C, 4, U32(256));
  image.replace(256, 4, std::string("PE\0\0", 4));
  image.replace(256 + 24, 2, std::string("\x0b\x01", 2));
  const size_t certificateEntry = 256 + 24 + 96 + 32;
  image.replace(certificateEntry, 8, U32(4000) + U32(200));
  // The 200 appended bytes stand where the certificate entry points, past the package end.
  const std::string setup = SetupOf(Coding::Zstd, 0, image) + std::string(200, 'S');
  std::string expanded;
  ASSERT_TRUE(Expand(setup, expanded).Ok());
  // The certificate entry is zeroed in the expanded setup, and the appended 200 bytes are dropped,
  // so its size equals the plain stored setup's size.
  EXPECT_EQ(expanded.substr(certificateEntry, 8), std::string(8, '\0'));
  std::string plain = SetupOf(Coding::Stored, 0, image);
  plain.replace(certificateEntry, 8, std::string(8, '\0'));
  EXPECT_EQ(expanded.size(), plain.size());
  // Past the 600-byte image, every byte must match the stored setup.
  EXPECT_EQ(expanded.substr(600), plain.substr(600));
}

TEST(ExpandedSetup, RefusesWhatIsNoSingleFileSetupAndDamage) {
  std::string damaged = SetupOf(Coding::Zstd);
  // One byte 20 past the found sequence is flipped, so the coded file no longer decodes and the
  // expansion must report Damaged rather than NotSetup.
  const size_t frame = damaged.find(std::string("\x28\xb5\x2f\xfd", 4));
  ASSERT_NE(frame, std::string::npos);
  damaged[frame + 20] ^= 0x55;
  PackageTrailer t;
  t.fileCount = 1;
  const std::vector<std::string> run = ZstdRunBlocks({FilePayload("|a|0|", kText), FilePayload("|b|0|", kMore)});
  // Only the run's first block is present, so its frame never completes.
  const std::string unended = Package(ExeImage(600), HeaderBlock("|l|") + HeaderBlock("|s|") + HeaderBlock(run[0]), t);
  const struct {
    const char* name;
    std::string bytes;
    ExpandFault fault;
  } cases[] = {
      {"a span of a set", SetupOf(Coding::Zstd, kFlagContinues), ExpandFault::NotSetup},
      {"no program image", Package("", HeaderBlock("|l|") + HeaderBlock("|s|"), t), ExpandFault::NotSetup},
      {"not a package", ExeImage(600), ExpandFault::NotSetup},
      {"a damaged frame", damaged, ExpandFault::Damaged},
      {"a zstd run that never ends", unended, ExpandFault::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    const Result<int64_t, ExpandFault> result = Expand(c.bytes, out);
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.Fault(), c.fault);
  }
}

TEST(ExpandedSetup, BaseIsNamedAfterTheAgentFile) {
  // The base name is the last path component after a backslash, with ".base" appended.
  EXPECT_EQ(DeltaBaseName("X_App.exe"), "X_App.exe.base");
  EXPECT_EQ(DeltaBaseName("sub\\Agent.exe"), "Agent.exe.base");
}

}  // namespace
