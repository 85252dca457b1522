// The .original file of the installation: read whole into an
// InstalledRelease, and the keys the agent keeps there (its times, the
// installed version and stamp) written key by key, as the setup engine also
// writes that file.
#pragma once
#include <cstdint>
#include <string>

#include "autoupdate/InstalledRelease.h"

class InstalledReleaseFile {
 public:
  explicit InstalledReleaseFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // Defaults when the file is missing or unreadable.
  InstalledRelease Read() const;

  void WriteProbeSecondsInterval(int64_t seconds) const;
  void WriteReAskSecondsInterval(int64_t seconds) const;
  // Each also writes its readable copy ("__" + key).
  void WriteProbeSecondsLast(int64_t seconds) const;
  void WriteReAskSecondsLast(int64_t seconds) const;
  void WriteVersion(int64_t version) const;
  void WriteStamp(int64_t stamp) const;
  void WriteIssuedAt(const std::string& utcText) const;
  // Another [OriginalSetup] value; false when it could not be written.
  bool WriteValue(const char* key, const std::string& value) const;

 private:
  void WriteInt(const char* key, int64_t value) const;
  void WriteTime(const char* key, int64_t seconds) const;
  std::string path_;
};

// Now as whole seconds since 30 Dec 1899 local time.
int64_t NowSeconds();
// Seconds since 1970, UTC.
int64_t NowUtc();
// "09-DEC-2026 14:30:00" for a time in seconds.
std::string SecondsText(int64_t seconds);
