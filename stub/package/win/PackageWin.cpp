/*
 * Adapts Windows file handles to PackageSource for the shared package code, and supplies it with
 * drive and locale facts. OpenWin32Source and OpenWin32SequentialSource both go through
 * OpenSource, which wraps the handle in a Win32Source that owns it. ClusterSize feeds
 * PackageDescriptor::SpaceNeeded. InstallWin32PackageSupport registers the plain opener and the
 * user's primary language.
 */
#include "package/win/PackageWin.h"

#include <windows.h>

#include "package/LanguageTexts.h"
#include "package/PackageDescriptor.h"

namespace {

// Seeks only when a read does not continue the previous one, so a package
// read front to back costs no seek per piece.
class Win32Source : public PackageSource {
 public:
  explicit Win32Source(HANDLE file) : file_(file) {}
  ~Win32Source() override { CloseHandle(file_); }

  int64_t Size() override {
    LARGE_INTEGER size;
    return GetFileSizeEx(file_, &size) ? int64_t(size.QuadPart) : -1;
  }

  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    // Negative offsets and empty or negative counts read nothing and leave position_ untouched.
    if (offset < 0 || count <= 0) return 0;
    if (offset != position_) {
      LARGE_INTEGER to;
      to.QuadPart = offset;
      if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) {
        // After a failed seek the file pointer is unknown. -1 never equals a valid offset, so the
        // next read seeks again.
        position_ = -1;
        return 0;
      }
      position_ = offset;
    }
    int64_t done = 0;
    while (done < count) {
      // Each ReadFile takes at most 0x40000000 bytes because its count is a DWORD. A request of
      // 0x50000000 runs as 0x40000000, then 0x10000000.
      const DWORD piece = DWORD(count - done > 0x40000000 ? 0x40000000 : count - done);
      DWORD got = 0;
      // A zero-byte read means end of file. The loop stops there and the caller gets a short
      // count.
      if (!ReadFile(file_, static_cast<char*>(buffer) + done, piece, &got, nullptr) || got == 0) break;
      done += got;
    }
    // The file pointer has moved by exactly done, so a following contiguous read skips the seek.
    position_ += done;
    return done;
  }

 private:
  HANDLE file_;
  int64_t position_ = 0;
};

std::unique_ptr<PackageSource> OpenSource(const std::string& path, DWORD flags) {
  if (path.empty()) return nullptr;
  // Read and write sharing let the open succeed while other handles to the file are open for
  // writing.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<PackageSource>(new Win32Source(file));
}

}  // namespace

std::unique_ptr<PackageSource> OpenWin32Source(const std::string& path) { return OpenSource(path, 0); }

std::unique_ptr<PackageSource> OpenWin32SequentialSource(const std::string& path) {
  return OpenSource(path, FILE_FLAG_SEQUENTIAL_SCAN);
}

uint32_t ClusterSize(const std::string& path) {
  if (path.size() < 3) return 0;
  const std::string root = path.substr(0, 3);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  // Suppresses the system's critical-error boxes, so a drive without a medium fails quietly
  // instead of asking the user. The old mode is restored right after the call.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const BOOL ok = GetDiskFreeSpaceA(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters);
  SetErrorMode(oldMode);
  if (!ok) return 0;
  // The product is taken in 64 bits before narrowing: 8 sectors per cluster of 512 bytes each
  // gives 4096.
  return uint32_t(uint64_t(sectorsPerCluster) * bytesPerSector);
}

double PackageDescriptor::SpaceNeeded(const std::string& path) const { return SpaceNeededForCluster(ClusterSize(path)); }

void InstallWin32PackageSupport() {
  SetPackageOpener(OpenWin32Source);
  SetUserPrimaryLanguage(PRIMARYLANGID(LANGIDFROMLCID(GetThreadLocale())));
}
