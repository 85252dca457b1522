/*
 * The Win32 side of extraction: Win32ExtractionSystem answers the extractor's calls for files,
 * free disk space, message boxes, the message pump, the clock and the trace, using Win32 APIs or
 * foundation helpers. Output files go through Win32AppendFile, which writes in pieces of at most 1
 * MB and sets the last-write time from a DOS stamp when closed. OpenPackage either opens the path
 * anew or, when that path is already held, lends the held source without taking it over.
 */
#include "package/win/ExtractionWin.h"

#include <windows.h>

#include "foundation/Files.h"
#include "foundation/Trace.h"
#include "foundation/win/Desktop.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/ClockAndLocale.h"
#include "msgbox/win/MsgBoxWin.h"
#include "package/PackageFormat.h"
#include "package/win/PackageWin.h"

namespace {

// The high word holds the DOS date and the low word the time, as FileDosStamp builds them, and
// zero means no stamp. The DOS value is local time, so it is turned into UTC first, and only the
// last-write time changes.
void SetStamp(HANDLE file, uint32_t stamp) {
  if (stamp == 0) return;
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(HIWORD(stamp), LOWORD(stamp), &local)) return;
  if (!LocalFileTimeToFileTime(&local, &utc)) return;
  SetFileTime(file, nullptr, nullptr, &utc);
}

bool WriteAllTo(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    // Each piece is at most 1 MB, so its count fits a DWORD. A write of zero bytes ends the loop
    // as a failure instead of looping forever.
    const DWORD piece = DWORD(size > (1u << 20) ? (1u << 20) : size);
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

class Win32AppendFile : public AppendFile {
 public:
  explicit Win32AppendFile(HANDLE file) : file_(file) {}
  // A file never passed to Close is closed here without a stamp.
  ~Win32AppendFile() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  bool Write(const char* data, size_t size) override { return WriteAllTo(file_, data, size); }
  bool Close(uint32_t stamp) override {
    SetStamp(file_, stamp);
    const bool ok = CloseHandle(file_) != 0;
    // Marks the handle as gone so the destructor does not close it a second time.
    file_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE file_;
};

}  // namespace

bool PathExists(const std::string& path) {
  return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Creates the missing directories from the top down by climbing parents first. An existing path
// succeeds only if it is a directory.
bool ForceDirectories(const std::string& path) {
  const std::string dir = ExcludeBackslash(path);
  if (dir.empty()) return false;
  const DWORD attributes = GetFileAttributesA(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::string parent = ExcludeBackslash(PathDirectory(dir));
  // "C:" or "\\server\share" ends the climb.
  if (!parent.empty() && parent != dir && parent.size() > 2 && !ForceDirectories(parent)) return false;
  if (CreateDirectoryA(dir.c_str(), nullptr)) return true;
  // The directory may appear between the check and the create, and that still counts as success
  // when the path is a directory.
  return GetLastError() == ERROR_ALREADY_EXISTS && (GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

uint32_t FileDosStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time))
    return 0;
  // Gives the local last-write time with the date in the high 16 bits and the time in the low 16.
  // Any failure gives 0, which SetStamp treats as no stamp.
  return (uint32_t(date) << 16) | time;
}

bool Win32ExtractionSystem::FileExists(const std::string& path) { return ::FileExists(path); }

std::unique_ptr<PackageSource> Win32ExtractionSystem::OpenPackage(const std::string& path) {
  // held and heldPath are set outside this method, and any other path gets a new sequential
  // source.
  if (!held || path != heldPath) return OpenWin32SequentialSource(path);
  // Borrowed: the caller keeps it open after the extraction.
  class Borrowed : public PackageSource {
   public:
    explicit Borrowed(PackageSource& source) : source_(source) {}
    int64_t Size() override { return source_.Size(); }
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      return source_.ReadAt(offset, buffer, count);
    }

   private:
    PackageSource& source_;
  };
  // Borrowed only forwards to *held, so destroying the returned pointer leaves the held source
  // open, and held must outlive it.
  return std::unique_ptr<PackageSource>(new Borrowed(*held));
}

bool Win32ExtractionSystem::ForceDirectories(const std::string& path) { return ::ForceDirectories(path); }

std::unique_ptr<AppendFile> Win32ExtractionSystem::CreateNew(const std::string& path) {
  // CREATE_NEW fails on an existing file and gives nullptr. While the file is open, others may
  // read it but not write it.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<AppendFile>(new Win32AppendFile(file));
}

std::unique_ptr<AppendFile> Win32ExtractionSystem::OpenAppend(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // If the seek fails the handle is closed here, because no wrapper owns it yet.
  if (SeekFile(file, 0, 2) < 0) {
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new Win32AppendFile(file));
}

bool Win32ExtractionSystem::WriteWhole(const std::string& path, const std::string& bytes, uint32_t stamp) {
  return WriteTextFile(path, bytes, stamp, WriteMode::Replace);
}

uint32_t Win32ExtractionSystem::FileStamp(const std::string& path) { return FileDosStamp(path); }

int64_t Win32ExtractionSystem::FileSize(const std::string& path) { return GetFileSizeByName(path); }

double Win32ExtractionSystem::DiskFree(const std::string& path) { return GetDiskFree(path); }

std::string Win32ExtractionSystem::LastErrorText() { return GetLastErrorText(); }

void Win32ExtractionSystem::ErrorBox(const std::string& text) {
  ShowMsgError(MsgCaptionStyle::Title, text, errorCaption, charset, buttonCaptions);
}

bool Win32ExtractionSystem::AskOkCancel(const std::string& text, const std::string& caption) {
  return AskMsgOkCancel(MsgCaptionStyle::Title, text, caption, charset, buttonCaptions);
}

// Only the messages, and at most every 10 ms: a yield of the time slice, or
// a trip to the window server, after every 64 KB piece and inflate round
// would cost more than the reading on a busy machine. The window still
// answers within 10 ms.
void Win32ExtractionSystem::Pump() {
  const DWORD now = GetTickCount();
  // now - lastPump_ is unsigned, so the 10 ms test still works when GetTickCount wraps. pumped_
  // makes sure the first call always pumps.
  if (pumped_ && now - lastPump_ < 10) return;
  pumped_ = true;
  lastPump_ = now;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {  // kept for the message loop
      // WM_QUIT is posted again for the outer loop, and the pump stops at once so nothing queued
      // after it is dispatched here.
      PostQuitMessage(int(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void Win32ExtractionSystem::Pause(int ms) { WaitWithMessages(0, ms); }

int64_t Win32ExtractionSystem::NowMs() { return int64_t(GetTickCount()); }

void Win32ExtractionSystem::Trace(const std::string& line) { WriteTrace(line); }

std::string Win32ExtractionSystem::ProcessId() { return PidText(); }

void Win32ExtractionSystem::RegisterAutoPlayCancel() { SetAutoPlaySuppression(true); }

void Win32ExtractionSystem::EjectMedium(const std::string& path) { EjectCD(path); }
