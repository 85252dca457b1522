#include "autoupdate/win/InfoFileProbeWin.h"

#include <windows.h>

#include "foundation/Text.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/IniWin.h"

namespace {

const char kSection[] = "Validators";

std::string RecordPath(const std::string& copyPath) { return copyPath + ".validators"; }

}  // namespace

InfoCopyRecord ReadInfoCopyRecord(const std::string& copyPath) {
  InfoCopyRecord record;
  const std::string path = RecordPath(copyPath);
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return record;
  record.etag = ReadIniString(path, kSection, "ETag", "");
  record.lastModified = ReadIniString(path, kSection, "LastModified", "");
  record.length = ReadIniInt(path, kSection, "Length", -1);
  record.crc = uint32_t(StrToInt64Def(ReadIniString(path, kSection, "CRC32", ""), 0));
  return record;
}

bool StoreInfoCopy(const std::string& copyPath, const std::string& content, const DownloadResult& answer) {
  const std::string path = RecordPath(copyPath);
  DeleteFileA(path.c_str());
  if (!WriteTextFile(copyPath, content, 0, false)) return false;
  if (answer.etag.empty() && answer.lastModified.empty()) return true;
  // The profile calls drop one pair of enclosing quotes when reading, and
  // an ETag is quoted: the quotes it has must survive.
  WriteIniString(path, kSection, "ETag", "\"" + answer.etag + "\"");
  WriteIniString(path, kSection, "LastModified", answer.lastModified);
  WriteIniInt(path, kSection, "Length", int64_t(content.size()));
  WriteIniString(path, kSection, "CRC32", std::to_string(CopyChecksum(content)));
  return true;
}

std::string ReadInfoCopy(const std::string& copyPath) {
  if (GetFileSizeByName(copyPath) > int64_t(kInfoFileLimit)) return "";
  return ReadFilePart(copyPath, 0, false, 0);
}
