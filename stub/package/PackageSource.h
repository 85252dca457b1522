// Random-access byte sources for package reading. The reader never trusts a
// size or offset it finds inside a package: every read is bounded by the
// source and may return fewer bytes than asked.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class PackageSource {
 public:
  virtual ~PackageSource() = default;
  // Current size in bytes, or -1 when it cannot be asked.
  virtual int64_t Size() = 0;
  // Reads up to count bytes at offset; the number read (0 at or past the
  // end, and on any error).
  virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count) = 0;
};

// Bytes held in memory (tests, fuzzing, a package already loaded).
class MemorySource : public PackageSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() override { return int64_t(bytes_.size()); }
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override;
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A file opened through the C runtime (the packager on both systems, and
// the host). Returns nothing when the path cannot be opened for reading.
std::unique_ptr<PackageSource> OpenStdioSource(const std::string& path);

// How descriptors open package files. The Windows layer installs an opener
// that shares read and write access; by default the C runtime opens them.
using PackageOpener = std::unique_ptr<PackageSource> (*)(const std::string& path);
void SetPackageOpener(PackageOpener opener);
std::unique_ptr<PackageSource> OpenPackageFile(const std::string& path);

// Reads exactly count bytes at offset into text; false (and text empty) when
// fewer are available. count is limited by the caller.
bool ReadExact(PackageSource& source, int64_t offset, int64_t count, std::string& text);
// Little-endian 32-bit word at offset of the source; false when short.
bool ReadU32At(PackageSource& source, int64_t offset, uint32_t& value);
