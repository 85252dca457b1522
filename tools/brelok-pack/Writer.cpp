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

// Writes the span files one after the other.
class SpanWriter {
 public:
  SpanWriter(const BuildOptions& options, const PackageTrailer& base, const std::string& headerBlocks,
             const std::string& stub, BuildResult& result)
      : options_(options), base_(base), headerBlocks_(headerBlocks), stub_(stub), result_(result) {}
  ~SpanWriter() {
    if (file_) std::fclose(file_);
  }

  bool Open(std::string& error) {
    ++disk_;
    path_ = SpanPath(FirstName(), disk_);
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
      error = "cannot create " + path_;
      return false;
    }
    written_ = 0;
    dataStart_ = 0;
    if (disk_ == 1) {
      if (!Put(stub_, error)) return false;
      dataStart_ = written_;
      if (!Put(headerBlocks_, error)) return false;
      if (options_.spanSize > 0 && Room() < kMinBlockRoom) {
        error = "span size too small for the program and the header blocks";
        return false;
      }
    }
    return true;
  }

  int64_t Room() const {
    return options_.spanSize > 0 ? options_.spanSize - written_ - int64_t(kTrailerSize) : INT64_MAX;
  }
  bool Fresh() const { return written_ == (disk_ == 1 ? int64_t(stub_.size() + headerBlocks_.size()) : 0); }

  bool Put(const std::string& bytes, std::string& error) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      error = "cannot write " + path_;
      return false;
    }
    written_ += int64_t(bytes.size());
    result_.packageBytes += int64_t(bytes.size());
    return true;
  }

  bool Close(bool continues, std::string& error) {
    PackageTrailer t = base_;
    t.dataStart = uint32_t(dataStart_);
    if (continues) t.flags |= kFlagContinues;
    t.checksum = kChecksumNotChecked;
    if (!Put(TrailerToBytes(t), error)) return false;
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
    if (!ok) {
      error = "cannot finish " + path_;
      return false;
    }
    result_.files.push_back(path_);
    return true;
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
struct BlockCoding {
  PackCodec codec = PackCodec::kZstd;
  int level = 0;
  int longWindowLog = 0;
};

struct ZstdContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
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
  int windowLog = coding.longWindowLog;
  if (windowLog == 0) {
    const int levelWindow = int(ZSTD_getCParams(coding.level, payload.size(), 0).windowLog);
    windowLog = levelWindow > kMaxZstdWindowLog ? kMaxZstdWindowLog : 0;
  }
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, coding.level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) ||
      (coding.longWindowLog && ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1))) ||
      (windowLog && ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog))))
    return std::string();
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
bool ResolveCoding(const BuildOptions& options, BlockCoding& coding, std::string& error) {
  coding.codec = options.codec;
  coding.longWindowLog = options.longWindowLog;
  const bool zstd = options.codec == PackCodec::kZstd;
  const int maxLevel = zstd ? ZSTD_maxCLevel() : 9;
  coding.level = options.level == kCodecDefaultLevel ? (zstd ? kZstdDefaultLevel : kDeflateDefaultLevel)
                                                     : options.level;
  if (coding.level < 0 || coding.level > maxLevel) {
    error = std::string(zstd ? "zstd" : "deflate") + " level must lie between 0 and " + IntToStr(maxLevel);
    return false;
  }
  if (coding.longWindowLog != 0 && !zstd) {
    error = "a long window is for zstd packages only";
    return false;
  }
  if (coding.longWindowLog != 0 &&
      (coding.longWindowLog < kMinLongWindowLog || coding.longWindowLog > kMaxZstdWindowLog)) {
    error = "the long window must lie between " + IntToStr(kMinLongWindowLog) + " and " +
            IntToStr(kMaxZstdWindowLog) + " (2^N bytes; a setup decodes no larger window)";
    return false;
  }
  return true;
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

bool BuildPackage(const PackSettings& settings, const std::vector<InputFile>& files, const BuildOptions& options,
                  BuildResult& result, std::string& error) {
  result = BuildResult();
  if (options.output.empty()) {
    error = "no output file given";
    return false;
  }
  if (options.blockSize < 1024 || options.blockSize > (int64_t(256) << 20)) {
    error = "block size must lie between 1 KB and 256 MB";
    return false;
  }
  BlockCoding coding;
  if (!ResolveCoding(options, coding, error)) return false;
  std::string stub;
  if (!options.stubPath.empty()) {
    if (!ReadWholeFile(options.stubPath, stub, int64_t(1) << 30)) {
      error = "cannot read program " + options.stubPath;
      return false;
    }
    MemorySource source(stub);
    if (!IsExeImage(source)) {
      error = options.stubPath + " is not a program image with \"PE\" at offset 256";
      return false;
    }
    if (PackageEndInImage(stub) != 0) {
      error = options.stubPath + " already carries a package-end marker at offset 248";
      return false;
    }
  }

  // Names, duplicates and the launch entry.
  std::set<std::string> seen;
  std::vector<std::string> names;
  std::vector<int64_t> sizes;
  bool launchFound = settings.launchFile.empty();
  std::string launchNormalized;
  if (!settings.launchFile.empty()) {
    std::string reason;
    if (!CheckEntryName(settings.launchFile, launchNormalized, reason)) {
      error = "launch file \"" + settings.launchFile + "\": " + reason;
      return false;
    }
  }
  for (const InputFile& f : files) {
    std::string normalized, reason;
    if (!CheckEntryName(f.name, normalized, reason)) {
      error = "file name \"" + f.name + "\": " + reason;
      return false;
    }
    if (!seen.insert(UpperCase(normalized)).second) {
      error = "file name \"" + f.name + "\" appears twice (names ignore case)";
      return false;
    }
    const FileStat st = StatPath(f.path);
    if (!st.exists || st.isDir) {
      error = "cannot read " + f.path;
      return false;
    }
    names.push_back(normalized);
    sizes.push_back(st.size);
    result.inputBytes += st.size;
    if (SameText(normalized, launchNormalized)) launchFound = true;
  }
  if (!launchFound) {
    error = "launch file \"" + settings.launchFile + "\" is not among the files";
    return false;
  }
  if (settings.launchArguments.find_first_of(std::string("|\0", 2)) != std::string::npos) {
    error = "launch arguments may not contain \"|\"";
    return false;
  }

  PackageTrailer base;
  base.headerBlocks = settings.hasDownload ? 3 : 2;
  base.fileCount = uint32_t(files.size());
  base.magic = kPackageMagic;
  SpaceTable(sizes, base.space);
  base.flags = uint8_t(settings.flags & ~kFlagContinues);
  base.internetSetup = settings.internetSetup;
  base.askBeforeDownload = settings.askBeforeDownload;
  base.makeAgentCopy = settings.makeAgentCopy;
  base.agent = settings.agent;
  base.length = kTrailerSize;
  result.fileCount = base.fileCount;

  auto header = [](const std::string& text) { return U32(uint32_t(text.size())) + text; };
  std::string headerBlocks = header(LanguageBlockOf(settings)) + header(SettingsBlockOf(settings));
  if (settings.hasDownload) headerBlocks += header(DownloadBlockOf(settings));

  std::vector<std::string> heads(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    heads[i] = "|" + names[i];
    if (!launchNormalized.empty() && SameText(names[i], launchNormalized)) heads[i] += "*" + settings.launchArguments;
    heads[i] += "|" + IntToStr(DosTimeOf(StatPath(files[i].path).mtime)) + "|";
    heads[i] += '\0';
  }

  SpanWriter writer(options, base, headerBlocks, stub, result);
  if (!writer.Open(error)) return false;
  Progress progress(options.progress, "packing", int64_t(files.size()), result.inputBytes);

  // Pieces of up to one block size are read ahead in batches and compressed
  // on every core; they are written in order, split where a span file ends.
  struct Piece {
    size_t file = 0;
    std::string data, block;
    bool compressed = false;
    bool lastOfFile = false;
  };
  const unsigned cores = std::thread::hardware_concurrency();
  const int threads = options.threads > 0 ? options.threads : int(cores > 0 ? cores : 1);
  const int64_t batchLimit = std::max<int64_t>(int64_t(threads) * 2 * options.blockSize, int64_t(32) << 20);
  std::unique_ptr<FILE, int (*)(FILE*)> in(nullptr, std::fclose);
  std::vector<int64_t> readBytes(files.size(), 0);
  std::string readBuffer(size_t(options.blockSize), '\0');
  std::string payload;
  int64_t doneBytes = 0;
  size_t next = 0;
  while (next < files.size()) {
    std::vector<Piece> batch;
    int64_t batchBytes = 0;
    while (next < files.size() && batchBytes < batchLimit && batch.size() < 4096) {
      if (!in) {
        in.reset(std::fopen(files[next].path.c_str(), "rb"));
        if (!in) {
          error = "cannot read " + files[next].path;
          return false;
        }
      }
      Piece piece;
      piece.file = next;
      const size_t got = std::fread(&readBuffer[0], 1, readBuffer.size(), in.get());
      if (std::ferror(in.get())) {
        error = "cannot read " + files[next].path;
        return false;
      }
      // Pieces hold only their bytes: a batch may hold thousands of small files.
      piece.data.assign(readBuffer, 0, got);
      const bool firstPiece = readBytes[next] == 0;
      readBytes[next] += int64_t(got);
      if (got < size_t(options.blockSize)) {
        in.reset();
        if (readBytes[next] != sizes[next]) {
          error = files[next].path + " changed while it was packed";
          return false;
        }
        piece.lastOfFile = true;
        ++next;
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

    auto compress = [&](size_t k) {
      Piece& p = batch[k];
      p.block = MakeBlock(heads[p.file] + p.data, coding, p.compressed);
    };
    const size_t workers = std::min(batch.size(), size_t(threads));
    if (workers <= 1) {
      for (size_t k = 0; k < batch.size(); ++k) compress(k);
    } else {
      std::atomic<size_t> taken{0};
      std::vector<std::thread> pool;
      for (size_t w = 0; w < workers; ++w)
        pool.emplace_back([&] {
          for (size_t k; (k = taken.fetch_add(1)) < batch.size();) compress(k);
        });
      for (std::thread& t : pool) t.join();
    }

    for (Piece& p : batch) {
      const std::string& head = heads[p.file];
      const size_t got = p.data.size();
      size_t at = 0;
      for (;;) {
        size_t part = got - at;
        std::string block;
        bool compressed = false;
        for (;;) {
          if (at == 0 && part == got) {
            block = p.block;
            compressed = p.compressed;
          } else {
            payload.assign(head).append(p.data, at, part);
            block = MakeBlock(payload, coding, compressed);
          }
          if (int64_t(block.size()) <= writer.Room()) break;
          // Too big for what is left of this span file: a smaller part, or
          // the next span file when even a small part does not fit.
          const int64_t room = writer.Room() - int64_t(head.size()) - 4 - 64;
          if (room < kMinBlockRoom || part <= 1) break;
          const double ratio = double(block.size()) / double(head.size() + part);
          size_t smaller = size_t(double(room) / (ratio > 0.01 ? ratio : 0.01) * 0.9);
          if (smaller >= part) smaller = part * 3 / 4;
          part = smaller > 0 ? smaller : 1;
        }
        if (int64_t(block.size()) > writer.Room()) {
          if (writer.Fresh()) {
            error = "span size too small for one block";
            return false;
          }
          if (!writer.Close(true, error) || !writer.Open(error)) return false;
          continue;
        }
        if (!writer.Put(block, error)) return false;
        compressed ? ++result.compressedBlocks : ++result.storedBlocks;
        at += part;
        progress.Update(int64_t(p.file), doneBytes + int64_t(at));
        if (at >= got) break;
      }
      doneBytes += int64_t(got);
      if (p.lastOfFile) progress.Update(int64_t(p.file + 1), doneBytes);
      std::string().swap(p.data);
      std::string().swap(p.block);
    }
  }
  progress.Finish();
  return writer.Close(false, error);
}

}  // namespace pack
