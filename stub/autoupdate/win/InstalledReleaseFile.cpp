/*
 * Reads the installed-release settings file as a whole and writes single keys into its
 * OriginalSetup section. Each write goes straight to the file. Each time value is stored twice, as
 * raw seconds and as readable text. The clock helpers give the seconds that those time keys hold.
 */
#include "autoupdate/win/InstalledReleaseFile.h"

#include <windows.h>

#include "autoupdate/UpdateSettings.h"
#include "foundation/Files.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/IniWin.h"
#include "foundation/win/ClockAndLocale.h"

namespace {
const char kOriginalSetup[] = "OriginalSetup";
// Far more than any engine writes (a few KB), yet room for one that grew
// with sections of its own; a larger file is no settings file.
constexpr int64_t kOriginalFileLimit = 16 << 20;
}  // namespace

InstalledRelease InstalledReleaseFile::Read() const {
  // An empty path or a file over 16 MiB is parsed as empty text, so the caller gets the settings
  // of an empty file.
  if (path_.empty() || GetFileSizeByName(path_) > kOriginalFileLimit) return InstalledReleaseFrom("");
  return InstalledReleaseFrom(ReadFilePart(path_, 0, Whitespace::Keep, 0));
}

void InstalledReleaseFile::WriteInt(const char* key, int64_t value) const {
  WriteIniInt(path_, kOriginalSetup, key, value);
}

// Two keys per time: key holds the seconds and "__" + key their date-time text, e.g.
// ProbeSecondsLast and __ProbeSecondsLast.
void InstalledReleaseFile::WriteTime(const char* key, int64_t seconds) const {
  WriteInt(key, seconds);
  WriteIniString(path_, kOriginalSetup, std::string("__") + key, SecondsText(seconds));
}

void InstalledReleaseFile::WriteProbeSecondsInterval(int64_t seconds) const { WriteInt("ProbeSecondsInterval", seconds); }
void InstalledReleaseFile::WriteReAskSecondsInterval(int64_t seconds) const { WriteInt("ReAskSecondsInterval", seconds); }
void InstalledReleaseFile::WriteProbeSecondsLast(int64_t seconds) const { WriteTime("ProbeSecondsLast", seconds); }
void InstalledReleaseFile::WriteReAskSecondsLast(int64_t seconds) const { WriteTime("ReAskSecondsLast", seconds); }
void InstalledReleaseFile::WriteVersion(int64_t version) const { WriteInt("VersionOriginal", version); }
void InstalledReleaseFile::WriteStamp(int64_t stamp) const { WriteInt("Stamp", stamp); }
void InstalledReleaseFile::WriteIssuedAt(const std::string& utcText) const { WriteValue("IssuedAt", utcText); }
// Only this writer passes on the result of the INI write; the others drop it.
bool InstalledReleaseFile::WriteValue(const char* key, const std::string& value) const {
  return WriteIniString(path_, kOriginalSetup, key, value);
}

int64_t NowSeconds() { return SecondsFromDateTime(NowDateTime()); }

int64_t NowUtc() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // FILETIME counts 100-ns ticks; dividing by 10,000,000 gives whole seconds before the origin
  // shift.
  const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return int64_t(ticks / 10000000ull) - 11644473600ll;  // 1601 -> 1970
}
std::string SecondsText(int64_t seconds) { return DateTimeText(" ", DateTimeFromSeconds(seconds)); }
