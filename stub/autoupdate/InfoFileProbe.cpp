#include "autoupdate/InfoFileProbe.h"

#include <zlib.h>

uint32_t BackgroundBytesPerSecond(int64_t kbPerSecond) {
  if (kbPerSecond < 0) kbPerSecond = kDefaultBackgroundRateKBps;
  const int64_t bytes = kbPerSecond * 1024;
  return bytes > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(bytes);
}

uint32_t CopyChecksum(const std::string& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t piece = bytes.size() - at > (1u << 30) ? (1u << 30) : bytes.size() - at;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), uInt(piece));
    at += piece;
  }
  return uint32_t(crc);
}

void SetProbeConditions(const InfoCopyRecord& record, const std::string& copy, DownloadOptions& options) {
  options.ifNoneMatch.clear();
  options.ifModifiedSince.clear();
  if (copy.empty() || record.length != int64_t(copy.size()) || record.crc != CopyChecksum(copy)) return;
  options.ifNoneMatch = record.etag;
  options.ifModifiedSince = record.lastModified;
}
