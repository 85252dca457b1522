// The expanded form of a setup: the same program image, header blocks and
// trailer, with every file block stored instead of compressed. It is itself
// a setup that runs as any other, and a file unchanged between two releases
// is the same bytes in both expanded forms, so a patch between them is small.
// The packager and the setup both write it through this one writer: a base
// that differs by a byte would make every patch to it useless.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Result.h"
#include "package/PackageBlocks.h"
#include "package/PackageSource.h"

// Where the expanded form goes, written front to back; WriteAt mends a few
// bytes already written (a block's length, the package-end marker).
class ExpandedOutput {
 public:
  virtual bool Write(const char* data, size_t size) = 0;
  virtual bool WriteAt(int64_t offset, const char* data, size_t size) = 0;

 protected:
  ~ExpandedOutput() = default;
};

// The expanded form kept in memory (the packager's, and tests').
class StringExpandedOutput : public ExpandedOutput {
 public:
  explicit StringExpandedOutput(std::string& bytes) : bytes_(bytes) {}
  bool Write(const char* data, size_t size) override {
    bytes_.append(data, size);
    return true;
  }
  bool WriteAt(int64_t offset, const char* data, size_t size) override {
    if (offset < 0 || size_t(offset) + size > bytes_.size()) return false;
    bytes_.replace(size_t(offset), size, data, size);
    return true;
  }

 private:
  std::string& bytes_;
};

enum class ExpandFault {
  NotSetup,   // no program image, no package magic, or a span of a set
  Damaged,    // a block that does not read or decode
  WriteFailed,
};
const char* ExpandFaultText(ExpandFault fault);

// Writes the expanded form of the setup in source; its size. A stored block
// stays byte for byte as it is, so the expanded form of an expanded form is
// itself. The image's certificate entry is cleared: a signature made over
// the compressed setup does not cover this one.
Result<int64_t, ExpandFault> WriteExpandedSetup(PackageSource& source, ExpandedOutput& output);

// The file the agent keeps its installed release in, in expanded form, as
// the base of the next patch: beside the agent, named after it.
std::string DeltaBaseName(const std::string& agentFileName);
