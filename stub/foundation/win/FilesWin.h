// Files and directories through the system: whole and partial reads, writes
// and appends, free space, drive searches, deletion, self-removal, eject.
// Sizes and offsets are 64-bit; file dates are packed DOS date-times (0:
// leave the date as the system sets it).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/Files.h"
#include "foundation/Text.h"

// A file (not a directory) or a directory of that path exists; "" is neither.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Origin 0 start, 1 current, 2 end; the new position, or -1.
int64_t SeekFile(HANDLE file, int64_t offset, int origin);
// -1 when the handle cannot be asked.
int64_t GetFileSizeByHandle(HANDLE file);
// Size of the first match of a path or mask, 0 if none.
int64_t GetFileSizeByName(const std::string& pathOrMask);

// count 0 reads the rest; empty when nothing (or not everything) was read.
std::string ReadFilePart(const std::string& path, int64_t count, Whitespace whitespace, int64_t offset);
// Replace makes the file anew; Append writes at its end, making it if missing.
enum class WriteMode { Replace, Append };
bool WriteTextFile(const std::string& path, const std::string& text, uint32_t fileDate, WriteMode mode);
enum class LineEnd { None, Add };
bool AppendTextFile(const std::string& path, const std::string& text, LineEnd lineEnd, uint32_t fileDate);
// Writes bytes to a file made new beside path, flushes it to the disk and
// moves it over path in one rename: a kill or a power cut leaves the old
// file or the new one, never a part, and what is there is this program's
// own file, never one another user made first and could still write.
bool ReplaceFileWith(const std::string& path, const std::string& bytes);
// Opens a log file in a folder others may write (the program folder) to
// append to it: a link or a second name of another file put there first is
// refused (INVALID_HANDLE_VALUE), so an elevated program never writes into
// that. size: the file's length as opened.
HANDLE OpenLogFileToAppend(const std::string& path, int64_t& size);

// Free bytes available to the caller on the volume of path, or -1.0.
double GetDiskFree(const std::string& path);
// The same with the extended call or the cluster arithmetic, chosen by the
// caller (GetDiskFree chooses by what the system offers).
double GetDiskFreeWith(const std::string& path, DiskFreeCall call);

// Drive searches over C: to Z: of one drive type (2 removable, 3 fixed,
// 4 remote, 5 CD-ROM, 6 RAM disk); hidden entries are skipped and the
// thread's messages are serviced after each entry.
std::string FindFileOnDrives(const std::string& name, UINT driveType);
std::string FindDirOnDrives(const std::string& nameOrPath, UINT driveType);
std::string FindFileInTree(const std::string& directory, const std::string& name);
std::string FindDirInTree(const std::string& directory, const std::string& name);

// Clear: read-only, hidden and system attributes are cleared first, so
// such files go too.
enum class Attributes { Keep, Clear };
// True if at least one file matched the mask; errors per file are ignored.
bool DeleteFiles(const std::string& mask, Attributes existing);
// True if the directory existed and is gone. Drive roots, network shares and
// a linked directory itself are refused; linked directories below it are
// unlinked, never emptied.
bool DeleteTree(const std::string& directory, Attributes existing);
// Starts a hidden batch file that deletes the program once it has exited
// (and, if asked, its then empty folder), then itself.
void DeleteMySelf(OwnFolder folder);
// True if the drive of path is a CD-ROM drive and ejected its medium.
bool EjectCD(const std::string& path);
