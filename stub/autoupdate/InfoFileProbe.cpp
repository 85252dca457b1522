/*
 * Computes the background download rate, the CRC-32 of the kept information-file copy, and the
 * probe's conditional headers from the record of the last fetch.
 */
#include "autoupdate/InfoFileProbe.h"

#include <zlib.h>

uint32_t BackgroundBytesPerSecond(int64_t kbPerSecond) {
  if (kbPerSecond < 0) kbPerSecond = kDefaultBackgroundRateKBps;
  const int64_t bytes = kbPerSecond * 1024;
  // A setting of 4000 KB/s gives 4,096,000 bytes per second; larger products are capped at
  // UINT32_MAX.
  return bytes > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(bytes);
}

uint32_t CopyChecksum(const std::string& bytes) {
  return uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

void SetProbeConditions(const InfoCopyRecord& record, const std::string& copy, DownloadOptions& options) {
  options.ifNoneMatch.clear();
  options.ifModifiedSince.clear();
  // Both validators are cleared first, so any mismatch leaves the request unconditional.
  if (copy.empty() || record.length != int64_t(copy.size()) || record.crc != CopyChecksum(copy)) return;
  options.ifNoneMatch = record.etag;
  options.ifModifiedSince = record.lastModified;
}
