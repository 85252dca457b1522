/*
 * Reads one file through a single handle that lets other openers only read, so its size,
 * positioned reads and SHA-256 all come from the same bytes.
 */
#include "autoupdate/win/HeldFile.h"

#include <vector>

#include "foundation/win/CngCrypto.h"

HeldFile::HeldFile(std::string path) : path_(std::move(path)) {
  handle_ = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

HeldFile::~HeldFile() {
  if (Held()) CloseHandle(handle_);
}

int64_t HeldFile::Size() {
  LARGE_INTEGER size;
  if (!Held() || !GetFileSizeEx(handle_, &size)) return -1;
  return size.QuadPart;
}

int64_t HeldFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  if (!Held() || offset < 0 || count <= 0) return 0;
  OVERLAPPED at = {};
  at.Offset = DWORD(uint64_t(offset));
  at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  // A count above 0x40000000 is cut to that, so a caller may get fewer bytes than asked and must
  // loop, as Hash does.
  const DWORD asked = count > 0x40000000 ? 0x40000000 : DWORD(count);
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, asked, &got, &at)) return 0;
  return int64_t(got);
}

bool HeldFile::Hash(Sha256Digest& digest, int64_t& size) {
  std::unique_ptr<CngSha256> sha = CngSha256::Open();
  if (!sha || !Held()) return false;
  std::vector<char> buffer(1 << 16);
  size = 0;
  for (;;) {
    const int64_t got = ReadAt(size, buffer.data(), int64_t(buffer.size()));
    if (got <= 0) break;
    if (!sha->Add(buffer.data(), size_t(got))) return false;
    size += got;
  }
  // A digest counts only when the bytes read equal Size(), so a read that failed mid-file gives
  // false instead of a hash of a prefix.
  return size == Size() && sha->Finish(digest);
}
