/*
 * Implements the package byte sources: a file source over the C runtime, the in-memory read, the
 * process-wide opener hook, and exact-read helpers built on ReadAt. OpenPackageFile uses the
 * installed opener when there is one and otherwise opens the file through the C runtime. ReadExact
 * loops over ReadAt because a source may return fewer bytes than asked, and ReadU32At builds on
 * ReadExact.
 */
#include "package/PackageSource.h"

#include <cstdio>
#include <cstring>

namespace {

// Owns the FILE and closes it on destruction. Size leaves the file position at the end, and ReadAt
// seeks before every read, so no call depends on where the previous one left the position.
class StdioSource : public PackageSource {
 public:
  explicit StdioSource(FILE* file) : file_(file) {}
  ~StdioSource() override { std::fclose(file_); }

  int64_t Size() override {
    if (Seek(0, SEEK_END) != 0) return -1;
    return Tell();
  }

  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    if (offset < 0 || count <= 0 || Seek(offset, SEEK_SET) != 0) return 0;
    return int64_t(std::fread(buffer, 1, size_t(count), file_));
  }

 private:
#ifdef _WIN32
  // On Windows, _fseeki64 and _ftelli64 take 64-bit offsets where long holds only 32 bits.
  int Seek(int64_t offset, int origin) { return _fseeki64(file_, offset, origin); }
  int64_t Tell() { return _ftelli64(file_); }
#else
  int Seek(int64_t offset, int origin) { return fseeko(file_, off_t(offset), origin); }
  int64_t Tell() { return int64_t(ftello(file_)); }
#endif
  FILE* file_;
};

// Null until SetPackageOpener installs an opener. It is read on every OpenPackageFile call, so a
// later call can replace it.
PackageOpener g_opener = nullptr;

}  // namespace

int64_t MemorySource::ReadAt(int64_t offset, void* buffer, int64_t count) {
  const int64_t size = int64_t(bytes_.size());
  if (offset < 0 || count <= 0 || offset >= size) return 0;
  // The count is clipped to what remains: with 10 bytes, offset 8 and count 5, two bytes are
  // copied and 2 is returned.
  const int64_t n = count < size - offset ? count : size - offset;
  std::memcpy(buffer, bytes_.data() + offset, size_t(n));
  return n;
}

std::unique_ptr<PackageSource> OpenStdioSource(const std::string& path) {
  // A path with an embedded NUL is refused, because c_str would cut it at the NUL and open another
  // file.
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  return std::unique_ptr<PackageSource>(new StdioSource(file));
}

void SetPackageOpener(PackageOpener opener) { g_opener = opener; }

std::unique_ptr<PackageSource> OpenPackageFile(const std::string& path) {
  return g_opener ? g_opener(path) : OpenStdioSource(path);
}

bool ReadExact(PackageSource& source, int64_t offset, int64_t count, std::string& text) {
  text.clear();
  if (count < 0 || offset < 0) return false;
  if (count == 0) return true;
  text.resize(size_t(count));
  int64_t done = 0;
  while (done < count) {
    const int64_t n = source.ReadAt(offset + done, &text[size_t(done)], count - done);
    // A zero or error return ends the loop; without this break, a source stuck at its end would
    // loop forever.
    if (n <= 0) break;
    done += n;
  }
  if (done != count) {
    text.clear();
    return false;
  }
  return true;
}

bool ReadU32At(PackageSource& source, int64_t offset, uint32_t& value) {
  std::string bytes;
  value = 0;
  if (!ReadExact(source, offset, 4, bytes)) return false;
  // Assembled from the last byte down: bytes 01 02 03 04 give 0x04030201.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[size_t(i)]);
  return true;
}
