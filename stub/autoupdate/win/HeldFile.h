// A downloaded file held open from its check to its last use: read access
// only, and nobody else may write, rename or delete it meanwhile (no write
// or delete sharing), so the bytes hashed are the bytes extracted. Read
// through its handle as a package source.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/Signatures.h"
#include "package/PackageSource.h"

class HeldFile : public PackageSource {
 public:
  // Opens path; Held() tells whether that worked.
  explicit HeldFile(std::string path);
  ~HeldFile() override;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
  const std::string& Path() const { return path_; }
  int64_t Size() override;
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override;
  // SHA-256 and size of the whole file, read through the handle.
  bool Hash(Sha256Digest& digest, int64_t& size);

 private:
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};
