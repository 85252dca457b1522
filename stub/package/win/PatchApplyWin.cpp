/*
 * Rebuilds a file from a base and a patch. The base and the patch are mapped read-only, the output
 * file is created at its final size with a writable mapping, and the three memory ranges go to
 * ApplyPatch. MappedFile owns its file handle, mapping and view and releases them in reverse
 * order. RebuildFromPatch sorts failures into a file that could not be opened or sized, and a view
 * that could not be mapped.
 */
#include "package/win/PatchApplyWin.h"

#include <windows.h>

namespace {

// A whole file mapped into memory: read-only, or created new at size bytes.
class MappedFile {
 public:
  MappedFile(const std::string& path, int64_t size) {
    // A positive size means a new file, opened without sharing and with CREATE_NEW, so an existing
    // output path makes the open fail rather than being overwritten.
    const bool create = size > 0;
    file_ = CreateFileA(path.c_str(), create ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                        create ? 0 : FILE_SHARE_READ, nullptr, create ? CREATE_NEW : OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER length;
    length.QuadPart = size;
    // Any failure returns with size_ still 0, so Opened reports false. An empty file also counts
    // as unopened, since a zero-length file cannot be mapped. Sizes above SIZE_MAX are refused
    // because the view is addressed with size_t.
    if (file_ == INVALID_HANDLE_VALUE ||
        (create && !(SetFilePointerEx(file_, length, nullptr, FILE_BEGIN) && SetEndOfFile(file_))) ||
        !GetFileSizeEx(file_, &length) || length.QuadPart <= 0 || uint64_t(length.QuadPart) > SIZE_MAX)
      return;
    size_ = size_t(length.QuadPart);
    mapping_ = CreateFileMappingA(file_, nullptr, create ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
    if (mapping_) view_ = static_cast<char*>(MapViewOfFile(mapping_, create ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0));
  }
  ~MappedFile() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool Opened() const { return size_ > 0; }
  // Null when the address space has no room for it.
  char* View() const { return view_; }
  size_t Size() const { return size_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  char* view_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

Result<void, PatchFault> RebuildFromPatch(const std::string& basePath, const std::string& patchPath,
                                          const std::string& outPath, int64_t size) {
  // Locals are destroyed in reverse order, so rebuilt is unmapped and closed first when the
  // function returns.
  const MappedFile base(basePath, 0), patch(patchPath, 0), rebuilt(outPath, size);
  if (!base.Opened() || !patch.Opened() || !rebuilt.Opened()) return Fail(PatchFault::NoFile);
  // Every file opened, but a missing view means the mapping or the view could not be made.
  if (!base.View() || !patch.View() || !rebuilt.View()) return Fail(PatchFault::OutOfMemory);
  return ApplyPatch({base.View(), base.Size()}, {patch.View(), patch.Size()}, rebuilt.View(), rebuilt.Size());
}
