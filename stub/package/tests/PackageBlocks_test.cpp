/*
 * Tests the block layer of the package reader. A BlockWalker steps over length-prefixed blocks in
 * a MemorySource. DecodePayload and PayloadDecoder split a stored, zlib or zstd payload into a
 * header and contents and hand them to a PayloadSink. Further tests cover file headers, entry
 * names and header blocks. Every input is built in memory with the pkgtest helpers (HeaderBlock,
 * StoredBlock, Compress, ZstdFrame, ZstdRunBlocks) and read back at once. A sink gets one Begin
 * with the header, then Write calls with the contents. A PayloadDecoder keeps run state between
 * Decode calls, so the blocks of a run must reach one decoder in order, and its Finish then
 * reports whether a run was left open.
 */
#include "package/PackageBlocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/tests/PackageTestBytes.h"

using namespace pkgtest;

namespace {

// Collects what a payload hands over; can refuse or fail on request.
class Collect : public PayloadSink {
 public:
  // refuse makes Begin return false, which DecodePayload reports as kRefused; failWrite makes
  // every Write fail, reported as kWriteError.
  bool refuse = false, failWrite = false;
  std::string header, contents;
  // Counts Begin calls, so a test can show that no header reached the sink for a block that holds
  // no file or was refused before decoding.
  int begins = 0;
  bool Begin(const std::string& h) override {
    // The header is recorded before refusing, so a refused block's header still shows in the sink.
    header = h;
    ++begins;
    return !refuse;
  }
  bool Write(const char* data, size_t size) override {
    if (failWrite) return false;
    contents.append(data, size);
    return true;
  }
};

// Walks the whole string from offset 0 to its size and keeps each block that came back kOk. last
// ends as the first other status, kEnd or an error, and nothing after that stop is read.
std::vector<Block> WalkAll(const std::string& bytes, BlockStatus& last) {
  MemorySource source(bytes);
  BlockWalker walker(source, 0, int64_t(bytes.size()));
  std::vector<Block> blocks;
  Block b;
  while ((last = walker.Next(b)) == BlockStatus::kOk) blocks.push_back(b);
  return blocks;
}

}  // namespace

TEST(BlockWalk, ReadsBlocksUntilTheTrailer) {
  // A header block, a stored block, a zlib block and an empty stored block; the 74 'T' bytes
  // appended below fill the place of a trailer of kTrailerSize bytes.
  const std::string blocks = HeaderBlock("lang") + StoredBlock("stored") + CompressedBlock("zipped") + StoredBlock("");
  BlockStatus last;
  // With exactly 74 bytes left the walker must stop with kEnd instead of reading them as one more
  // block.
  const std::vector<Block> got = WalkAll(blocks + std::string(74, 'T'), last);
  EXPECT_EQ(last, BlockStatus::kEnd);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].bytes, "lang");
  EXPECT_TRUE(got[0].compressed);  // a header block read as a file block: n > 0
  EXPECT_EQ(got[1].bytes, "stored");
  EXPECT_FALSE(got[1].compressed);
  // The sign of the length word marks the kind: a stored block has it negated, so "stored" with
  // its 6 bytes reads as -6.
  EXPECT_EQ(got[1].length, -6);
  EXPECT_TRUE(got[2].compressed);
  EXPECT_EQ(got[3].length, 0);
  // StoredBlock("") is only its 4-byte length word, so the offset points at that word, 4 bytes
  // before the end of the blocks.
  EXPECT_EQ(got[3].offset, int64_t(blocks.size()) - 4);

  // 75 bytes left: one more block is read from them.
  const std::string tail = StoredBlock(std::string(71, 'x'));
  // 71 bytes plus the 4-byte length word make 75, one more than the 74 kept back for a trailer.
  ASSERT_EQ(tail.size(), 75u);
  // After that block no bytes remain, and the walk still ends with kEnd rather than an error.
  WalkAll(tail, last);
  EXPECT_EQ(last, BlockStatus::kEnd);
}

// Each case is one 4-byte length word followed by 100 bytes. A length whose size runs past those
// bytes gives kTruncated; the two extreme values are refused as kTooLarge whatever the file size.
// The last case cuts an 84-byte stored block to 83.
TEST(BlockWalk, HostileLengthsStopInOrder) {
  const struct {
    const char* what;
    std::string bytes;
    BlockStatus want;
  } cases[] = {
      {"length past the end", U32(5000) + std::string(100, 'a'), BlockStatus::kTruncated},
      {"negative length past the end", U32(uint32_t(-5000)) + std::string(100, 'a'), BlockStatus::kTruncated},
      {"most negative length", U32(0x80000000u) + std::string(100, 'a'), BlockStatus::kTooLarge},
      {"largest positive length", U32(0x7FFFFFFFu) + std::string(100, 'a'), BlockStatus::kTooLarge},
      {"stored block one byte short", StoredBlock(std::string(80, 'a')).substr(0, 83), BlockStatus::kTruncated},
  };
  for (const auto& c : cases) {
    BlockStatus last;
    WalkAll(c.bytes, last);
    EXPECT_EQ(last, c.want) << c.what;
  }
  // A walker that starts outside the file.
  MemorySource source(std::string(200, 'a'));
  Block b;
  // The end handed to the walker is past the 200-byte source, so the bounds check passes at 198
  // and only the read itself fails with kReadError.
  EXPECT_EQ(BlockWalker(source, -8, 200).Next(b), BlockStatus::kTruncated);
  EXPECT_EQ(BlockWalker(source, 198, 400).Next(b), BlockStatus::kReadError);
}

TEST(BlockPayload, SplitsHeaderAndContents) {
  const std::string contents(300000, 'c');  // more than one inflate window
  for (bool compressed : {true, false}) {
    // FilePayload joins header, a NUL and the contents. Both the zlib and the stored form must
    // split the same way; payloadBytes counts the whole decoded payload and contentBytes only the
    // part after the NUL.
    const std::string payload = FilePayload("|dir\\file.txt|1234|", contents);
    Collect sink;
    const PayloadResult r = DecodePayload(compressed ? Compress(payload) : payload, compressed, sink);
    EXPECT_EQ(r.status, BlockStatus::kOk);
    EXPECT_TRUE(r.hasFile);
    EXPECT_EQ(sink.header, "|dir\\file.txt|1234|");
    EXPECT_EQ(sink.contents, contents);
    EXPECT_EQ(r.contentBytes, contents.size());
    EXPECT_EQ(r.payloadBytes, payload.size());
  }
}

TEST(BlockPayload, BlocksThatHoldNoFile) {
  // No NUL, a NUL at offset 0, an empty payload, and a 5000-byte header ending in NUL: each
  // decodes kOk but counts as holding no file, and Begin is never called.
  const std::string cases[] = {"no nul at all", std::string("\0contents", 9), "", std::string(5000, 'h') + '\0'};
  for (const std::string& payload : cases) {
    Collect sink;
    const PayloadResult r = DecodePayload(Compress(payload), true, sink);
    EXPECT_EQ(r.status, BlockStatus::kOk);
    EXPECT_FALSE(r.hasFile);
    EXPECT_EQ(sink.begins, 0);
  }
}

TEST(BlockPayload, BadStreamsAndBombs) {
  // The 5-byte header, its NUL and 100000 contents bytes make 100006 inflated bytes, as InflateAll
  // reports below.
  const std::string good = Compress(FilePayload("|a|0|", std::string(100000, 'z')));
  // 4 MB of zeros in a few KB: it comes out over many decode windows, each
  // far under the limit, so only a count over the whole block stops it.
  const std::string bomb = Compress(FilePayload("|bomb|0|", std::string(4 << 20, '\0')));
  const struct {
    const char* what;
    std::string bytes;
    uint64_t limit;
    BlockStatus want;
  } cases[] = {
      {"not zlib", "this is not a zlib stream", kMaxInflatedBlock, BlockStatus::kInflateError},
      {"cut short", good.substr(0, good.size() / 2), kMaxInflatedBlock, BlockStatus::kInflateError},
      {"bad check value", good.substr(0, good.size() - 1) + char(good.back() ^ 1), kMaxInflatedBlock,
       BlockStatus::kInflateError},
      {"inflates past the limit", good, 50000, BlockStatus::kInflateTooLarge},
      {"inflates past the limit over several windows", bomb, 1 << 20, BlockStatus::kInflateTooLarge},
      {"empty", "", kMaxInflatedBlock, BlockStatus::kInflateError},
  };
  for (const auto& c : cases) {
    Collect sink;
    const PayloadResult r = DecodePayload(c.bytes, true, sink, c.limit);
    EXPECT_EQ(r.status, c.want) << c.what;
    if (c.want == BlockStatus::kInflateError) {
      EXPECT_FALSE(r.message.empty()) << c.what;
    }
    EXPECT_LE(sink.contents.size(), c.limit) << c.what;  // nothing past the limit reaches the file
  }
  Collect sink;
  // Stored payloads are held to the limit as well: 100 bytes against a limit of 99 give
  // kInflateTooLarge.
  EXPECT_EQ(DecodePayload(std::string(100, 'x'), false, sink, 99).status, BlockStatus::kInflateTooLarge);

  std::string out, message;
  EXPECT_TRUE(InflateAll(good, kMaxInflatedBlock, out, message));
  EXPECT_EQ(out.size(), 100006u);
  // On failure out is left empty even though the previous call had filled it.
  EXPECT_FALSE(InflateAll("junk", kMaxInflatedBlock, out, message));
  EXPECT_TRUE(out.empty());
}

TEST(BlockPayload, ZstdFramesDecodeInPiecesAndAreToldFromZlibByTheirMagic) {
  // Larger than the decode window, so that it reaches the sink in pieces.
  std::string contents;
  for (int i = 0; i < 600000; ++i) contents += char('a' + (i * 7919u % 26));
  const std::string frame = ZstdFrame(FilePayload("|big.bin|0|", contents), 19);
  ASSERT_FALSE(frame.empty());
  // CodecOf looks at the magic only when the block is marked compressed; unmarked, the same frame
  // is kStored.
  EXPECT_EQ(CodecOf(frame, true), BlockCodec::kZstd);
  EXPECT_EQ(CodecOf(Compress("x"), true), BlockCodec::kZlib);
  EXPECT_EQ(CodecOf(frame, false), BlockCodec::kStored);
  // A skippable frame's magic counts as zstd too, so that it is refused as
  // such rather than as bad zlib data.
  EXPECT_EQ(CodecOf(U32(0x184D2A5F) + U32(0), true), BlockCodec::kZstd);

  // Counts Write calls; more than one shows the contents reached the sink in pieces rather than in
  // one buffer.
  struct Counting : Collect {
    int writes = 0;
    bool Write(const char* data, size_t size) override {
      ++writes;
      return Collect::Write(data, size);
    }
  } sink;
  const PayloadResult r = DecodePayload(frame, true, sink);
  EXPECT_EQ(r.status, BlockStatus::kOk);
  EXPECT_TRUE(r.hasFile);
  EXPECT_EQ(sink.header, "|big.bin|0|");
  EXPECT_EQ(sink.contents, contents);
  EXPECT_GT(sink.writes, 1);

  // A zero-length frame holds no file; so does a frame of a header without NUL.
  for (const std::string& payload : {std::string(), std::string("|no.nul|0|")}) {
    Collect empty;
    const PayloadResult e = DecodePayload(ZstdFrame(payload), true, empty);
    EXPECT_EQ(e.status, BlockStatus::kOk);
    EXPECT_FALSE(e.hasFile);
    EXPECT_EQ(empty.begins, 0);
  }
  // The largest window a setup allows is accepted.
  Collect widest;
  // RawZstdFrame takes a window log, a stated content size and the payload; 9 is the size of
  // "|w|0|", its NUL and "abc".
  EXPECT_EQ(DecodePayload(RawZstdFrame(kMaxZstdWindowLog, 9, FilePayload("|w|0|", "abc")), true, widest).status,
            BlockStatus::kOk);
  EXPECT_EQ(widest.contents, "abc");
}

// nothingHandedOn marks cases that must be refused before Begin. A damaged checksum and a content
// size stated too high only show up at the end of the frame, so for those two cases the test does
// not check begins.
TEST(BlockPayload, HostileZstdFramesAreRefusedBeforeAnythingIsHandedOn) {
  const std::string payload = FilePayload("|a.bin|0|", std::string(300000, 'z') + "tail");
  const std::string good = ZstdFrame(payload);
  const std::string raw = FilePayload("|r|0|", "abc");
  std::string badChecksum = good;
  badChecksum.back() = char(badChecksum.back() ^ 1);
  const struct {
    const char* what;
    std::string bytes;
    uint64_t limit;
    BlockStatus want;
    bool nothingHandedOn;
  } cases[] = {
      {"header cut short", good.substr(0, 6), kMaxInflatedBlock, BlockStatus::kFrameError, true},
      {"truncated", good.substr(0, good.size() / 2), kMaxInflatedBlock, BlockStatus::kFrameError, true},
      {"last byte missing", good.substr(0, good.size() - 1), kMaxInflatedBlock, BlockStatus::kFrameError, true},
      {"bytes after the frame", good + "junk", kMaxInflatedBlock, BlockStatus::kFrameSize, true},
      {"two frames", good + good, kMaxInflatedBlock, BlockStatus::kFrameSize, true},
      {"damaged checksum", badChecksum, kMaxInflatedBlock, BlockStatus::kFrameError, false},
      {"window too large", RawZstdFrame(kMaxZstdWindowLog + 1, raw.size(), raw), kMaxInflatedBlock,
       BlockStatus::kFrameWindow, true},
      {"window of 2 GB", RawZstdFrame(31, raw.size(), raw), kMaxInflatedBlock, BlockStatus::kFrameWindow, true},
      {"content size above the limit", good, 1000, BlockStatus::kInflateTooLarge, true},
      {"content size lies high", RawZstdFrame(20, raw.size() + 1, raw), kMaxInflatedBlock, BlockStatus::kFrameError,
       false},
      {"content size lies low", RawZstdFrame(20, raw.size() - 1, raw), kMaxInflatedBlock, BlockStatus::kFrameError,
       true},
      {"zero content size with contents", RawZstdFrame(20, 0, raw), kMaxInflatedBlock, BlockStatus::kFrameError, true},
      {"no content size", ZstdFrame(raw, 3, false), kMaxInflatedBlock, BlockStatus::kFrameSize, true},
      {"skippable frame", U32(0x184D2A50) + U32(4) + "abcd", kMaxInflatedBlock, BlockStatus::kFrameError, true},
      {"skippable frame before a file frame", U32(0x184D2A53) + U32(0) + good, kMaxInflatedBlock,
       BlockStatus::kFrameError, true},
      {"magic alone", U32(0xFD2FB528), kMaxInflatedBlock, BlockStatus::kFrameError, true},
  };
  for (const auto& c : cases) {
    Collect sink;
    const PayloadResult r = DecodePayload(c.bytes, true, sink, c.limit);
    EXPECT_EQ(r.status, c.want) << c.what << ": " << r.message;
    if (c.want != BlockStatus::kInflateTooLarge) {
      EXPECT_FALSE(r.message.empty()) << c.what;
    }
    if (c.nothingHandedOn) {
      EXPECT_EQ(sink.begins, 0) << c.what;
    }
    // Even the cases that reached the sink never hand on more than the real payload.
    EXPECT_LE(sink.contents.size(), payload.size()) << c.what;
  }
}

TEST(BlockPayload, ZstdRunsDecodeAcrossBlocks) {
  std::string text;
  for (int i = 0; i < 400000; ++i) text += char('a' + (i * 7919u % 26));
  const std::vector<std::string> payloads = {FilePayload("|a.txt|0|", text), FilePayload("|b.txt|0|", "b"),
                                             FilePayload("|c.txt|0|", text)};
  // ZstdRunBlocks turns the payloads into one zstd stream cut into one block per file. The decoder
  // must keep the window across Decode calls for the later blocks to decode.
  const std::vector<std::string> blocks = ZstdRunBlocks(payloads, 19);
  ASSERT_EQ(blocks.size(), 3u);
  // The third file is the first again: it costs a few bytes, a match into
  // the run's window.
  EXPECT_LT(blocks[2].size(), 100u);
  EXPECT_EQ(CodecOf(blocks[1], true), BlockCodec::kZstd);
  PayloadDecoder decoder;
  for (size_t i = 0; i < blocks.size(); ++i) {
    Collect sink;
    const PayloadResult r = decoder.Decode(blocks[i], true, sink);
    EXPECT_EQ(r.status, BlockStatus::kOk) << i << ": " << r.message;
    EXPECT_EQ(sink.header + std::string(1, '\0') + sink.contents, payloads[i]) << i;
    // A stored block may sit between the blocks of a run.
    Collect stored;
    // The same decoder takes a stored block between two run blocks without losing the run's state.
    EXPECT_EQ(decoder.Decode(FilePayload("|s|0|", "x"), false, stored).status, BlockStatus::kOk);
  }
  // After the block marked last, Finish reports no open run.
  EXPECT_EQ(decoder.Finish(), BlockStatus::kOk);
  // Alone, a run of one block is a whole block.
  Collect single;
  // DecodePayload keeps no state between calls, so a one-block run must decode as a block on its
  // own.
  EXPECT_EQ(DecodePayload(ZstdRunBlocks({payloads[1]})[0], true, single).status, BlockStatus::kOk);
  EXPECT_EQ(single.contents, "b");
}

// Each case feeds its blocks in order to one decoder: the blocks before the
// last decode, the last is refused with the status given (kOk: the decoder's
// Finish is), and nothing past a block's stated size is handed on.
TEST(BlockPayload, BrokenZstdRunsAreRefused) {
  const std::vector<std::string> payloads = {FilePayload("|a|0|", std::string(200000, 'a') + "A"),
                                             FilePayload("|b|0|", std::string(300000, 'b') + "B"),
                                             FilePayload("|c|0|", "cc")};
  const std::vector<std::string> run = ZstdRunBlocks(payloads);
  // restated overwrites bytes 4..7, the block's stated size; rekinded overwrites bytes 0..3 with
  // kRunPieceMagic combined with the kRunFirst/kRunLast bits given.
  auto restated = [](std::string block, uint32_t stated) { return block.replace(4, 4, U32(stated)); };
  auto rekinded = [](std::string block, uint32_t kind) { return block.replace(0, 4, U32(kRunPieceMagic | kind)); };
  // The block's first zstd block header made to name the reserved block type.
  std::string damaged = run[1];
  damaged[kRunPieceHeader] = char(damaged[kRunPieceHeader] | 0x06);
  const std::string raw = FilePayload("|w|0|", "abc");
  const struct {
    const char* what;
    std::vector<std::string> blocks;
    uint64_t limit;
    BlockStatus want;
  } cases[] = {
      {"a continuation without its start", {run[1]}, kMaxInflatedBlock, BlockStatus::kRunBroken},
      {"a start inside an open run", {run[0], run[0]}, kMaxInflatedBlock, BlockStatus::kRunBroken},
      {"the package ends inside the run", {run[0], run[1]}, kMaxInflatedBlock, BlockStatus::kOk},
      {"a block stating more than it holds", {run[0], restated(run[1], uint32_t(payloads[1].size() + 1))},
       kMaxInflatedBlock, BlockStatus::kFrameSize},
      {"a block stating less than it holds", {run[0], restated(run[1], uint32_t(payloads[1].size() - 1))},
       kMaxInflatedBlock, BlockStatus::kFrameSize},
      {"a block stating more than the limit", {run[0]}, 1000, BlockStatus::kInflateTooLarge},
      {"damaged bytes", {run[0], damaged}, kMaxInflatedBlock, BlockStatus::kFrameError},
      {"a damaged checksum", {run[0], run[1], run[2].substr(0, run[2].size() - 1) + char(run[2].back() ^ 1)},
       kMaxInflatedBlock, BlockStatus::kFrameError},
      {"a middle block marked last", {run[0], rekinded(run[1], kRunLast)}, kMaxInflatedBlock,
       BlockStatus::kRunBroken},
      {"the last block not marked last", {run[0], run[1], rekinded(run[2], 0)}, kMaxInflatedBlock,
       BlockStatus::kRunBroken},
      {"bytes after the frame's end", {run[0], run[1], run[2] + "junk"}, kMaxInflatedBlock,
       BlockStatus::kFrameSize},
      {"a zlib block inside the run", {run[0], Compress(payloads[1])}, kMaxInflatedBlock, BlockStatus::kRunBroken},
      {"a whole frame inside the run", {run[0], ZstdFrame(payloads[1])}, kMaxInflatedBlock, BlockStatus::kRunBroken},
      {"a first block whose window is too large",
       {U32(kRunPieceMagic | kRunFirst | kRunLast) + U32(uint32_t(raw.size())) +
        RawZstdFrame(kMaxZstdWindowLog + 1, raw.size(), raw)},
       kMaxInflatedBlock, BlockStatus::kFrameWindow},
      {"a first block that is no frame", {U32(kRunPieceMagic | kRunFirst) + U32(3) + "abcdefgh"}, kMaxInflatedBlock,
       BlockStatus::kFrameError},
      {"a piece header cut short", {U32(kRunPieceMagic | kRunFirst) + "ab"}, kMaxInflatedBlock,
       BlockStatus::kFrameError},
      {"a zero-length first block", {U32(kRunPieceMagic | kRunFirst | kRunLast) + U32(0)}, kMaxInflatedBlock,
       BlockStatus::kFrameError},
  };
  for (const auto& c : cases) {
    PayloadDecoder decoder;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      Collect sink;
      const PayloadResult r = decoder.Decode(c.blocks[i], true, sink, c.limit);
      const bool last = i + 1 == c.blocks.size();
      EXPECT_EQ(r.status, last ? c.want : BlockStatus::kOk) << c.what << " block " << i << ": " << r.message;
      if (last && c.want == BlockStatus::kOk) EXPECT_EQ(decoder.Finish(), BlockStatus::kRunBroken) << c.what;
      if (last && c.want != BlockStatus::kOk && c.want != BlockStatus::kInflateTooLarge) {
        EXPECT_FALSE(r.message.empty()) << c.what;
      }
      // Reads the three low bytes of the little-endian stated size at offsets 4..6; a block
      // shorter than 8 bytes counts as stating 0. Header, NUL and contents in the sink must then
      // stay within that size plus one.
      const uint64_t stated = c.blocks[i].size() >= 8 ? uint64_t(uint8_t(c.blocks[i][4])) |
                                                           uint64_t(uint8_t(c.blocks[i][5])) << 8 |
                                                           uint64_t(uint8_t(c.blocks[i][6])) << 16
                                                     : 0;
      EXPECT_LE(sink.header.size() + 1 + sink.contents.size(), stated + 1) << c.what;
    }
  }
}

TEST(BlockPayload, SinkDecisionsStopTheBlock) {
  const std::string payload = Compress(FilePayload("|a|0|", "data"));
  Collect refusing;
  refusing.refuse = true;
  // Begin returning false stops the block with kRefused before any contents are written.
  EXPECT_EQ(DecodePayload(payload, true, refusing).status, BlockStatus::kRefused);
  Collect failing;
  failing.failWrite = true;
  // A failing Write stops the block with kWriteError.
  EXPECT_EQ(DecodePayload(payload, true, failing).status, BlockStatus::kWriteError);
}

// When the name field holds a "*", the name is the part before it and the launch entry is the
// whole field. A stamp that is not a plain number that fits in 32 bits, such as junk, an empty
// field, -5 or 99999999999, reads as 0.
TEST(FileHeaders, NameStampAndLaunchEntry) {
  const struct {
    std::string header;
    std::string name, launch;
    uint32_t stamp;
  } cases[] = {
      {"|setup.exe|1234567|", "setup.exe", "", 1234567},
      {"|setup.exe*/S /v\"x y\"|99|", "setup.exe", "setup.exe*/S /v\"x y\"", 99},
      {"|engine.exe*|0|", "engine.exe", "engine.exe*", 0},
      {"|a.txt|junk|", "a.txt", "", 0},
      {"|a.txt||", "a.txt", "", 0},
      {"|a.txt|-5|", "a.txt", "", 0},
      {"|a.txt|99999999999|", "a.txt", "", 0},
      {"|a.txt|1*|", "a.txt", "|a.txt|1*|", 0},  // "*" outside the name: the whole header
  };
  for (const auto& c : cases) {
    const FileHeader h = ParseFileHeader(c.header);
    EXPECT_EQ(h.name, c.name) << c.header;
    EXPECT_EQ(h.launchEntry, c.launch) << c.header;
    EXPECT_EQ(h.stamp, c.stamp) << c.header;
  }
  // LaunchArguments returns the text after the "*", or an empty string when there is none.
  EXPECT_EQ(LaunchArguments("setup.exe*/S /x"), "/S /x");
  EXPECT_EQ(LaunchArguments("setup.exe"), "");
}

// Accepted names come back with slashes turned into backslashes and "." parts dropped. Refused
// names leave normalized empty and set a reason. Refused are absolute and drive paths, streams,
// ".." and parts ending in dots or spaces, empty parts, reserved device names with or without an
// extension (also with the high bytes shown), wildcards, control characters and 260-character
// names.
TEST(EntryNames, OnlyNamesInsideTheDestination) {
  const struct {
    std::string name;
    bool ok;
    std::string normalized;
  } cases[] = {
      {"setup.exe", true, "setup.exe"},
      {"sub/dir\\file.dat", true, "sub\\dir\\file.dat"},
      {".\\a\\.\\b", true, "a\\b"},
      {"name..with..dots", true, "name..with..dots"},
      {"CONFIG.SYS", true, "CONFIG.SYS"},
      {"COM10", true, "COM10"},
      {"", false, ""},
      {"\\windows\\x", false, ""},
      {"/etc/passwd", false, ""},
      {"C:\\x", false, ""},
      {"c:x", false, ""},
      {"file.txt:stream", false, ""},
      {"..\\x", false, ""},
      {"a/../../x", false, ""},
      {"a\\..", false, ""},
      {".. \\x", false, ""},
      {"...\\x", false, ""},
      {"a\\\\b", false, ""},
      {"a\\", false, ""},
      {".", false, ""},
      {"CON", false, ""},
      {"sub\\nul.txt", false, ""},
      {"Lpt1", false, ""},
      {"com9.log", false, ""},
      {"aux ", false, ""},
      {"COM\xB9", false, ""},
      {"lpt\xB2.txt", false, ""},
      {"sub\\Com\xB3 .log", false, ""},
      {"COM\xB9x", true, "COM\xB9x"},
      {"LPT\xBC", true, "LPT\xBC"},
      {"a?b", false, ""},
      {"tab\there", false, ""},
      {std::string(260, 'n'), false, ""},
  };
  for (const auto& c : cases) {
    std::string normalized, reason;
    EXPECT_EQ(CheckEntryName(c.name, normalized, reason), c.ok) << c.name;
    EXPECT_EQ(normalized, c.normalized) << c.name;
    // A reason is given exactly when the name is refused.
    EXPECT_EQ(reason.empty(), c.ok) << c.name;
  }
}

TEST(HeaderBlocks, BoundedByTheirLengthAndTheEnd) {
  // The bytes: a 7-byte block "one", a 4-byte empty block, a length of -1 followed by "xx", then a
  // length of 99.
  const std::string bytes = HeaderBlock("one") + HeaderBlock("") + U32(uint32_t(-1)) + "xx" + U32(99);
  MemorySource source(bytes);
  int64_t p = 0;
  std::string text;
  EXPECT_TRUE(ReadHeaderBlock(source, p, int64_t(bytes.size()), text));
  EXPECT_EQ(text, "one");
  EXPECT_TRUE(ReadHeaderBlock(source, p, int64_t(bytes.size()), text));
  EXPECT_EQ(text, "");
  // p has advanced past both blocks and now sits on the length of -1.
  EXPECT_FALSE(ReadHeaderBlock(source, p, int64_t(bytes.size()), text));  // negative
  // 7 + 4 + 4 + 2 = 17, so q starts on the length of 99, which runs past the end.
  int64_t q = 17;
  EXPECT_FALSE(ReadHeaderBlock(source, q, int64_t(bytes.size()), text));  // past the end
  int64_t r = 0;
  // The block "one" needs 7 bytes, more than the end of 5 given here.
  EXPECT_FALSE(ReadHeaderBlock(source, r, 5, text));                       // past a given end
}
