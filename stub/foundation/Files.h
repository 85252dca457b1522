// Path shaping and the decisions of the file operations, over 8-bit path
// texts in the system's ANSI code page. Nothing here touches the system.
#pragma once
#include <cstdint>
#include <string>

// Double-byte code pages: a backslash that is the second byte of a character
// is not a path separator. The Windows layer installs the system's test; by
// default every byte is a character of its own.
using LeadBytePredicate = bool (*)(unsigned char);
void SetLeadBytePredicate(LeadBytePredicate isLeadByte);
// Whether byte index (0-based) starts a character, walking from the front.
bool IsCharStart(const std::string& text, size_t index);

// Whether a folder path is wanted with its trailing backslash.
enum class Backslash { Without, With };
// Exactly one trailing backslash or none; texts of at most two characters
// keep their last character ("C:" stays "C:").
std::string SetTrailingBackslash(const std::string& path, Backslash backslash);
// No trailing backslash; "\" becomes empty.
std::string ExcludeBackslash(const std::string& path);
// Doubled backslashes inside the path reduced to one; a leading network
// "\\" and a doubled backslash right after an opening quote stay.
std::string CollapseBackslashes(const std::string& path);
// The directory part of a path or mask, with its backslash or colon ("" if none).
std::string PathDirectory(const std::string& path);
// The name part of a path or URL: what follows the last backslash, slash or
// colon (the whole text when there is none).
std::string FileNamePart(const std::string& path);

// Bytes ReadFilePart reads from a file of the given size: 0 when the offset
// is outside the file or the rest does not fit in one text.
int64_t ReadPartLength(int64_t size, int64_t count, int64_t offset);
constexpr int64_t kMaxReadPart = 0x7FFFFFFF;

// Bytes per write call for a text of the given length.
constexpr size_t kWriteInOneCall = 1048576;
size_t WritePieceSize(size_t length);

// The drive root of a path for the free-space queries: "C:\" for drive
// paths, "\\server\share\" for network paths, "\" (the current drive) for
// other paths; empty when no volume can be named.
std::string DiskFreeRoot(const std::string& path);
// The system call that answers a free-space query: GetDiskFreeSpaceEx, or the
// cluster arithmetic of GetDiskFreeSpace.
enum class DiskFreeCall { Clusters, Extended };
// The directory the free-space query asks about (see GetDiskFree).
std::string DiskFreeQueryDir(const std::string& path, DiskFreeCall call);

// Drive roots and network shares: never deleted as a tree.
bool IsVolumeRoot(const std::string& path);

// Whether the program's then empty folder goes with the program.
enum class OwnFolder { Keep, Remove };
// The delete-self batch script, lines ended by CR LF.
std::string DeleteMySelfScript(const std::string& exePath, const std::string& exeDir, const std::string& batchPath,
                               OwnFolder folder);
