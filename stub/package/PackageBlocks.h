// Walking the blocks of a package file and decoding file blocks: the part of
// extraction that works on bytes only. Every length comes from the package
// and is bounded before it is used.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "package/PackageSource.h"

// Called between reading pieces and between inflation rounds, so that a
// window can dispatch its messages.
using PumpHook = std::function<void()>;

constexpr int64_t kReadPiece = 65536;
// Limits that keep a hostile package from asking for absurd memory.
constexpr int64_t kMaxBlockBytes = int64_t(1) << 30;          // stored size of one block
constexpr uint64_t kMaxInflatedBlock = uint64_t(1) << 30;     // payload of one block
constexpr size_t kMaxFileHeader = 4096;                       // header text before the NUL
constexpr int64_t kMaxHeaderBlockBytes = int64_t(16) << 20;   // one language/settings/download block
// The history a zstd frame may ask the decoder to keep: 64 MB, what a 32-bit
// setup can set aside beside its own data. The packager builds no frame that
// needs more (--long included).
constexpr int kMaxZstdWindowLog = 26;

// A zstd run: one zstd frame spread over consecutive file blocks, so that a
// file's matches reach back into the files before it (the frame's window).
// Each block of a run begins with a piece header of 8 bytes: a zstd
// skippable-frame magic number whose low bits say whether the block begins
// or ends the run, and the size of the payload the block decodes to. The
// compressed bytes that follow end where the packager flushed the frame, at
// the block's end. A reader that knows only whole frames refuses the block
// as a skippable frame. Stored blocks may sit between the blocks of a run.
constexpr uint32_t kRunPieceMagic = 0x184D2A58;
constexpr uint32_t kRunFirst = 1;  // the block's bytes begin with the frame header
constexpr uint32_t kRunLast = 2;   // the block's bytes end the frame (its checksum)
constexpr size_t kRunPieceHeader = 8;

enum class BlockStatus {
  kOk,
  kEnd,            // fewer than 75 bytes left: the trailer follows
  kTruncated,      // the length word or the bytes run past the package end
  kTooLarge,       // a length beyond kMaxBlockBytes
  kReadError,      // the source returned fewer bytes than it holds
  kInflateError,   // zlib refused the data, or the stream ended early
  kInflateTooLarge,
  kRefused,        // the content sink refused the block (unsafe name, ...)
  kWriteError,     // the content sink could not write
  kFrameError,     // a zstd frame that does not decode (damaged, cut short, skippable)
  kFrameSize,      // a zstd frame whose content size is missing or disagrees with the block
  kFrameWindow,    // a zstd frame that needs more window than kMaxZstdWindowLog
  kRunBroken,      // run blocks out of order: a continuation without its start, a start
                   // inside an open run, a run that does not end where its last block says
};
const char* BlockStatusText(BlockStatus status);

struct Block {
  int64_t offset = 0;    // of the length word
  int32_t length = 0;    // as stored: > 0 compressed, <= 0 stored
  bool compressed = false;
  std::string bytes;     // |length| bytes
};

// How a file block's payload is kept. A compressed block is a zlib stream or
// one zstd frame per block, told apart by the frame's magic number (neither
// zstd magic, frame or skippable, can begin a zlib stream).
enum class BlockCodec { kStored, kZlib, kZstd };
BlockCodec CodecOf(const std::string& bytes, bool compressed);
const char* CodecName(BlockCodec codec);  // "stored", "zlib", "zstd"

// Reads blocks from start while more than 74 bytes remain before end.
class BlockWalker {
 public:
  BlockWalker(PackageSource& source, int64_t start, int64_t end, PumpHook pump = nullptr)
      : source_(source), position_(start), end_(end), pump_(std::move(pump)) {}
  BlockStatus Next(Block& block);
  int64_t Position() const { return position_; }

 private:
  PackageSource& source_;
  int64_t position_;
  int64_t end_;
  PumpHook pump_;
};

// One header block (language, settings, download) at position: its text and
// the position after it. False when its length is negative, beyond
// kMaxHeaderBlockBytes or past end.
bool ReadHeaderBlock(PackageSource& source, int64_t& position, int64_t end, std::string& text);

// Receives a file block's payload: the header text once, then the contents
// in pieces. Returning false stops the block (Begin: refused, Write: failed).
class PayloadSink {
 public:
  virtual bool Begin(const std::string& header) = 0;
  virtual bool Write(const char* data, size_t size) = 0;

 protected:
  ~PayloadSink() = default;
};

struct PayloadResult {
  BlockStatus status = BlockStatus::kOk;
  bool hasFile = false;       // a NUL byte and a non-empty header were found
  uint64_t payloadBytes = 0;  // inflated size
  uint64_t contentBytes = 0;  // handed to Write
  std::string message;        // zlib's or zstd's text for a decoding error
};

struct ZSTD_DCtx_s;

// Decodes the file blocks of one package in their order, keeping the open
// zstd run (and its window) from one block to the next; see DecodePayload
// for what a block must be.
class PayloadDecoder {
 public:
  PayloadDecoder() = default;
  ~PayloadDecoder();
  PayloadDecoder(const PayloadDecoder&) = delete;
  PayloadDecoder& operator=(const PayloadDecoder&) = delete;

  PayloadResult Decode(const std::string& bytes, bool compressed, PayloadSink& sink,
                       uint64_t maxPayload = kMaxInflatedBlock, const PumpHook& pump = nullptr);
  // After the package's last block: kRunBroken when a run is still open.
  BlockStatus Finish() const { return inRun_ ? BlockStatus::kRunBroken : BlockStatus::kOk; }

 private:
  template <typename Consumer>
  bool DecodeRunPiece(const std::string& bytes, uint64_t maxPayload, PayloadResult& result, const PumpHook& pump,
                      Consumer consume);
  template <typename Consumer>
  bool DecodeRunBytes(const char* data, size_t size, uint64_t stated, PayloadResult& result, const PumpHook& pump,
                      Consumer consume, bool& ended);

  ZSTD_DCtx_s* run_ = nullptr;  // made for the first run, kept for the next
  bool inRun_ = false;
};

// Decodes (when compressed: zlib or zstd, see CodecOf) and splits the payload at its first NUL byte,
// streaming the contents to the sink; nothing reaches the sink for a payload
// without NUL, with an empty header or with a header over kMaxFileHeader.
// A zstd frame is checked whole before anything reaches the sink: its header
// (a file frame stating its content size, at most maxPayload, with a window
// of at most kMaxZstdWindowLog) and that it ends where the block ends; then
// it is decoded in pieces of a fixed window, each handed on as it comes. A
// block of a zstd run is checked as far as it can be alone (its piece header,
// on the run's first block the frame header) and must decode to exactly the
// payload it states; here it must be a whole run (first and last).
PayloadResult DecodePayload(const std::string& bytes, bool compressed, PayloadSink& sink,
                            uint64_t maxPayload = kMaxInflatedBlock, PumpHook pump = nullptr);
// The whole payload in memory.
bool InflateAll(const std::string& bytes, uint64_t maxPayload, std::string& out, std::string& message);

// The header of a file block: "|name|stamp|", where the name may end with
// "*" and extra arguments to mark the launch entry.
struct FileHeader {
  std::string name;         // without "*" and arguments
  std::string launchEntry;  // empty unless the header holds "*"
  uint32_t stamp = 0;       // DOS date-time, 0 leaves the time of writing
};
FileHeader ParseFileHeader(const std::string& header);
// The extra arguments of a launch entry (the text after its first "*").
std::string LaunchArguments(const std::string& launchEntry);

// A name that may be placed under the extraction directory: relative, no
// drive, no "..", no device names, no characters Windows refuses, at most
// 259 characters. On success, normalized uses "\" between parts and drops
// "." parts; on failure, reason says why.
bool CheckEntryName(const std::string& name, std::string& normalized, std::string& reason);
