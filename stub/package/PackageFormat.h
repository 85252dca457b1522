// The package format: program image, header blocks, file blocks and a
// trailer at the package end. All integers are little-endian.
#pragma once
#include <cstdint>
#include <string>

#include "package/PackageSource.h"

constexpr uint32_t kPackageMagic = 0x4A3B2C1D;
constexpr uint32_t kTrailerSize = 74;
constexpr uint32_t kChecksumNotChecked = 1234;
constexpr int64_t kChecksumSizeLimit = 51200;
constexpr int kSpaceEntries = 9;
// The marker is the 64-bit package end: high half at 248, low half at 252.
constexpr int64_t kPackageEndHighOffset = 248;
constexpr int64_t kPackageEndLowOffset = 252;
constexpr int64_t kPeSignatureOffset = 256;

// Trailer flag bits (byte 65).
enum TrailerFlag : uint8_t {
  kFlagExtractNotice = 0x01,
  kFlagContinues = 0x02,
  kFlagRelaunch = 0x04,
  kFlagActivityBar = 0x08,
  kFlagAgentLog = 0x10,
  // The engine's exit code 0 counts as installed, as a consumed atom does
  // (for engines that cannot delete the atom).
  kFlagExitCodeSuccess = 0x20,
  // Built on the per-user program (asInvoker): installs into the profile of
  // the user who runs it, its agent starts from that user's Run key.
  kFlagPerUser = 0x80,
};

// The 74-byte trailer, field by field (byte offsets in the comments). The
// reserved fields are kept so that a copy writes them back unchanged.
struct PackageTrailer {
  uint8_t reserved0 = 0;          // 0
  uint8_t headerBlocks = 0;       // 1: 0 reads as 2; 3 adds the download block
  uint16_t reserved2 = 0;         // 2
  uint32_t dataStart = 0;         // 4
  uint32_t fileCount = 0;         // 8
  uint32_t magic = 0;             // 12
  uint32_t checksum = 0;          // 16
  uint8_t reserved20[8] = {};     // 20
  uint32_t space[kSpaceEntries] = {};  // 28: entry 0, then clusters 512..65536
  uint8_t reserved64 = 0;         // 64
  uint8_t flags = 0;              // 65
  uint8_t internetSetup = 0;      // 66
  uint8_t askBeforeDownload = 0;  // 67
  uint8_t makeAgentCopy = 0;      // 68
  uint8_t agent = 0;              // 69
  uint32_t length = 0;            // 70

  bool MagicOk() const { return magic == kPackageMagic; }
};

// Fills the record from up to 70 bytes (the part before the length field);
// fields past the given bytes stay zero.
PackageTrailer TrailerFromBytes(const std::string& bytes);
// The 74 bytes of a record, length field included.
std::string TrailerToBytes(const PackageTrailer& trailer);

// "MZ" at 0 and "PE" at 256.
bool IsExeImage(PackageSource& source);
bool IsExeImage(const std::string& path);
// The package-end marker of an executable image, 0 when none.
int64_t ReadPackageEnd(PackageSource& source);
int64_t PackageEndInImage(const std::string& bytes);
// Where the package of a source ends: the marker of an executable image
// when it is above zero, else the source's size (0 when unknown).
int64_t PackageEnd(PackageSource& source);

// The trailer at the package end. A length word below 4 or beyond the
// package start gives a zero record (no magic, no blocks). A header block
// count of 0 reads as 2.
PackageTrailer ReadTrailer(PackageSource& source);
PackageTrailer ReadTrailer(const std::string& path);

// The checksum of a package file (1234 for files over 51200 bytes).
uint32_t PackageChecksum(PackageSource& source, uint32_t trailerLength);
uint32_t PackageChecksum(const std::string& path, uint32_t trailerLength);
bool ChecksumPasses(uint32_t computed, uint32_t stored);

// Space needed for a drive of the given cluster size: the entry of the
// largest cluster size that does not exceed it, entry 0 below 512.
uint32_t SpaceEntryFor(const PackageTrailer& trailer, uint32_t clusterSize);

// Item index (0-based) of a delimited list as DelimitedList::Item gives it with an
// empty fallback, found by one scan: header blocks may hold millions of
// delimiters, and no list of them is built.
std::string PackageListItem(const std::string& list, int index);
// Calls visit(item) for each item in order until it returns false.
template <typename Visit>
void ForEachPackageListItem(const std::string& list, Visit visit) {
  if (list.empty()) return;
  const char d = list[0];
  for (size_t start = 1, p; (p = list.find(d, start)) != std::string::npos; start = p + 1)
    if (!visit(list.substr(start, p - start))) return;
}

// The stored token form: runs of lower-case letters. ok (when given) tells
// whether the text decoded; a failed decode gives a random number text so
// that it does not equal another token.
constexpr size_t kMaxStoredToken = 65536;
std::string DecodeToken(const std::string& stored, bool* ok = nullptr);
// The stored form of a token, laid out as DecodeToken reads it. The random
// bytes (key halves, fill lengths and fill) come from the generator seed.
std::string EncodeToken(const std::string& plain, uint64_t seed);
