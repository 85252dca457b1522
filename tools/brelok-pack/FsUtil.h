// The few file-system operations the packager needs, on 8-bit paths in the
// system's code page (the same names the stub uses), through the C runtime
// on both systems.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Result.h"

namespace pack {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

struct FileStat {
  bool exists = false;
  bool isDir = false;
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
};
FileStat StatPath(const std::string& path);

// A file of a folder tree: its path and its name relative to the root,
// with "\" between the parts. Sorted by name; hidden entries are kept.
struct TreeFile {
  std::string path;
  std::string name;
};
// What a symbolic link among the input files does: a link packs whatever it
// points to, which may lie outside the folder, so only on request.
enum class LinkPolicy { kRefuse, kFollow };
// A symbolic link below root is an error unless links are followed.
Result<std::vector<TreeFile>> ListTree(const std::string& root, LinkPolicy links);
bool IsSymbolicLink(const std::string& path);

// Creates every missing directory of path.
bool MakeDirs(const std::string& path);
// The path for a "\"-separated package name under root.
std::string JoinPackageName(const std::string& root, const std::string& name);
std::string DirOf(const std::string& path);
std::string BaseName(const std::string& path);

bool ReadWholeFile(const std::string& path, std::string& bytes, int64_t limit = int64_t(1) << 31);
// Writes a file aside (AsidePath) and renames it over path.
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// A name next to path for writing a file aside: hidden, unique to this process.
std::string AsidePath(const std::string& path);
// Renames from over to in one step (replacing to).
bool MoveIntoPlace(const std::string& from, const std::string& to);
// Creates path with bytes; fails when it exists (nothing is replaced).
// kOwnerOnly: mode 0600 on Linux; on Windows the file keeps the ACL its
// folder passes on (in a user's profile: the user, SYSTEM and administrators).
enum class FileReaders { kEveryone, kOwnerOnly };
bool WriteNewFile(const std::string& path, const std::string& bytes, FileReaders readers);
// Sets the modification time from a local DOS date-time (0: left alone).
bool SetFileDosTime(const std::string& path, uint32_t dosTime);
// The local DOS date-time of a modification time (0 outside 1980..2107).
uint32_t DosTimeOf(int64_t mtime);
std::string DosTimeText(uint32_t dosTime);

bool IsTerminal();

}  // namespace pack
