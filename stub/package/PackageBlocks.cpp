#include "package/PackageBlocks.h"

#include <zlib.h>
// The frame header reader is in the part of the interface that is fixed per
// version: the library is the one this tree pins or Debian ships with it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>

#include "foundation/DelimitedList.h"
#include "foundation/Text.h"
#include "package/PackageFormat.h"

namespace {

constexpr size_t kDecodeWindow = 256 * 1024;
constexpr uint32_t kZstdFrameMagic = 0xFD2FB528;
constexpr uint32_t kZstdSkippableMagic = 0x184D2A50;  // the low four bits are free
constexpr uint32_t kZstdSkippableMask = 0xFFFFFFF0;

// One output window for every block: a fresh 256 KB per block costs an
// allocation and its page faults each time. One per thread where the
// packager decodes on several; the Windows programs extract on one thread,
// and a thread-local there would bring the emulated TLS and the POSIX thread
// library into Stub.exe.
std::string& DecodeWindow() {
#if defined(_WIN32)
  static std::string window(kDecodeWindow, '\0');
#else
  static thread_local std::string window(kDecodeWindow, '\0');
#endif
  return window;
}

// One zstd decoder, kept for the same reason: its history buffer is reused
// by the next frame that fits it.
class ZstdDecoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()) {
    if (context_) ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kMaxZstdWindowLog);
  }
  ~ZstdDecoder() { ZSTD_freeDCtx(context_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  // Ready for a new frame; nothing when the decoder could not be made.
  ZSTD_DCtx* Fresh() {
    if (context_) ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
    return context_;
  }

 private:
  ZSTD_DCtx* context_;
};

ZstdDecoder& SharedZstdDecoder() {
#if defined(_WIN32)
  static ZstdDecoder decoder;
#else
  static thread_local ZstdDecoder decoder;
#endif
  return decoder;
}

uint32_t LittleEndian32(const char* data) {
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Splits the payload stream at its first NUL and feeds the sink.
class Splitter {
 public:
  Splitter(PayloadSink& sink, PayloadResult& result) : sink_(sink), result_(result) {}

  // False when the sink stopped the block.
  bool Feed(const char* data, size_t size) {
    result_.payloadBytes += size;
    if (state_ == kHeader) {
      const void* nul = std::memchr(data, '\0', size);
      const size_t take = nul ? size_t(static_cast<const char*>(nul) - data) : size;
      if (header_.size() + take > kMaxFileHeader) {
        state_ = kNoFile;  // too long to be a name: this block holds no file
        return true;
      }
      header_.append(data, take);
      if (!nul) return true;
      data += take + 1;
      size -= take + 1;
      if (header_.empty()) {
        state_ = kNoFile;
        return true;
      }
      result_.hasFile = true;
      if (!sink_.Begin(header_)) {
        result_.status = BlockStatus::kRefused;
        return false;
      }
      state_ = kContents;
    }
    if (state_ == kContents && size > 0) {
      if (!sink_.Write(data, size)) {
        result_.status = BlockStatus::kWriteError;
        return false;
      }
      result_.contentBytes += size;
    }
    return true;
  }

 private:
  enum State { kHeader, kContents, kNoFile };
  PayloadSink& sink_;
  PayloadResult& result_;
  State state_ = kHeader;
  std::string header_;
};

std::string ZlibText(int code, const z_stream& stream) {
  if (stream.msg) return stream.msg;
  const char* text = zError(code);
  return text ? text : "zlib error";
}

// Inflates bytes into consumer in windows; false with status set on failure.
template <typename Consumer>
bool InflateStream(const std::string& bytes, uint64_t maxPayload, PayloadResult& result, const PumpHook& pump,
                   Consumer consume) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) {
    result.status = BlockStatus::kInflateError;
    result.message = ZlibText(Z_MEM_ERROR, stream);
    return false;
  }
  std::string& window = DecodeWindow();
  // zlib's counters are 32-bit: feed the input in pieces.
  size_t fed = 0;
  uint64_t produced = 0;
  bool ok = true;
  for (;;) {
    if (stream.avail_in == 0 && fed < bytes.size()) {
      const size_t piece = bytes.size() - fed < (size_t(1) << 30) ? bytes.size() - fed : (size_t(1) << 30);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
      stream.avail_in = uInt(piece);
      fed += piece;
    }
    stream.next_out = reinterpret_cast<Bytef*>(&window[0]);
    stream.avail_out = uInt(window.size());
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const size_t got = window.size() - stream.avail_out;
    produced += got;
    if (produced > maxPayload) {
      result.status = BlockStatus::kInflateTooLarge;
      ok = false;
      break;
    }
    if (got > 0 && !consume(window.data(), got)) {
      ok = false;
      break;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && stream.avail_in == 0 && fed >= bytes.size()) {
      result.status = BlockStatus::kInflateError;
      result.message = "compressed data ends before the stream end";
      ok = false;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      result.status = BlockStatus::kInflateError;
      result.message = ZlibText(rc, stream);
      ok = false;
      break;
    }
    if (pump) pump();
  }
  inflateEnd(&stream);
  return ok;
}

// Stub.exe's zstd carries no error texts (they cost more than its budget
// allows): the ones a damaged or hostile frame can give are named here.
std::string ZstdErrorText(size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_prefix_unknown: return "not a zstd frame";
    case ZSTD_error_frameParameter_unsupported: return "frame parameters this decoder does not know";
    case ZSTD_error_frameParameter_windowTooLarge: return "the frame needs too large a window";
    case ZSTD_error_corruption_detected: return "damaged data";
    case ZSTD_error_checksum_wrong: return "the decoded data does not match the frame's checksum";
    case ZSTD_error_srcSize_wrong: return "the frame is cut short";
    case ZSTD_error_memory_allocation: return "not enough memory";
    case ZSTD_error_dictionary_wrong: return "the frame needs a dictionary";
    default: return "zstd error " + IntToStr(int64_t(ZSTD_getErrorCode(code)));
  }
}

bool Refuse(PayloadResult& result, BlockStatus status, const std::string& message) {
  result.status = status;
  result.message = message;
  return false;
}

// A window zstd itself finds too large (over its own limit for this build,
// 1 GB on 32 bits) is refused as one over ours.
bool RefuseZstdError(PayloadResult& result, size_t code) {
  const bool window = ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge;
  return Refuse(result, window ? BlockStatus::kFrameWindow : BlockStatus::kFrameError, ZstdErrorText(code));
}

// The header of the frame that bytes begin with, judged as a file frame must
// be: a zstd frame (not skippable) whose window a setup allows; false with
// status set otherwise.
bool CheckZstdFrameHeader(const char* data, size_t size, ZSTD_frameHeader& header, PayloadResult& result) {
  const size_t missing = ZSTD_getFrameHeader(&header, data, size);
  if (ZSTD_isError(missing)) return RefuseZstdError(result, missing);
  if (missing > 0) return Refuse(result, BlockStatus::kFrameError, "the frame header is cut short");
  if (header.frameType != ZSTD_frame)
    return Refuse(result, BlockStatus::kFrameError, "a skippable frame where a file frame belongs");
  if (header.windowSize > (uint64_t(1) << kMaxZstdWindowLog))
    return Refuse(result, BlockStatus::kFrameWindow,
                  "the frame needs a window of " + IntToStr(int64_t(header.windowSize >> 20)) + " MB, at most " +
                      IntToStr(int64_t(1) << (kMaxZstdWindowLog - 20)) + " MB allowed");
  return true;
}

bool IsRunPiece(const std::string& bytes) {
  return bytes.size() >= kRunPieceHeader && (LittleEndian32(bytes.data()) & ~(kRunFirst | kRunLast)) == kRunPieceMagic;
}

// Decodes one zstd frame that is the whole of bytes into consumer, in pieces
// of the decode window; false with status set on failure. Everything that
// can be judged from the frame's header and block headers is judged before
// the first piece.
template <typename Consumer>
bool DecodeZstdFrame(const std::string& bytes, uint64_t maxPayload, PayloadResult& result, const PumpHook& pump,
                     Consumer consume) {
  ZSTD_frameHeader header;
  if (!CheckZstdFrameHeader(bytes.data(), bytes.size(), header, result)) return false;
  if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
    return Refuse(result, BlockStatus::kFrameSize, "the frame does not state its content size");
  if (header.frameContentSize > maxPayload) {
    result.status = BlockStatus::kInflateTooLarge;
    return false;
  }
  const size_t frameBytes = ZSTD_findFrameCompressedSize(bytes.data(), bytes.size());
  if (ZSTD_isError(frameBytes)) return RefuseZstdError(result, frameBytes);
  if (frameBytes != bytes.size())
    return Refuse(result, BlockStatus::kFrameSize,
                  "the frame ends " + IntToStr(int64_t(bytes.size() - frameBytes)) + " bytes before the block");

  ZSTD_DCtx* const context = SharedZstdDecoder().Fresh();
  if (!context) return Refuse(result, BlockStatus::kFrameError, "no memory for the zstd decoder");
  std::string& window = DecodeWindow();
  ZSTD_inBuffer in = {bytes.data(), bytes.size(), 0};
  // zstd itself holds the output to the frame's stated content size: a frame
  // that holds more or less is damaged data to it.
  for (;;) {
    ZSTD_outBuffer out = {&window[0], window.size(), 0};
    const size_t rc = ZSTD_decompressStream(context, &out, &in);
    if (ZSTD_isError(rc)) return RefuseZstdError(result, rc);
    if (out.pos > 0 && !consume(window.data(), out.pos)) return false;
    if (rc == 0) break;  // the frame is complete, and its checksum (if any) matched
    if (in.pos == in.size && out.pos < out.size)
      return Refuse(result, BlockStatus::kFrameError, "the frame ends before its last block");
    if (pump) pump();
  }
  return true;
}

bool IsDeviceName(const std::string& part) {
  // Windows opens a device for these names, also with any extension.
  std::string base = UpperCase(part.substr(0, part.find('.')));
  while (!base.empty() && (base.back() == ' ')) base.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char* d : kDevices)
    if (base == d) return true;
  if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  // Superscript one, two and three (0xB9, 0xB2, 0xB3 in the package's code
  // page) count as port digits too.
  const unsigned char digit = static_cast<unsigned char>(base[3]);
  return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace

const char* BlockStatusText(BlockStatus status) {
  switch (status) {
    case BlockStatus::kOk: return "ok";
    case BlockStatus::kEnd: return "end of blocks";
    case BlockStatus::kTruncated: return "block runs past the package end";
    case BlockStatus::kTooLarge: return "block length too large";
    case BlockStatus::kReadError: return "read error";
    case BlockStatus::kInflateError: return "compressed block does not inflate";
    case BlockStatus::kInflateTooLarge: return "compressed block inflates past the size limit";
    case BlockStatus::kRefused: return "file block refused";
    case BlockStatus::kWriteError: return "file could not be written";
    case BlockStatus::kFrameError: return "zstd frame does not decode";
    case BlockStatus::kFrameSize: return "zstd frame's content size disagrees with the block";
    case BlockStatus::kFrameWindow: return "zstd frame needs more window memory than a setup allows";
    case BlockStatus::kRunBroken: return "zstd run of blocks is broken";
  }
  return "?";
}

BlockCodec CodecOf(const std::string& bytes, bool compressed) {
  if (!compressed) return BlockCodec::kStored;
  if (bytes.size() < 4) return BlockCodec::kZlib;
  const uint32_t magic = LittleEndian32(bytes.data());
  return magic == kZstdFrameMagic || (magic & kZstdSkippableMask) == kZstdSkippableMagic ? BlockCodec::kZstd
                                                                                          : BlockCodec::kZlib;
}

const char* CodecName(BlockCodec codec) {
  switch (codec) {
    case BlockCodec::kStored: return "stored";
    case BlockCodec::kZlib: return "zlib";
    case BlockCodec::kZstd: return "zstd";
  }
  return "?";
}

BlockStatus BlockWalker::Next(Block& block) {
  // The bytes keep their capacity, so a walk allocates once, not per block.
  block.offset = 0;
  block.length = 0;
  block.compressed = false;
  block.bytes.clear();
  if (end_ - position_ <= int64_t(kTrailerSize)) return BlockStatus::kEnd;
  uint32_t word = 0;
  if (position_ < 0 || position_ + 4 > end_) return BlockStatus::kTruncated;
  if (!ReadU32At(source_, position_, word)) return BlockStatus::kReadError;
  const int32_t n = int32_t(word);
  const int64_t size = n < 0 ? -int64_t(n) : int64_t(n);
  if (size > kMaxBlockBytes) return BlockStatus::kTooLarge;
  if (position_ + 4 + size > end_) return BlockStatus::kTruncated;
  block.offset = position_;
  block.length = n;
  block.compressed = n > 0;
  block.bytes.resize(size_t(size));
  for (int64_t done = 0; done < size;) {
    const int64_t piece = size - done < kReadPiece ? size - done : kReadPiece;
    const int64_t got = source_.ReadAt(position_ + 4 + done, &block.bytes[size_t(done)], piece);
    if (got <= 0) {
      block.bytes.clear();
      return BlockStatus::kReadError;  // the file shrank under us
    }
    done += got;
    if (pump_) pump_();
  }
  position_ += 4 + size;
  return BlockStatus::kOk;
}

bool ReadHeaderBlock(PackageSource& source, int64_t& position, int64_t end, std::string& text) {
  text.clear();
  uint32_t word = 0;
  if (position < 0 || position + 4 > end || !ReadU32At(source, position, word)) return false;
  const int32_t n = int32_t(word);
  if (n < 0 || n > kMaxHeaderBlockBytes || position + 4 + n > end) return false;
  if (!ReadExact(source, position + 4, n, text)) return false;
  position += 4 + int64_t(n);
  return true;
}

PayloadDecoder::~PayloadDecoder() { ZSTD_freeDCtx(run_); }

// A block of a run: its piece header, then (on the run's first block) the
// frame header checked as a file frame's, then its bytes decoded on the
// run's own decoder, which keeps the window of the blocks before.
template <typename Consumer>
bool PayloadDecoder::DecodeRunPiece(const std::string& bytes, uint64_t maxPayload, PayloadResult& result,
                                    const PumpHook& pump, Consumer consume) {
  const uint32_t kind = LittleEndian32(bytes.data()) & (kRunFirst | kRunLast);
  const uint64_t stated = LittleEndian32(bytes.data() + 4);
  const char* const data = bytes.data() + kRunPieceHeader;
  const size_t size = bytes.size() - kRunPieceHeader;
  if (stated > maxPayload) {
    inRun_ = false;
    result.status = BlockStatus::kInflateTooLarge;
    return false;
  }
  if (kind & kRunFirst) {
    if (inRun_) {
      inRun_ = false;
      return Refuse(result, BlockStatus::kRunBroken, "a run begins before the one before it ended");
    }
    ZSTD_frameHeader header;
    if (!CheckZstdFrameHeader(data, size, header, result)) return false;
    if (!run_ && (run_ = ZSTD_createDCtx()) != nullptr)
      ZSTD_DCtx_setParameter(run_, ZSTD_d_windowLogMax, kMaxZstdWindowLog);
    if (!run_) return Refuse(result, BlockStatus::kFrameError, "no memory for the zstd decoder");
    ZSTD_DCtx_reset(run_, ZSTD_reset_session_only);
    inRun_ = true;
  } else if (!inRun_) {
    return Refuse(result, BlockStatus::kRunBroken, "a block continues a run that did not begin");
  }
  // Any failure ends the run: its window no longer holds what follows.
  inRun_ = false;
  bool ended = false;
  if (!DecodeRunBytes(data, size, stated, result, pump, consume, ended)) return false;
  if (ended != bool(kind & kRunLast))
    return Refuse(result, BlockStatus::kRunBroken,
                  ended ? "the run's frame ends before its last block" : "the run's last block does not end its frame");
  inRun_ = !ended;
  return true;
}

// The run's bytes of one block, decoded until they are used up: exactly
// stated bytes must come out, none beyond them reach consumer. ended: the
// frame ended here (and its checksum matched).
template <typename Consumer>
bool PayloadDecoder::DecodeRunBytes(const char* data, size_t size, uint64_t stated, PayloadResult& result,
                                    const PumpHook& pump, Consumer consume, bool& ended) {
  std::string& window = DecodeWindow();
  ZSTD_inBuffer in = {data, size, 0};
  uint64_t produced = 0;
  for (;;) {
    ZSTD_outBuffer out = {&window[0], window.size(), 0};
    const size_t rc = ZSTD_decompressStream(run_, &out, &in);
    if (ZSTD_isError(rc)) return RefuseZstdError(result, rc);
    produced += out.pos;
    if (produced > stated)
      return Refuse(result, BlockStatus::kFrameSize,
                    "the block decodes to more than the " + IntToStr(int64_t(stated)) + " bytes it states");
    if (out.pos > 0 && !consume(window.data(), out.pos)) return false;
    if (rc == 0) {
      if (in.pos != in.size) return Refuse(result, BlockStatus::kFrameSize, "bytes follow the end of the run's frame");
      ended = true;
      break;
    }
    if (in.pos == in.size && out.pos < out.size) break;
    if (pump) pump();
  }
  if (produced != stated)
    return Refuse(result, BlockStatus::kFrameSize,
                  "the block decodes to " + IntToStr(int64_t(produced)) + " bytes, not the " +
                      IntToStr(int64_t(stated)) + " it states");
  return true;
}

PayloadResult PayloadDecoder::Decode(const std::string& bytes, bool compressed, PayloadSink& sink,
                                     uint64_t maxPayload, const PumpHook& pump) {
  PayloadResult result;
  Splitter splitter(sink, result);
  if (!compressed) {
    if (bytes.size() > maxPayload) {
      result.status = BlockStatus::kInflateTooLarge;
      return result;
    }
    splitter.Feed(bytes.data(), bytes.size());
    return result;
  }
  const auto feed = [&splitter](const char* data, size_t size) { return splitter.Feed(data, size); };
  if (IsRunPiece(bytes)) {
    DecodeRunPiece(bytes, maxPayload, result, pump, feed);
  } else if (inRun_) {
    inRun_ = false;
    Refuse(result, BlockStatus::kRunBroken, "a compressed block of another kind inside a run");
  } else if (CodecOf(bytes, compressed) == BlockCodec::kZstd) {
    DecodeZstdFrame(bytes, maxPayload, result, pump, feed);
  } else {
    InflateStream(bytes, maxPayload, result, pump, feed);
  }
  return result;
}

PayloadResult DecodePayload(const std::string& bytes, bool compressed, PayloadSink& sink, uint64_t maxPayload,
                            PumpHook pump) {
  PayloadDecoder decoder;
  PayloadResult result = decoder.Decode(bytes, compressed, sink, maxPayload, pump);
  if (result.status == BlockStatus::kOk && decoder.Finish() != BlockStatus::kOk) {
    result.status = BlockStatus::kRunBroken;
    result.message = "the run goes on past this block";
  }
  return result;
}

bool InflateAll(const std::string& bytes, uint64_t maxPayload, std::string& out, std::string& message) {
  PayloadResult result;
  out.clear();
  const bool ok = InflateStream(bytes, maxPayload, result, nullptr, [&out](const char* data, size_t size) {
    out.append(data, size);
    return true;
  });
  message = result.message;
  if (!ok) out.clear();
  return ok;
}

FileHeader ParseFileHeader(const std::string& header) {
  FileHeader h;
  if (header.find('*') != std::string::npos) h.launchEntry = header;
  h.name = DelimitedList::Item(header, 0, "");
  const std::string stamp = DelimitedList::Item(header, 1, "");
  const int64_t value = StrToInt64Def(stamp, 0);
  h.stamp = value > 0 && value <= int64_t(0xFFFFFFFF) ? uint32_t(value) : 0;
  const size_t star = h.name.find('*');
  if (star != std::string::npos) {
    h.launchEntry = h.name;
    h.name.erase(star);
  }
  return h;
}

std::string LaunchArguments(const std::string& launchEntry) {
  const size_t star = launchEntry.find('*');
  return star == std::string::npos ? std::string() : launchEntry.substr(star + 1);
}

bool CheckEntryName(const std::string& name, std::string& normalized, std::string& reason) {
  normalized.clear();
  reason.clear();
  if (name.empty()) {
    reason = "empty name";
    return false;
  }
  if (name.size() > 259) {
    reason = "name longer than 259 characters";
    return false;
  }
  if (name[0] == '\\' || name[0] == '/') {
    reason = "absolute path";
    return false;
  }
  for (unsigned char c : name) {
    if (c == ':') {
      reason = "drive letter or stream name";
      return false;
    }
    if (c < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      reason = "character not allowed in a file name";
      return false;
    }
  }
  std::string part;
  std::string out;
  bool any = false;
  const std::string text = name + "\\";
  for (char c : text) {
    if (c != '\\' && c != '/') {
      part += c;
      continue;
    }
    if (part.empty()) {
      reason = "empty path part";
      return false;
    }
    if (part != ".") {
      // Windows drops trailing dots and spaces: ".. " is "..".
      if (part.find_first_not_of(". ") == std::string::npos) {
        reason = "\"..\" or a part of dots only";
        return false;
      }
      if (IsDeviceName(part)) {
        reason = "device name";
        return false;
      }
      if (any) out += '\\';
      out += part;
      any = true;
    }
    part.clear();
  }
  if (!any) {
    reason = "no file name";
    return false;
  }
  normalized = out;
  return true;
}
