/*
 * Keeps a copy of the information file beside a small INI record of the HTTP validators (ETag,
 * Last-Modified) and of the copy's length and checksum. StoreInfoCopy writes both, while
 * ReadInfoCopyRecord and ReadInfoCopy read them back before a probe.
 */
#include "autoupdate/win/InfoFileProbeWin.h"

#include <windows.h>

#include "foundation/IniText.h"
#include "foundation/Text.h"
#include "foundation/win/FilesWin.h"

namespace {

const char kSection[] = "Validators";

std::string RecordPath(const std::string& copyPath) { return copyPath + ".validators"; }

}  // namespace

InfoCopyRecord ReadInfoCopyRecord(const std::string& copyPath) {
  InfoCopyRecord record;
  const std::string path = RecordPath(copyPath);
  // No record file gives the default record. A missing key gives an empty string, -1 for Length or
  // 0 for CRC32.
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return record;
  const std::vector<IniSection> file = ParseIniText(ReadFilePart(path, 0, Whitespace::Keep, 0));
  record.etag = IniValue(file, kSection, "ETag");
  record.lastModified = IniValue(file, kSection, "LastModified");
  record.length = IniInt(file, kSection, "Length", -1);
  record.crc = uint32_t(IniInt(file, kSection, "CRC32", 0));
  return record;
}

bool StoreInfoCopy(const std::string& copyPath, const std::string& content, const Transfer& answer) {
  const std::string path = RecordPath(copyPath);
  // The old record goes first, so a failed copy write leaves no validators that no longer match
  // the copy. With neither validator present no record is written and true is returned; otherwise
  // the result is whether the record was written.
  DeleteFileA(path.c_str());
  if (!ReplaceFileWith(copyPath, content)) return false;
  if (answer.etag.empty() && answer.lastModified.empty()) return true;
  // The profile calls drop one pair of enclosing quotes when reading, and
  // an ETag is quoted: the quotes it has must survive.
  return ReplaceFileWith(path, std::string("[") + kSection + "]\r\nETag=\"" + answer.etag + "\"\r\nLastModified=" +
                                  answer.lastModified + "\r\nLength=" + IntToStr(int64_t(content.size())) +
                                  "\r\nCRC32=" + IntToStr(CopyChecksum(content)) + "\r\n");
}

std::string ReadInfoCopy(const std::string& copyPath) {
  if (GetFileSizeByName(copyPath) > int64_t(kInfoFileLimit)) return "";
  return ReadFilePart(copyPath, 0, Whitespace::Keep, 0);
}
