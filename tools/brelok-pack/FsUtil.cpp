#include "FsUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "foundation/Calendar.h"
#include "foundation/Text.h"

#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#include <process.h>
#include <io.h>
#include <sys/utime.h>
#else
#include <dirent.h>
#include <unistd.h>
#include <utime.h>
#endif

namespace pack {

FileStat StatPath(const std::string& path) {
  FileStat s;
#ifdef _WIN32
  struct _stati64 st;
  if (_stati64(path.c_str(), &st) != 0) return s;
  s.isDir = (st.st_mode & _S_IFDIR) != 0;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  s.isDir = S_ISDIR(st.st_mode);
#endif
  s.exists = true;
  s.size = int64_t(st.st_size);
  s.mtime = int64_t(st.st_mtime);
  return s;
}

bool IsSymbolicLink(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

namespace {

bool ListDir(const std::string& dir, std::vector<std::string>& names) {
#ifdef _WIN32
  struct _finddatai64_t data;
  intptr_t h = _findfirsti64((dir + "\\*").c_str(), &data);
  if (h == -1) return false;
  do {
    const std::string n = data.name;
    if (n != "." && n != "..") names.push_back(n);
  } while (_findnexti64(h, &data) == 0);
  _findclose(h);
#else
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
#endif
  std::sort(names.begin(), names.end());
  return true;
}

Result<void> Walk(const std::string& dir, const std::string& prefix, std::vector<TreeFile>& files, int depth,
                  LinkPolicy links) {
  if (depth > 64) return Fail("folder tree too deep: " + dir);
  std::vector<std::string> names;
  if (!ListDir(dir, names)) return Fail("cannot read folder " + dir);
  for (const std::string& n : names) {
    const std::string path = dir + kSep + n;
    // A link packs whatever it points to when the package is built, which
    // may lie outside the folder: only on request.
    if (links == LinkPolicy::kRefuse && IsSymbolicLink(path))
      return Fail("symbolic link " + path + " (give --follow-links to pack what it points to)");
    const FileStat s = StatPath(path);
    if (!s.exists) return Fail("symbolic link " + path + " points to nothing");
    if (s.isDir) TRY(Walk(path, prefix + n + "\\", files, depth + 1, links));
    else files.push_back({path, prefix + n});
  }
  return {};
}

}  // namespace

Result<std::vector<TreeFile>> ListTree(const std::string& root, LinkPolicy links) {
  std::vector<TreeFile> files;
  std::string r = root;
  while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
  TRY(Walk(r, "", files, 0, links));
  return files;
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return true;
  const FileStat s = StatPath(path);
  if (s.exists) return s.isDir;
  const std::string parent = DirOf(path);
  if (!parent.empty() && parent != path && !MakeDirs(parent)) return false;
#ifdef _WIN32
  if (_mkdir(path.c_str()) == 0) return true;
#else
  if (mkdir(path.c_str(), 0777) == 0) return true;
#endif
  return StatPath(path).isDir;
}

std::string JoinPackageName(const std::string& root, const std::string& name) {
  std::string out = root;
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += kSep;
  for (char c : name) out += c == '\\' ? kSep : c;
  return out;
}

std::string DirOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return std::string();
  if (cut == 0) return path.substr(0, 1);
#ifdef _WIN32
  if (cut == 2 && path[1] == ':') return path.substr(0, 3);
#endif
  return path.substr(0, cut);
}

std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, int64_t limit) {
  bytes.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (int64_t(bytes.size() + n) > limit) {
      ok = false;
      break;
    }
    bytes.append(buffer, n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

std::string AsidePath(const std::string& path) {
#ifdef _WIN32
  const long pid = long(_getpid());
#else
  const long pid = long(getpid());
#endif
  // The path up to its name (empty, or ending in a separator).
  const std::string folder = path.substr(0, path.size() - BaseName(path).size());
  return folder + "." + BaseName(path) + "." + std::to_string(pid) + ".part";
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  // Written aside and renamed: a reader (a web server sending the file)
  // sees the old bytes or the new ones, never a mix.
  const std::string aside = AsidePath(path);
  FILE* f = std::fopen(aside.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok && MoveIntoPlace(aside, path)) return true;
  std::remove(aside.c_str());
  return false;
}

bool WriteNewFile(const std::string& path, const std::string& bytes, FileReaders readers) {
#ifdef _WIN32
  (void)readers;
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  FILE* f = fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, readers == FileReaders::kOwnerOnly ? 0600 : 0644);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
#endif
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

uint32_t DosTimeOf(int64_t mtime) {
  const time_t t = time_t(mtime);
  struct tm local;
#ifdef _WIN32
  if (localtime_s(&local, &t) != 0) return 0;
#else
  if (!localtime_r(&t, &local)) return 0;
#endif
  DateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  double dt = 0;
  if (!EncodeDateTime(p, dt)) return 0;
  return DateTimeToFileDate(dt);
}

namespace {

bool DosParts(uint32_t dosTime, DateTimeParts& p) {
  double dt = 0;
  return dosTime != 0 && FileDateToDateTime(dosTime, dt) && DecodeDateTime(dt, p);
}

}  // namespace

bool SetFileDosTime(const std::string& path, uint32_t dosTime) {
  DateTimeParts p;
  if (!DosParts(dosTime, p)) return dosTime == 0;
  struct tm local = {};
  local.tm_year = p.year - 1900;
  local.tm_mon = p.month - 1;
  local.tm_mday = p.day;
  local.tm_hour = p.hour;
  local.tm_min = p.minute;
  local.tm_sec = p.second;
  local.tm_isdst = -1;
  const time_t t = std::mktime(&local);
  if (t == time_t(-1)) return false;
#ifdef _WIN32
  struct _utimbuf times = {t, t};
  return _utime(path.c_str(), &times) == 0;
#else
  struct utimbuf times = {t, t};
  return utime(path.c_str(), &times) == 0;
#endif
}

std::string DosTimeText(uint32_t dosTime) {
  DateTimeParts p;
  if (!DosParts(dosTime, p)) return dosTime == 0 ? "(time of writing)" : "(invalid date " + IntToStr(dosTime) + ")";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return text;
}

bool IsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace pack
