// The agent's probe for a new release without fetching what it already has:
// the information file is asked for with the validators of the copy kept
// from the last fetch, and a 304 means that copy is still current. Also the
// pace of the agent's own (background) downloads. Platform-neutral; the
// files are in autoupdate/win/InfoFileProbeWin.h.
#pragma once
#include <cstdint>
#include <string>

#include "net/HttpClient.h"

// An information file is small: a longer answer is not one.
constexpr uint32_t kInfoFileLimit = 1 << 20;

// The cap of background downloads without MaxBackgroundRate in the
// .original file (KB/s): 8 KiB every 2 ms, the most the agent ever took when
// it paused before every 8 KiB read, now as a rate that costs a slower link
// nothing.
constexpr int64_t kDefaultBackgroundRateKBps = 4000;
// Bytes per second for the download options; a negative setting counts as
// the default.
uint32_t BackgroundBytesPerSecond(int64_t kbPerSecond);

// What the last fetch of the information file left: its validators and the
// copy they describe (length and CRC-32 of the bytes stored).
struct InfoCopyRecord {
  std::string etag, lastModified;
  int64_t length = -1;
  uint32_t crc = 0;
};

// CRC-32 of the bytes (zlib's).
uint32_t CopyChecksum(const std::string& bytes);
// Sets the conditions of the probe when the copy at hand is still the one
// the record describes (another program may have replaced it); otherwise
// the probe is unconditional.
void SetProbeConditions(const InfoCopyRecord& record, const std::string& copy, DownloadOptions& options);
