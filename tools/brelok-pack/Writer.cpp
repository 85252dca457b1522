#include <zlib.h>
// ZSTD_getCParams: the window a level would choose, to keep it within the
// decoder's bound.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "FsUtil.h"
#include "PackTool.h"
#include "foundation/Text.h"

namespace pack {

namespace {

constexpr int64_t kMinBlockRoom = 256;

std::string U32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return b;
}

// Whether a span file is followed by another one.
enum class SpanEnd { kLast, kContinues };

// Writes the span files one after the other.
class SpanWriter {
 public:
  SpanWriter(const BuildOptions& options, const PackageTrailer& base, const std::string& headerBlocks,
             const std::string& stub, BuildResult& result)
      : options_(options), base_(base), headerBlocks_(headerBlocks), stub_(stub), result_(result) {}
  ~SpanWriter() {
    if (file_) std::fclose(file_);
  }

  Result<void> Open() {
    ++disk_;
    path_ = SpanPath(FirstName(), disk_);
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) return Fail("cannot create " + path_);
    written_ = 0;
    dataStart_ = 0;
    if (disk_ == 1) {
      TRY(Put(stub_));
      dataStart_ = written_;
      TRY(Put(headerBlocks_));
      if (options_.spanSize > 0 && Room() < kMinBlockRoom)
        return Fail("span size too small for the program and the header blocks");
    }
    return {};
  }

  int64_t Room() const {
    return options_.spanSize > 0 ? options_.spanSize - written_ - int64_t(kTrailerSize) : INT64_MAX;
  }
  bool Fresh() const { return written_ == (disk_ == 1 ? int64_t(stub_.size() + headerBlocks_.size()) : 0); }

  Result<void> Put(const std::string& bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      return Fail("cannot write " + path_);
    written_ += int64_t(bytes.size());
    result_.packageBytes += int64_t(bytes.size());
    return {};
  }

  Result<void> Close(SpanEnd spanEnd) {
    PackageTrailer t = base_;
    t.dataStart = uint32_t(dataStart_);
    if (spanEnd == SpanEnd::kContinues) t.flags |= kFlagContinues;
    t.checksum = kChecksumNotChecked;
    TRY(Put(TrailerToBytes(t)));
    const int64_t end = written_;
    bool ok = true;
    if (disk_ == 1 && !stub_.empty()) {
      // The package-end marker: the copy is read from here, not from its end.
      ok = std::fseek(file_, long(kPackageEndHighOffset), SEEK_SET) == 0 &&
           std::fwrite((U32(uint32_t(uint64_t(end) >> 32)) + U32(uint32_t(end))).data(), 1, 8, file_) == 8;
    }
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (ok && end <= kChecksumSizeLimit) {
      std::string bytes;
      ok = ReadWholeFile(path_, bytes, kChecksumSizeLimit);
      if (ok) {
        MemorySource source(bytes);
        const uint32_t sum = PackageChecksum(source, kTrailerSize);
        bytes.replace(size_t(end) - kTrailerSize + 16, 4, U32(sum));
        ok = WriteWholeFile(path_, bytes);
      }
    }
    if (!ok) return Fail("cannot finish " + path_);
    result_.files.push_back(path_);
    return {};
  }

 private:
  std::string FirstName() const {
    if (options_.spanSize > 0 && stub_.empty() && !EndsWith(".001", options_.output, Case::Sensitive))
      return options_.output + ".001";
    return options_.output;
  }

  const BuildOptions& options_;
  const PackageTrailer& base_;
  const std::string& headerBlocks_;
  const std::string& stub_;
  BuildResult& result_;
  FILE* file_ = nullptr;
  std::string path_;
  int disk_ = 0;
  int64_t written_ = 0, dataStart_ = 0;
};

// How compressed blocks are made: the options with the level resolved.
// How zstd blocks carry their frames: one whole frame per block, or one
// frame run over the blocks of the whole package (see kRunPieceMagic), whose
// window lets each file match the files before it.
enum class ZstdFraming { kFramePerBlock, kRun };

struct BlockCoding {
  PackCodec codec = PackCodec::kZstd;
  int level = 0;
  int longWindowLog = 0;
  ZstdFraming framing = ZstdFraming::kFramePerBlock;
};

struct ZstdContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Level, checksum and window of the frames of coding for sourceSize bytes
// (ZSTD_CONTENTSIZE_UNKNOWN for a run): the long window when asked, else the
// level's own, never more than a setup's decoder allows.
bool SetZstdParameters(ZSTD_CCtx* c, const BlockCoding& coding, unsigned long long sourceSize) {
  int windowLog = coding.longWindowLog;
  if (windowLog == 0) {
    const int levelWindow = int(ZSTD_getCParams(coding.level, sourceSize, 0).windowLog);
    windowLog = levelWindow > kMaxZstdWindowLog ? kMaxZstdWindowLog : 0;
  }
  return !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, coding.level)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) &&
         !(coding.longWindowLog && ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1))) &&
         !(windowLog && ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog)));
}

// Pieces up to 1 MB go into the run whatever they hold: the ones that do
// not compress alone (pictures, compressed documents) still share much with
// the files before them (the same document in two folders, icons of one
// theme). A larger one goes into it only when it compresses alone; stored,
// it costs neither the run's time nor the window's room.
constexpr size_t kAlwaysIntoRun = size_t(1) << 20;

// A run's blocks hold at most 1 MB of a file: the setup reads a block whole
// before it decodes it, so its reads stay small and in the cache, and the
// few bytes each block adds (header text, piece header) do not count.
constexpr int64_t kMaxRunPiece = int64_t(1) << 20;

// Whether zstd's fastest level makes payload any smaller: a large block that
// is not stays stored, outside the run (compressed data).
bool Compressible(const std::string& payload) {
  static thread_local std::unique_ptr<ZSTD_CCtx, ZstdContextFree> context(ZSTD_createCCtx());
  std::string frame(ZSTD_compressBound(payload.size()), '\0');
  const size_t size = context ? ZSTD_compressCCtx(context.get(), &frame[0], frame.size(), payload.data(),
                                                  payload.size(), 1)
                              : payload.size();
  return !ZSTD_isError(size) && size < payload.size();
}

// The frame of a package's run: fed one block's payload at a time, each
// block's bytes ending at a flush (the last block's at the frame's end).
class ZstdRun {
 public:
  explicit ZstdRun(const BlockCoding& coding) : context_(ZSTD_createCCtx()) {
    ok_ = context_ && SetZstdParameters(context_.get(), coding, ZSTD_CONTENTSIZE_UNKNOWN);
  }

  // The block (length word, piece header, the run's bytes) of payload.
  Result<std::string> Block(const std::string& payload, bool last) {
    if (!ok_) return Fail("zstd cannot make the package's frame");
    const uint32_t kind = (first_ ? kRunFirst : 0) | (last ? kRunLast : 0);
    std::string bytes = U32(kRunPieceMagic | kind) + U32(uint32_t(payload.size()));
    ZSTD_inBuffer in = {payload.data(), payload.size(), 0};
    size_t remaining = 0;
    do {
      const size_t at = bytes.size();
      bytes.resize(at + ZSTD_CStreamOutSize());
      ZSTD_outBuffer out = {&bytes[0], bytes.size(), at};
      remaining = ZSTD_compressStream2(context_.get(), &out, &in, last ? ZSTD_e_end : ZSTD_e_flush);
      bytes.resize(out.pos);
      if (ZSTD_isError(remaining)) return Fail(std::string("zstd: ") + ZSTD_getErrorName(remaining));
    } while (remaining != 0 || in.pos < in.size);
    first_ = last;
    return U32(uint32_t(bytes.size())) + bytes;
  }

 private:
  std::unique_ptr<ZSTD_CCtx, ZstdContextFree> context_;
  bool ok_ = false;
  bool first_ = true;
};

// One frame holding payload: its content size stated and a checksum, so that
// a reader can judge the frame before it writes anything and tell damage. The
// window never exceeds what the setup's decoder allows. Empty on failure.
std::string ZstdFrameOf(const std::string& payload, const BlockCoding& coding) {
  // A context per compressing thread: level 19 tables are megabytes, costly
  // to make for each of thousands of small files.
  static thread_local std::unique_ptr<ZSTD_CCtx, ZstdContextFree> context(ZSTD_createCCtx());
  if (!context) return std::string();
  ZSTD_CCtx* const c = context.get();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  if (!SetZstdParameters(c, coding, payload.size())) return std::string();
  std::string frame(ZSTD_compressBound(payload.size()), '\0');
  const size_t size = ZSTD_compress2(c, &frame[0], frame.size(), payload.data(), payload.size());
  if (ZSTD_isError(size)) return std::string();
  frame.resize(size);
  return frame;
}

// Compressed when that is smaller, else stored (negative length).
std::string MakeBlock(const std::string& payload, const BlockCoding& coding, bool& compressed) {
  compressed = false;
  if (coding.level > 0 && coding.codec == PackCodec::kZstd) {
    const std::string frame = ZstdFrameOf(payload, coding);
    if (!frame.empty() && frame.size() < payload.size()) {
      compressed = true;
      return U32(uint32_t(frame.size())) + frame;
    }
  } else if (coding.level > 0) {
    uLongf size = compressBound(uLong(payload.size()));
    std::string z(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(payload.data()),
                  uLong(payload.size()), coding.level) == Z_OK &&
        size < payload.size()) {
      z.resize(size);
      compressed = true;
      return U32(uint32_t(size)) + z;
    }
  }
  return U32(uint32_t(-int32_t(payload.size()))) + payload;
}

// The level and window checked against the codec, the default level filled in.
Result<BlockCoding> ResolveCoding(const BuildOptions& options) {
  BlockCoding coding;
  coding.codec = options.codec;
  coding.longWindowLog = options.longWindowLog;
  const bool zstd = options.codec == PackCodec::kZstd;
  const int maxLevel = zstd ? ZSTD_maxCLevel() : 9;
  coding.level = options.level == kCodecDefaultLevel ? (zstd ? kZstdDefaultLevel : kDeflateDefaultLevel)
                                                     : options.level;
  if (coding.level < 0 || coding.level > maxLevel)
    return Fail(std::string(zstd ? "zstd" : "deflate") + " level must lie between 0 and " + IntToStr(maxLevel));
  if (coding.longWindowLog != 0 && !zstd) return Fail("a long window is for zstd packages only");
  if (coding.longWindowLog != 0 &&
      (coding.longWindowLog < kMinLongWindowLog || coding.longWindowLog > kMaxZstdWindowLog))
    return Fail("the long window must lie between " + IntToStr(kMinLongWindowLog) + " and " +
                IntToStr(kMaxZstdWindowLog) + " (2^N bytes; a setup decodes no larger window)");
  // A span file must be readable on its own up to where it ends; a block cut
  // to fit a span file is compressed again, which a run cannot undo.
  if (zstd && coding.level > 0 && options.spanSize == 0) coding.framing = ZstdFraming::kRun;
  return coding;
}

}  // namespace

bool ParseCodec(const std::string& name, PackCodec& codec) {
  if (name == "zstd") codec = PackCodec::kZstd;
  else if (name == "deflate") codec = PackCodec::kDeflate;
  else return false;
  return true;
}

std::string SpanPath(const std::string& packagePath, int disk) {
  if (disk <= 1) return packagePath;
  std::string base = packagePath;
  if (EndsWith(".001", base, Case::Sensitive)) base.erase(base.size() - 4);
  return base + "." + IntToZeroPadded(disk, 3);
}

void SpaceTable(const std::vector<int64_t>& sizes, uint32_t table[kSpaceEntries]) {
  // Entry 0 (unknown or small clusters) assumes the common 4096-byte cluster.
  const uint64_t clusters[kSpaceEntries] = {4096, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
  for (int i = 0; i < kSpaceEntries; ++i) {
    uint64_t total = 0;
    for (int64_t s : sizes) total += (uint64_t(s) + clusters[i] - 1) / clusters[i] * clusters[i];
    table[i] = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(total);
  }
}

namespace {

// The program the package goes behind, checked to take the package-end marker.
Result<std::string> ReadProgramImage(const std::string& path) {
  std::string stub;
  if (path.empty()) return stub;
  if (!ReadWholeFile(path, stub, int64_t(1) << 30)) return Fail("cannot read program " + path);
  MemorySource source(stub);
  if (!IsExeImage(source)) return Fail(path + " is not a program image with \"PE\" at offset 256");
  if (PackageEndInImage(stub) != 0) return Fail(path + " already carries a package-end marker at offset 248");
  return stub;
}

// The input files as the package names them: checked names (no two alike),
// sizes, and the launch entry's name.
struct InputListing {
  std::vector<std::string> names;
  std::vector<int64_t> sizes;
  std::string launchName;
  int64_t totalBytes = 0;
};

Result<InputListing> ListInputs(const PackSettings& settings, const std::vector<InputFile>& files) {
  InputListing listing;
  std::string reason;
  if (!settings.launchFile.empty() && !CheckEntryName(settings.launchFile, listing.launchName, reason))
    return Fail("launch file \"" + settings.launchFile + "\": " + reason);
  bool launchFound = settings.launchFile.empty();
  std::set<std::string> seen;
  for (const InputFile& f : files) {
    std::string normalized;
    if (!CheckEntryName(f.name, normalized, reason)) return Fail("file name \"" + f.name + "\": " + reason);
    if (!seen.insert(UpperCase(normalized)).second)
      return Fail("file name \"" + f.name + "\" appears twice (names ignore case)");
    const FileStat st = StatPath(f.path);
    if (!st.exists || st.isDir) return Fail("cannot read " + f.path);
    listing.names.push_back(normalized);
    listing.sizes.push_back(st.size);
    listing.totalBytes += st.size;
    if (SameText(normalized, listing.launchName)) launchFound = true;
  }
  if (!launchFound) return Fail("launch file \"" + settings.launchFile + "\" is not among the files");
  if (settings.launchArguments.find_first_of(std::string("|\0", 2)) != std::string::npos)
    return Fail("launch arguments may not contain \"|\"");
  return listing;
}

// The trailer every span file carries, before its own fields are set.
PackageTrailer BaseTrailerOf(const PackSettings& settings, const InputListing& listing) {
  PackageTrailer base;
  base.headerBlocks = settings.hasDownload ? 3 : 2;
  base.fileCount = uint32_t(listing.names.size());
  base.magic = kPackageMagic;
  SpaceTable(listing.sizes, base.space);
  base.flags = uint8_t(settings.flags & ~kFlagContinues);
  base.internetSetup = settings.internetSetup;
  base.askBeforeDownload = settings.askBeforeDownload;
  base.makeAgentCopy = settings.makeAgentCopy;
  base.agent = settings.agent;
  base.length = kTrailerSize;
  return base;
}

// Language, settings and (for an internet setup) download block.
std::string HeaderBlocksOf(const PackSettings& settings) {
  auto header = [](const std::string& text) { return U32(uint32_t(text.size())) + text; };
  std::string blocks = header(LanguageBlockOf(settings)) + header(SettingsBlockOf(settings));
  if (settings.hasDownload) blocks += header(DownloadBlockOf(settings));
  return blocks;
}

// "|name|stamp|" and the NUL that each file block's payload begins with; the
// launch entry's name carries "*" and its arguments.
std::vector<std::string> FileHeadsOf(const PackSettings& settings, const std::vector<InputFile>& files,
                                     const InputListing& listing) {
  std::vector<std::string> heads(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    heads[i] = "|" + listing.names[i];
    if (!listing.launchName.empty() && SameText(listing.names[i], listing.launchName))
      heads[i] += "*" + settings.launchArguments;
    heads[i] += "|" + IntToStr(DosTimeOf(StatPath(files[i].path).mtime)) + "|";
    heads[i] += '\0';
  }
  return heads;
}

// One piece of a file, up to one block size, and its block once compressed.
struct Piece {
  size_t file = 0;
  std::string data, block;
  bool compressed = false;
  bool lastOfFile = false;
};

// Pieces of up to one block size are read ahead in batches and compressed
// on every core; they are written in order, split where a span file ends.
class BlockPacker {
 public:
  BlockPacker(const std::vector<InputFile>& files, const InputListing& listing, const std::vector<std::string>& heads,
              const BuildOptions& options, const BlockCoding& coding, SpanWriter& writer, BuildResult& result)
      : files_(files),
        listing_(listing),
        heads_(heads),
        coding_(coding),
        writer_(writer),
        result_(result),
        progress_(options.progress, "packing", int64_t(files.size()), listing.totalBytes),
        pieceSize_(coding.framing == ZstdFraming::kRun ? std::min(options.blockSize, kMaxRunPiece) : options.blockSize),
        readBytes_(files.size(), 0),
        readBuffer_(size_t(pieceSize_), '\0') {
    const unsigned cores = std::thread::hardware_concurrency();
    threads_ = options.threads > 0 ? options.threads : int(cores > 0 ? cores : 1);
    batchLimit_ = std::max<int64_t>(int64_t(threads_) * 2 * options.blockSize, int64_t(32) << 20);
    if (coding.framing == ZstdFraming::kRun) run_.reset(new ZstdRun(coding));
    for (int64_t size : listing.sizes) piecesLeft_ += size == 0 ? 1 : (size + pieceSize_ - 1) / pieceSize_;
  }

  Result<void> PackAll() {
    while (next_ < files_.size()) {
      std::vector<Piece> batch = TRY(ReadBatch());
      if (run_) TRY(CompressIntoRun(batch));
      else CompressBatch(batch);
      for (Piece& piece : batch) TRY(WritePiece(piece));
    }
    progress_.Finish();
    return {};
  }

 private:
  Result<std::vector<Piece>> ReadBatch() {
    std::vector<Piece> batch;
    int64_t batchBytes = 0;
    while (next_ < files_.size() && batchBytes < batchLimit_ && batch.size() < 4096) {
      const std::string& path = files_[next_].path;
      if (!in_) {
        in_.reset(std::fopen(path.c_str(), "rb"));
        if (!in_) return Fail("cannot read " + path);
      }
      Piece piece;
      piece.file = next_;
      const size_t got = std::fread(&readBuffer_[0], 1, readBuffer_.size(), in_.get());
      if (std::ferror(in_.get())) return Fail("cannot read " + path);
      // Pieces hold only their bytes: a batch may hold thousands of small files.
      piece.data.assign(readBuffer_, 0, got);
      const bool firstPiece = readBytes_[next_] == 0;
      readBytes_[next_] += int64_t(got);
      if (got < size_t(pieceSize_)) {
        in_.reset();
        if (readBytes_[next_] != listing_.sizes[next_]) return Fail(path + " changed while it was packed");
        piece.lastOfFile = true;
        ++next_;
        // A size that is a multiple of the block size ends with an empty
        // read: an empty file still gets its one block, others none.
        if (got == 0 && !firstPiece) {
          if (!batch.empty()) batch.back().lastOfFile = true;
          continue;
        }
      }
      batchBytes += int64_t(got);
      batch.push_back(std::move(piece));
    }
    return batch;
  }

  // Runs step(k) for every piece of the batch on every core.
  template <typename Step>
  void OnEveryCore(size_t count, Step step) const {
    const size_t workers = std::min(count, size_t(threads_));
    if (workers <= 1) {
      for (size_t k = 0; k < count; ++k) step(k);
      return;
    }
    std::atomic<size_t> taken{0};
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; ++w)
      pool.emplace_back([&] {
        for (size_t k; (k = taken.fetch_add(1)) < count;) step(k);
      });
    for (std::thread& t : pool) t.join();
  }

  // Each piece a block of its own.
  void CompressBatch(std::vector<Piece>& batch) const {
    OnEveryCore(batch.size(), [&](size_t k) {
      Piece& p = batch[k];
      p.block = MakeBlock(heads_[p.file] + p.data, coding_, p.compressed);
    });
  }

  // The pieces that compress at all go into the package's run, in order, on
  // one thread (a run is one frame); the others are stored. The package's
  // last piece always goes into the run, whose frame it ends.
  Result<void> CompressIntoRun(std::vector<Piece>& batch) {
    OnEveryCore(batch.size(), [&](size_t k) {
      Piece& p = batch[k];
      p.compressed = p.data.size() < kAlwaysIntoRun || Compressible(heads_[p.file] + p.data);
    });
    for (Piece& p : batch) {
      const bool last = --piecesLeft_ == 0;
      payload_.assign(heads_[p.file]).append(p.data);
      if (p.compressed || last) {
        p.block = TRY(run_->Block(payload_, last));
        p.compressed = true;
      } else {
        p.block = U32(uint32_t(-int32_t(payload_.size()))) + payload_;
      }
    }
    return {};
  }

  // The piece's block, or parts of it where a span file ends first.
  Result<void> WritePiece(Piece& p) {
    const size_t got = p.data.size();
    size_t at = 0;
    for (;;) {
      size_t part = got - at;
      bool compressed = false;
      const std::string block = FittingBlock(p, at, part, compressed);
      if (int64_t(block.size()) > writer_.Room()) {
        if (writer_.Fresh()) return Fail("span size too small for one block");
        TRY(writer_.Close(SpanEnd::kContinues));
        TRY(writer_.Open());
        continue;
      }
      TRY(writer_.Put(block));
      compressed ? ++result_.compressedBlocks : ++result_.storedBlocks;
      at += part;
      progress_.Update(int64_t(p.file), doneBytes_ + int64_t(at));
      if (at >= got) break;
    }
    doneBytes_ += int64_t(got);
    if (p.lastOfFile) progress_.Update(int64_t(p.file + 1), doneBytes_);
    std::string().swap(p.data);
    std::string().swap(p.block);
    return {};
  }

  // The block of the piece's bytes from at: the whole rest when it fits the
  // span file, else a smaller part (part is set to what it holds). A block
  // that does not fit even so goes into the next span file.
  std::string FittingBlock(const Piece& p, size_t at, size_t& part, bool& compressed) {
    const std::string& head = heads_[p.file];
    const size_t got = p.data.size();
    for (;;) {
      std::string block;
      if (at == 0 && part == got) {
        block = p.block;
        compressed = p.compressed;
      } else {
        payload_.assign(head).append(p.data, at, part);
        block = MakeBlock(payload_, coding_, compressed);
      }
      if (int64_t(block.size()) <= writer_.Room()) return block;
      const int64_t room = writer_.Room() - int64_t(head.size()) - 4 - 64;
      if (room < kMinBlockRoom || part <= 1) return block;
      const double ratio = double(block.size()) / double(head.size() + part);
      size_t smaller = size_t(double(room) / (ratio > 0.01 ? ratio : 0.01) * 0.9);
      if (smaller >= part) smaller = part * 3 / 4;
      part = smaller > 0 ? smaller : 1;
    }
  }

  const std::vector<InputFile>& files_;
  const InputListing& listing_;
  const std::vector<std::string>& heads_;
  const BlockCoding& coding_;
  SpanWriter& writer_;
  BuildResult& result_;
  Progress progress_;
  int threads_ = 1;
  int64_t batchLimit_ = 0;
  const int64_t pieceSize_;       // the most of a file one block holds
  std::unique_ptr<ZstdRun> run_;  // the package's run, when coding makes one
  int64_t piecesLeft_ = 0;        // pieces not yet compressed
  std::unique_ptr<FILE, int (*)(FILE*)> in_{nullptr, std::fclose};
  std::vector<int64_t> readBytes_;
  std::string readBuffer_, payload_;
  int64_t doneBytes_ = 0;
  size_t next_ = 0;
};

}  // namespace

Result<BuildResult> BuildPackage(const PackSettings& settings, const std::vector<InputFile>& files,
                                 const BuildOptions& options) {
  if (options.output.empty()) return Fail("no output file given");
  if (options.blockSize < 1024 || options.blockSize > (int64_t(256) << 20))
    return Fail("block size must lie between 1 KB and 256 MB");
  const BlockCoding coding = TRY(ResolveCoding(options));
  const std::string stub = TRY(ReadProgramImage(options.stubPath));
  const InputListing listing = TRY(ListInputs(settings, files));
  const PackageTrailer base = BaseTrailerOf(settings, listing);
  const std::string headerBlocks = HeaderBlocksOf(settings);
  const std::vector<std::string> heads = FileHeadsOf(settings, files, listing);

  BuildResult result;
  result.inputBytes = listing.totalBytes;
  result.fileCount = base.fileCount;
  SpanWriter writer(options, base, headerBlocks, stub, result);
  TRY(writer.Open());
  TRY(BlockPacker(files, listing, heads, options, coding, writer, result).PackAll());
  TRY(writer.Close(SpanEnd::kLast));
  return result;
}

}  // namespace pack
