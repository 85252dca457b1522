/*
 * Collects the file-system helpers the program uses on Windows: existence and size queries, whole
 * or partial reads, writes that create, replace or append, disk-free queries that choose between
 * two system calls, name searches over a folder tree or over every drive of one type, deletion of
 * masks and trees, self-removal through a batch file, CD ejection and opening a log file to
 * append. Searches and tree deletion call the message-pumping waits of ClockAndLocale, so a window
 * stays responsive while they run. Reparse points and hard links are refused or not followed where
 * following them would act on another place.
 */
#include "foundation/win/FilesWin.h"

#include <shellapi.h>
#include <winioctl.h>

#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/UniqueFile.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/ClockAndLocale.h"

namespace {

// Lets other processes read, write, rename or delete the file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a tree or drive search looks for.
enum class Entry { File, Directory };

// 0xFF until GetDiskFree first probes kernel32; then 1 when GetDiskFreeSpaceExA exists, else 0.
unsigned char g_hasDiskFreeEx = 0xFF;

// A trial allocation from the process heap, freed at once, so ReadFilePart can decline a read
// instead of failing inside std::string.
bool HasRoomFor(size_t bytes) {
  HANDLE heap = GetProcessHeap();
  void* room = HeapAlloc(heap, 0, bytes);
  if (room == nullptr) return false;
  HeapFree(heap, 0, room);
  return true;
}

bool IsDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

void ApplyFileDate(HANDLE file, uint32_t fileDate) {
  // fileDate packs a DOS date in the high word and a DOS time in the low word, in local time; 0
  // leaves the file's times alone. Only the last-write time is set, after conversion to UTC.
  if (fileDate == 0) return;
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(HIWORD(fileDate), LOWORD(fileDate), &local)) return;
  if (!LocalFileTimeToFileTime(&local, &utc)) return;
  SetFileTime(file, nullptr, nullptr, &utc);
}

// Writes in pieces of WritePieceSize and stops on an error or a write of 0 bytes; true only when
// every byte went out.
bool WriteAll(HANDLE file, const std::string& text) {
  const size_t length = text.size();
  if (length == 0) return true;
  size_t total = 0;
  const size_t piece = WritePieceSize(length);
  while (total < length) {
    const size_t chunk = length - total < piece ? length - total : piece;
    DWORD written = 0;
    if (!WriteFile(file, text.data() + total, DWORD(chunk), &written, nullptr) || written == 0) break;
    total += written;
  }
  return total == length;
}

std::string WalkTree(const std::string& directory, const std::string& name, Entry wanted) {
  const std::string base = SetTrailingBackslash(directory, Backslash::With);
  // In directory mode each level checks its own folder against "\" + name, ignoring case; in file
  // mode base + name is tested directly. Subfolders are then walked depth first and the first hit
  // ends the search.
  if (wanted == Entry::Directory) {
    if (EndsWith("\\" + name, ExcludeBackslash(directory), Case::Ignore)) return ExcludeBackslash(directory);
  } else if (FileExists(base + name)) {
    return base + name;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((base + "*.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return "";
  std::string hit;
  do {
    const DWORD a = found.dwFileAttributes;
    // Linked directories may lead back up the tree: not followed.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_HIDDEN) && !(a & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !IsDotEntry(found.cFileName)) {
      hit = WalkTree(base + found.cFileName, name, wanted);
    }
    YieldX(0);  // a window stays responsive during long searches
  } while (hit.empty() && FindNextFileA(search, &found));
  FindClose(search);
  return hit;
}

std::string SearchDrives(const std::string& name, UINT driveType, Entry wanted) {
  // Drives C to Z only, A and B skipped; the first hit in letter order wins. WalkTree gets "C:"
  // and adds the backslash itself.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    if (GetDriveTypeA(root.c_str()) != driveType) continue;
    std::string hit = WalkTree(std::string(1, letter) + ":", name, wanted);
    if (!hit.empty()) return hit;
  }
  return "";
}

}  // namespace

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t SeekFile(HANDLE file, int64_t offset, int origin) {
  // origin 0, 1 and 2 are begin, current and end. The 64-bit offset is split into low and high
  // halves; 0x1FFFFFFFF goes as low 0xFFFFFFFF and high 1.
  if (origin < 0 || origin > 2) return -1;
  LONG high = LONG(offset >> 32);
  // INVALID_SET_FILE_POINTER is also a valid low half, so only a changed last error marks a
  // failure.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(file, LONG(uint32_t(offset)), &high, DWORD(origin));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return int64_t((uint64_t(uint32_t(high)) << 32) | low);
}

int64_t GetFileSizeByHandle(HANDLE file) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  // As in SeekFile, INVALID_FILE_SIZE alone is no failure until the last error says so.
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  return int64_t((uint64_t(high) << 32) | low);
}

int64_t GetFileSizeByName(const std::string& pathOrMask) {
  if (pathOrMask.empty()) return 0;
  WIN32_FIND_DATAA found;
  // The size of the first match of the mask; a missing file and an empty file both give 0.
  HANDLE search = FindFirstFileA(pathOrMask.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  return int64_t((uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
}

// The bytes chosen by ReadPartLength from offset, or an empty text when the file is missing or
// cannot be opened, positioned, held in memory or read in full.
std::string ReadFilePart(const std::string& path, int64_t count, Whitespace whitespace, int64_t offset) {
  std::string result;
  if (FileExists(path)) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const int64_t n = ReadPartLength(GetFileSizeByHandle(file), count, offset);
      if (n > 0 && SeekFile(file, offset, 0) == offset) {
        // No memory for the text: nothing read. The program raises no
        // exceptions, so the room is tried first instead of caught after.
        if (uint64_t(n) < result.max_size() && HasRoomFor(size_t(n) + 1)) result.resize(size_t(n));
        DWORD read = 0;
        // A short or failed read clears result, so a caller never gets part of the range.
        if (!result.empty() && (!ReadFile(file, &result[0], DWORD(n), &read, nullptr) || read != DWORD(n))) {
          result.clear();
        }
      }
      CloseHandle(file);
    }
  }
  return whitespace == Whitespace::Trim ? Trim(result) : result;
}

bool WriteTextFile(const std::string& path, const std::string& text, uint32_t fileDate, WriteMode mode) {
  const bool append = mode == WriteMode::Append;
  HANDLE file;
  // Append opens an existing file shared and writes at its end; otherwise, Append on a missing
  // file included, the file is created or truncated.
  if (append && FileExists(path)) {
    file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  } else {
    file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
  // A file that cannot be opened is a failure even for an empty text.
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = !append || SeekFile(file, 0, 2) >= 0;
  ok = ok && WriteAll(file, text);
  // The date is set only after every byte was written.
  if (ok) ApplyFileDate(file, fileDate);
  CloseHandle(file);
  return ok;
}

bool AppendTextFile(const std::string& path, const std::string& text, LineEnd lineEnd, uint32_t fileDate) {
  const std::string line = lineEnd == LineEnd::Add ? text + "\r\n" : text;
  // OPEN_ALWAYS creates a missing file; unlike WriteTextFile, the date is set even when the write
  // failed.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = SeekFile(file, 0, 2) >= 0;
  if (ok && !line.empty()) {
    DWORD written = 0;
    ok = WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr) && written == line.size();
  }
  ApplyFileDate(file, fileDate);
  CloseHandle(file);
  return ok;
}

double GetDiskFreeWith(const std::string& path, DiskFreeCall call) {
  if (call == DiskFreeCall::Extended) {
    const std::string dir = DiskFreeQueryDir(path, DiskFreeCall::Extended);
    ULARGE_INTEGER available, total, free;
    // The bytes free to the caller are asked for the query folder first and for the drive root
    // next; -1 when both fail.
    if (!dir.empty() && GetDiskFreeSpaceExA(dir.c_str(), &available, &total, &free)) return double(available.QuadPart);
    const std::string root = DiskFreeRoot(path);
    if (!root.empty() && GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free)) return double(available.QuadPart);
    return -1.0;
  }
  const std::string root = DiskFreeQueryDir(path, DiskFreeCall::Clusters);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (root.empty() || !GetDiskFreeSpaceA(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    return -1.0;
  }
  // Bytes per cluster times free clusters: 8 sectors of 512 bytes and 1,000,000 free clusters give
  // 4,096,000,000.
  return double(uint32_t(sectorsPerCluster * bytesPerSector)) * double(freeClusters);
}

double GetDiskFree(const std::string& path) {
  // Probed once; later calls reuse the stored answer.
  if (g_hasDiskFreeEx == 0xFF) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    g_hasDiskFreeEx = (kernel != nullptr && GetProcAddress(kernel, "GetDiskFreeSpaceExA") != nullptr) ? 1 : 0;
  }
  return GetDiskFreeWith(path, g_hasDiskFreeEx == 1 ? DiskFreeCall::Extended : DiskFreeCall::Clusters);
}

std::string FindFileInTree(const std::string& directory, const std::string& name) {
  if (name.empty()) return "";
  return WalkTree(directory, name, Entry::File);
}

std::string FindDirInTree(const std::string& directory, const std::string& name) {
  const std::string wanted = ExcludeBackslash(name);
  if (wanted.empty()) return "";
  return WalkTree(directory, wanted, Entry::Directory);
}

std::string FindFileOnDrives(const std::string& name, UINT driveType) {
  // A name with a drive part names no entry of a tree: no walk over every drive.
  if (name.empty() || name.find(':') != std::string::npos) return "";
  return SearchDrives(name, driveType, Entry::File);
}

std::string FindDirOnDrives(const std::string& nameOrPath, UINT driveType) {
  // A full path such as "D:\Setup" is not searched: it is returned as it is when its drive has
  // driveType and the folder exists, else the result is empty.
  if (nameOrPath.size() >= 3 && nameOrPath[1] == ':' && nameOrPath[2] == '\\') {
    const std::string root = nameOrPath.substr(0, 3);
    return (GetDriveTypeA(root.c_str()) == driveType && DirectoryExists(nameOrPath)) ? nameOrPath : "";
  }
  const std::string wanted = ExcludeBackslash(nameOrPath);
  if (wanted.empty() || wanted.find(':') != std::string::npos) return "";
  return SearchDrives(wanted, driveType, Entry::Directory);
}

bool DeleteFiles(const std::string& mask, Attributes existing) {
  if (mask.empty()) return false;
  // The folder part of the mask, joined to each found name.
  const std::string dir = PathDirectory(mask);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(mask.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool matched = false;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // Set for every non-folder match, even one whose deletion then fails.
    matched = true;
    const std::string path = dir + found.cFileName;
    // Clearing attributes lets read-only files be deleted.
    if (existing == Attributes::Clear) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return matched;
}

bool DeleteTree(const std::string& directory, Attributes existing) {
  // Refuses a blank path and a volume root, both as written and after GetFullPathNameA resolves
  // it.
  if (Trim(directory).empty() || IsVolumeRoot(directory)) return false;
  // "C:\Windows\.." or "." in a root are roots too.
  char full[MAX_PATH + 1];
  DWORD n = GetFullPathNameA(directory.c_str(), sizeof full, full, nullptr);
  if (n > 0 && n < sizeof full && IsVolumeRoot(full)) return false;
  const std::string dir = SetTrailingBackslash(directory, Backslash::Without);
  // A linked folder is refused here as it is below: emptying it would empty
  // the folder it points to.
  const DWORD attributes = GetFileAttributesA(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  // Files go first, then each subfolder that is neither hidden nor system, recursively; hidden or
  // system subfolders stay, so the final removal fails and the result is false.
  DeleteFiles(dir + "\\*.*", existing);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*.*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const DWORD a = found.dwFileAttributes;
      if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) ||
          IsDotEntry(found.cFileName)) {
        continue;
      }
      const std::string sub = dir + "\\" + found.cFileName;
      // A linked directory is removed as a link; what it points to stays.
      if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) DeleteTree(sub, existing);
      if (existing == Attributes::Clear) SetFileAttributesA(sub.c_str(), FILE_ATTRIBUTE_NORMAL);
      RemoveDirectoryA(sub.c_str());
      // About 10 ms of message pumping after each subfolder.
      WaitWithMessages(0, 10);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(dir.c_str());
  // True only when the folder existed at the start and is gone at the end; a folder that was not
  // there gives false.
  return existed && !DirectoryExists(dir);
}

void DeleteMySelf(OwnFolder folder) {
  const std::string exe = GetExePath();
  const std::string exeDir = GetExeDir(Backslash::Without);
  WriteTracePair("ExeName", exe);
  // Elevated, the batch runs elevated: a new file under a name nobody can
  // guess that only administrators may change, in the system's Temp, where
  // users may not delete or rename what is not theirs.
  const bool elevated = IsElevated();
  const std::string base = elevated ? GetWindowsDir(Backslash::With) + "Temp" : GetTempDir(Backslash::Without);
  // The callback gets the chosen path, so the script can name itself; the file is admin-only when
  // elevated, and an empty result means no batch was written.
  const std::string batch = WriteUniqueFile(
      base, "DEL_", ".BAT", [&](const std::string& path) { return DeleteMySelfScript(exe, exeDir, path, folder); },
      elevated ? Access::AdminOnly : Access::Inherited);
  if (batch.empty()) return;
  // Not in the program's folder, which the batch may remove.
  const std::string system = GetSystemDir(Backslash::Without);
  SetCurrentDirectoryA(system.c_str());
  // The system's own interpreter; /d: no AutoRun commands from the user's registry.
  const std::string interpreter = GetSystemDir(Backslash::With) + "cmd.exe";
  std::string line = "\"" + interpreter + "\" /d /c \"" + batch + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started = {};
  // Runs hidden, with no console and no inherited handles; the program does not wait for it.
  if (!CreateProcessA(interpreter.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      system.c_str(), &startup, &started)) {
    // A batch that could not be started is removed again.
    DeleteFileA(batch.c_str());
    return;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

bool EjectCD(const std::string& path) {
  if (path.empty()) return false;
  // Only the first character of path is taken, upper-cased, as the drive letter: "e:\setup" opens
  // \\.\E:.
  const char drive = UpperCase(path.substr(0, 1))[0];
  if (drive < 'A' || drive > 'Z') return false;
  const std::string root = std::string(1, drive) + ":\\";
  if (GetDriveTypeA(root.c_str()) != DRIVE_CDROM) return false;
  const std::string device = std::string("\\\\.\\") + drive + ":";
  // Read-write access is tried first, then read-only; each resulting handle value is traced.
  HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  WriteTrace("EjectCD-2: " + device + " " + IntToStr(int64_t(reinterpret_cast<intptr_t>(handle))));
  if (handle == INVALID_HANDLE_VALUE) {
    handle = CreateFileA(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  }
  WriteTrace("EjectCD-3: " + device + " " + IntToStr(int64_t(reinterpret_cast<intptr_t>(handle))));
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const bool ok = DeviceIoControl(handle, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
  CloseHandle(handle);
  return ok;
}

HANDLE OpenLogFileToAppend(const std::string& path, int64_t& size) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the attribute
  // check below can see it.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION opened;
  // A file with any number of names other than one, or a reparse point, is closed and reported as
  // INVALID_HANDLE_VALUE, as a failed open is.
  if (!GetFileInformationByHandle(file, &opened) || opened.nNumberOfLinks != 1 ||
      (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  // size is set only when a handle is returned; it is the length before new writes, which all go
  // to the end.
  size = (int64_t(opened.nFileSizeHigh) << 32) | opened.nFileSizeLow;
  SetFilePointer(file, 0, nullptr, FILE_END);
  return file;
}

bool ReplaceFileWith(const std::string& path, const std::string& bytes) {
  const std::string aside = path + ".new";
  // A leftover aside file is removed first; if it cannot be, CREATE_NEW fails and nothing is
  // replaced.
  DeleteFileA(aside.c_str());
  HANDLE file = CreateFileA(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool complete = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                        written == bytes.size() && FlushFileBuffers(file);
  CloseHandle(file);
  // The old file stays as it was until the new bytes are written and flushed; MoveFileExA then
  // puts the new one in its place, writing through.
  if (complete && MoveFileExA(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileA(aside.c_str());
  return false;
}
