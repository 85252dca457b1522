// Small package images for the reader tests: header blocks, file blocks and
// a trailer laid out by hand, so that each test shows its bytes.
#pragma once
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/PackageBlocks.h"
#include "package/PackageFormat.h"

namespace pkgtest {

inline std::string U32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return b;
}

inline std::string StoredBlock(const std::string& bytes) { return U32(uint32_t(-int32_t(bytes.size()))) + bytes; }
inline std::string HeaderBlock(const std::string& bytes) { return U32(uint32_t(bytes.size())) + bytes; }

inline std::string Compress(const std::string& bytes) {
  uLongf size = compressBound(uLong(bytes.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()));
  out.resize(size);
  return out;
}

inline std::string CompressedBlock(const std::string& payload) {
  const std::string z = Compress(payload);
  return U32(uint32_t(z.size())) + z;
}

// One zstd frame as the packager writes it: content size and checksum in it
// (the size unless told otherwise).
inline std::string ZstdFrame(const std::string& bytes, int level = 3, bool statesSize = true) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, statesSize ? 1 : 0);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const size_t size = ZSTD_compress2(context, &out[0], out.size(), bytes.data(), bytes.size());
  ZSTD_freeCCtx(context);
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

inline std::string ZstdBlock(const std::string& payload) {
  const std::string z = ZstdFrame(payload);
  return U32(uint32_t(z.size())) + z;
}

// The block bytes (no length word) of one zstd run over payloads, as the
// packager writes them: the piece header, then the frame up to a flush at the
// payload's end (the last payload's at the frame's end).
inline std::vector<std::string> ZstdRunBlocks(const std::vector<std::string>& payloads, int level = 3) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::vector<std::string> blocks;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const bool last = i + 1 == payloads.size();
    std::string bytes = U32(kRunPieceMagic | (i == 0 ? kRunFirst : 0) | (last ? kRunLast : 0)) +
                        U32(uint32_t(payloads[i].size()));
    ZSTD_inBuffer in = {payloads[i].data(), payloads[i].size(), 0};
    size_t remaining = 0;
    do {
      const size_t at = bytes.size();
      bytes.resize(at + ZSTD_CStreamOutSize());
      ZSTD_outBuffer out = {&bytes[0], bytes.size(), at};
      remaining = ZSTD_compressStream2(context, &out, &in, last ? ZSTD_e_end : ZSTD_e_flush);
      bytes.resize(out.pos);
    } while (!ZSTD_isError(remaining) && (remaining != 0 || in.pos < in.size));
    blocks.push_back(bytes);
  }
  ZSTD_freeCCtx(context);
  return blocks;
}

// A frame laid out by hand: its window descriptor and content size as given,
// then one raw (uncompressed) block of contents, no checksum.
inline std::string RawZstdFrame(int windowLog, uint64_t statedSize, const std::string& contents) {
  std::string frame = U32(0xFD2FB528);
  frame += char(0xC0);                       // 8-byte content size, window descriptor follows
  frame += char((windowLog - 10) << 3);      // window = 2^windowLog
  for (int i = 0; i < 8; ++i) frame += char((statedSize >> (8 * i)) & 0xFF);
  const uint32_t blockHeader = uint32_t(contents.size()) << 3 | 1;  // raw, last block
  frame += std::string{char(blockHeader & 0xFF), char((blockHeader >> 8) & 0xFF), char((blockHeader >> 16) & 0xFF)};
  return frame + contents;
}

inline std::string FilePayload(const std::string& header, const std::string& contents) {
  return header + std::string(1, '\0') + contents;
}

// A plain (non-executable) package: prefix, blocks, trailer.
inline std::string Package(const std::string& prefix, const std::string& blocks, PackageTrailer t) {
  t.magic = kPackageMagic;
  t.dataStart = uint32_t(prefix.size());
  t.length = kTrailerSize;
  return prefix + blocks + TrailerToBytes(t);
}

// An executable image of size bytes: "MZ", "PE" at 256, marker free.
inline std::string ExeImage(size_t size) {
  std::string image(size, '\x90');
  image.replace(0, 2, "MZ");
  image.replace(248, 8, std::string(8, '\0'));
  image.replace(256, 2, "PE");
  return image;
}

}  // namespace pkgtest
