#include "package/ExpandedSetup.h"

#include "package/PackageFormat.h"

namespace {

std::string U32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return b;
}

// Counts what goes out and keeps a copy while the whole could still be
// small enough for the trailer's checksum.
class CountingOutput {
 public:
  explicit CountingOutput(ExpandedOutput& out) : out_(out) {}
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
  bool Write(const char* data, size_t size) {
    if (size == 0) return true;
    if (written_ + int64_t(size) <= kChecksumSizeLimit) small_.append(data, size);
    written_ += int64_t(size);
    return out_.Write(data, size);
  }
  bool WriteAt(int64_t offset, const std::string& bytes) {
    if (offset + int64_t(bytes.size()) <= int64_t(small_.size())) small_.replace(size_t(offset), bytes.size(), bytes);
    return out_.WriteAt(offset, bytes.data(), bytes.size());
  }
  int64_t Written() const { return written_; }
  // Everything written, when all of it was kept.
  const std::string* Whole() const { return written_ == int64_t(small_.size()) ? &small_ : nullptr; }

 private:
  ExpandedOutput& out_;
  std::string small_;
  int64_t written_ = 0;
};

// A file block's payload written as a stored block: the length word once
// the size is known, the header and its NUL, then the contents as decoded.
class StoredBlockSink : public PayloadSink {
 public:
  explicit StoredBlockSink(CountingOutput& out) : out_(out) {}
  bool Begin(const std::string& header) override {
    start_ = out_.Written();
    began_ = true;
    return out_.Write(U32(0)) && out_.Write(header) && out_.Write("", 1);
  }
  bool Write(const char* data, size_t size) override { return out_.Write(data, size); }
  bool Began() const { return began_; }
  // The stored length: minus the payload size.
  bool Finish() {
    const int64_t payload = out_.Written() - start_ - 4;
    return payload <= kMaxBlockBytes && out_.WriteAt(start_, U32(uint32_t(-int32_t(payload))));
  }

 private:
  CountingOutput& out_;
  int64_t start_ = 0;
  bool began_ = false;
};

// The certificate entry of the image's data directory, when the image has one
// inside imageEnd: its file offset, else 0.
int64_t CertificateEntryOffset(PackageSource& source, int64_t imageEnd) {
  uint32_t peAt = 0, signature = 0;
  std::string magic;
  if (!ReadU32At(source, 0x3C, peAt) || !ReadU32At(source, peAt, signature) || signature != 0x00004550 ||
      !ReadExact(source, int64_t(peAt) + 24, 2, magic))
    return 0;
  // The directories follow the optional header's fixed part: 96 bytes in a
  // 32-bit image (magic 0x10B), 112 in a 64-bit one (0x20B).
  const bool image32 = magic == std::string("\x0b\x01", 2);
  if (!image32 && magic != std::string("\x0b\x02", 2)) return 0;
  const int64_t directories = int64_t(peAt) + 24 + (image32 ? 96 : 112);
  const int64_t entry = directories + 4 * 8;
  return entry + 8 <= imageEnd ? entry : 0;
}

}  // namespace

const char* ExpandFaultText(ExpandFault fault) {
  switch (fault) {
    case ExpandFault::NotSetup: return "not a single-file setup";
    case ExpandFault::Damaged: return "the setup is damaged";
    case ExpandFault::WriteFailed: return "the expanded setup could not be written";
  }
  return "?";
}

Result<int64_t, ExpandFault> WriteExpandedSetup(PackageSource& source, ExpandedOutput& output) {
  const PackageTrailer trailer = ReadTrailer(source);
  const int64_t end = PackageEnd(source);
  if (!IsExeImage(source) || !trailer.MagicOk() || (trailer.flags & kFlagContinues) ||
      int64_t(trailer.dataStart) < kPeSignatureOffset || int64_t(trailer.dataStart) >= end)
    return Fail(ExpandFault::NotSetup);
  CountingOutput out(output);
  std::string piece;
  for (int64_t at = 0; at < trailer.dataStart; at += kReadPiece) {
    const int64_t n = trailer.dataStart - at < kReadPiece ? trailer.dataStart - at : kReadPiece;
    if (!ReadExact(source, at, n, piece)) return Fail(ExpandFault::Damaged, "cannot read the program image");
    if (!out.Write(piece)) return Fail(ExpandFault::WriteFailed);
  }
  BlockWalker walker(source, trailer.dataStart, end);
  // One decoder for all blocks: a zstd run goes on from block to block.
  PayloadDecoder decoder;
  Block block;
  for (int64_t index = 1;; ++index) {
    const BlockStatus status = walker.Next(block);
    if (status == BlockStatus::kEnd) break;
    if (status != BlockStatus::kOk)
      return Fail(ExpandFault::Damaged, BlockStatusText(status));
    StoredBlockSink sink(out);
    if (index > trailer.headerBlocks && block.compressed) {
      const PayloadResult decoded = decoder.Decode(block.bytes, true, sink);
      if (decoded.status == BlockStatus::kWriteError) return Fail(ExpandFault::WriteFailed);
      if (decoded.status != BlockStatus::kOk)
        return Fail(ExpandFault::Damaged, BlockStatusText(decoded.status));
      if (sink.Began() && !sink.Finish()) return Fail(ExpandFault::WriteFailed);
    }
    // Header blocks, stored blocks and a payload that holds no file go as
    // they are.
    if (!sink.Began() && !(out.Write(U32(uint32_t(block.length))) && out.Write(block.bytes)))
      return Fail(ExpandFault::WriteFailed);
  }
  if (decoder.Finish() != BlockStatus::kOk) return Fail(ExpandFault::Damaged, BlockStatusText(decoder.Finish()));
  const int64_t trailerAt = walker.Position();
  if (!ReadExact(source, trailerAt, end - trailerAt, piece) || int64_t(piece.size()) != kTrailerSize)
    return Fail(ExpandFault::Damaged, "the trailer does not read");
  const int64_t checksumAt = out.Written() + 16;
  if (!out.Write(piece)) return Fail(ExpandFault::WriteFailed);
  const int64_t size = out.Written();
  const int64_t certificate = CertificateEntryOffset(source, trailer.dataStart);
  if ((certificate && !out.WriteAt(certificate, std::string(8, '\0'))) ||
      !out.WriteAt(kPackageEndHighOffset, U32(uint32_t(uint64_t(size) >> 32)) + U32(uint32_t(size))))
    return Fail(ExpandFault::WriteFailed);
  uint32_t checksum = kChecksumNotChecked;
  if (const std::string* whole = out.Whole()) {
    MemorySource written(*whole);
    checksum = PackageChecksum(written, kTrailerSize);
  }
  if (!out.WriteAt(checksumAt, U32(checksum))) return Fail(ExpandFault::WriteFailed);
  return size;
}

std::string DeltaBaseName(const std::string& agentFileName) {
  const size_t slash = agentFileName.find_last_of("\\/");
  return (slash == std::string::npos ? agentFileName : agentFileName.substr(slash + 1)) + ".base";
}
