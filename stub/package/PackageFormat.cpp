/*
 * Holds the byte-level rules of a package. The trailer is read from the package end as
 * little-endian fields, and the end is taken from a marker inside an executable image or else from
 * the file size. A 32-bit word sum checks the package, with a sentinel value that makes any
 * comparison pass. Sizes are picked per cluster, items are taken from delimited lists, and tokens
 * are encoded and decoded. EncodeToken and DecodeToken are exact inverses: bytes framed with
 * random fill, XORed with a key, given a checksum byte, then written as hex digits each raised by
 * 50.
 */
#include "package/PackageFormat.h"

#include <cstring>

#include "foundation/RandomNumbers.h"
#include "foundation/Text.h"

namespace {

// Reads little-endian, so the bytes 01 02 03 04 give 0x04030201. A word past the end of b reads as
// 0, so a short trailer leaves its later fields zero.
uint32_t U32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + size_t(i)]);
  return v;
}

uint16_t U16(const std::string& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return uint16_t(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

uint8_t U8(const std::string& b, size_t at) { return at < b.size() ? static_cast<unsigned char>(b[at]) : 0; }

void PutU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// This is the SplitMix64 step, so the same seed always yields the same byte sequence and
// EncodeToken is repeatable.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// The length word is not read here: ReadTrailer sets it from the word it found at the package end.
PackageTrailer TrailerFromBytes(const std::string& b) {
  PackageTrailer t;
  t.reserved0 = U8(b, 0);
  t.headerBlocks = U8(b, 1);
  t.reserved2 = U16(b, 2);
  t.dataStart = U32(b, 4);
  t.fileCount = U32(b, 8);
  t.magic = U32(b, 12);
  t.checksum = U32(b, 16);
  for (size_t i = 0; i < 8; ++i) t.reserved20[i] = U8(b, 20 + i);
  for (size_t i = 0; i < kSpaceEntries; ++i) t.space[i] = U32(b, 28 + 4 * i);
  t.reserved64 = U8(b, 64);
  t.flags = U8(b, 65);
  t.internetSetup = U8(b, 66);
  t.askBeforeDownload = U8(b, 67);
  t.makeAgentCopy = U8(b, 68);
  t.agent = U8(b, 69);
  return t;
}

std::string TrailerToBytes(const PackageTrailer& t) {
  std::string b(kTrailerSize, '\0');
  b[0] = char(t.reserved0);
  b[1] = char(t.headerBlocks);
  b[2] = char(t.reserved2 & 0xFF);
  b[3] = char(t.reserved2 >> 8);
  PutU32(b, 4, t.dataStart);
  PutU32(b, 8, t.fileCount);
  PutU32(b, 12, t.magic);
  PutU32(b, 16, t.checksum);
  for (size_t i = 0; i < 8; ++i) b[20 + i] = char(t.reserved20[i]);
  for (size_t i = 0; i < kSpaceEntries; ++i) PutU32(b, 28 + 4 * i, t.space[i]);
  b[64] = char(t.reserved64);
  b[65] = char(t.flags);
  b[66] = char(t.internetSetup);
  b[67] = char(t.askBeforeDownload);
  b[68] = char(t.makeAgentCopy);
  b[69] = char(t.agent);
  PutU32(b, 70, t.length);
  return b;
}

bool IsExeImage(PackageSource& source) {
  std::string mz, pe;
  return ReadExact(source, 0, 2, mz) && mz == "MZ" && ReadExact(source, kPeSignatureOffset, 2, pe) && pe == "PE";
}

bool IsExeImage(const std::string& path) {
  std::unique_ptr<PackageSource> source = OpenPackageFile(path);
  return source && IsExeImage(*source);
}

// The marker is a 64-bit end position split into high and low 32-bit words. A result of 0 means no
// marker.
int64_t ReadPackageEnd(PackageSource& source) {
  uint32_t high = 0, low = 0;
  if (!ReadU32At(source, kPackageEndHighOffset, high) || !ReadU32At(source, kPackageEndLowOffset, low)) return 0;
  // Offsets beyond 63 bits cannot be positions: no marker.
  if (high & 0x80000000u) return 0;
  return int64_t((uint64_t(high) << 32) | low);
}

int64_t PackageEndInImage(const std::string& bytes) {
  if (bytes.size() < size_t(kPackageEndLowOffset + 4)) return 0;
  const uint32_t high = U32(bytes, kPackageEndHighOffset), low = U32(bytes, kPackageEndLowOffset);
  if (high & 0x80000000u) return 0;
  return int64_t((uint64_t(high) << 32) | low);
}

// A positive marker in an executable image wins. Otherwise the file size is used, with a negative
// size reading as 0.
int64_t PackageEnd(PackageSource& source) {
  const int64_t size = source.Size();
  if (IsExeImage(source)) {
    const int64_t marker = ReadPackageEnd(source);
    if (marker > 0) return marker;
  }
  return size > 0 ? size : 0;
}

// The last 4 bytes of the package hold the trailer's length, and the trailer starts that many
// bytes before the end. For example, with end 10000 and length 60 (below kTrailerSize), 56 bytes
// are read from offset 9940 and the fields past them stay zero.
PackageTrailer ReadTrailer(PackageSource& source) {
  PackageTrailer t;
  const int64_t end = PackageEnd(source);
  uint32_t length = 0;
  if (end < 4 || !ReadU32At(source, end - 4, length)) return t;
  // A length below 4 has no room for itself; one beyond the package start
  // points before the file.
  if (length < 4 || int64_t(length) > end) return t;
  // A trailer longer than kTrailerSize has only its first kTrailerSize−4 bytes read, and length
  // then records kTrailerSize, not the stored value.
  const uint32_t kept = length < kTrailerSize ? length : kTrailerSize;
  std::string bytes;
  if (!ReadExact(source, end - int64_t(length), int64_t(kept) - 4, bytes)) return t;
  t = TrailerFromBytes(bytes);
  t.length = kept;
  if (t.headerBlocks == 0) t.headerBlocks = 2;
  return t;
}

PackageTrailer ReadTrailer(const std::string& path) {
  std::unique_ptr<PackageSource> source = OpenPackageFile(path);
  return source ? ReadTrailer(*source) : PackageTrailer();
}

// Sums little-endian words from the start, or from offset 512 when an image marker is present,
// while the count of bytes left stays above 4. For size 1000 and trailerLength 74, remainder
// starts at 926 and the 230th word leaves it at 6, so bytes 0–919 are summed. A file over
// kChecksumSizeLimit returns kChecksumNotChecked, which ChecksumPasses accepts.
uint32_t PackageChecksum(PackageSource& source, uint32_t trailerLength) {
  int64_t size = source.Size();
  if (size > kChecksumSizeLimit) return kChecksumNotChecked;
  if (size < 0) size = 0;
  uint32_t sum = 0;
  uint32_t lowEnd = 0;
  if (IsExeImage(source)) ReadU32At(source, kPackageEndLowOffset, lowEnd);
  if (lowEnd != 0) size = lowEnd;
  int64_t remainder = size - int64_t(trailerLength);
  int64_t offset = 0;
  if (lowEnd != 0) {
    remainder -= 512;
    offset = 512;
  }
  // The real file ends the loop (at most 51200 bytes), whatever the marker says.
  unsigned char chunk[4096];
  for (;;) {
    const int64_t n = source.ReadAt(offset, chunk, sizeof chunk);
    const int64_t got = n > 0 ? n : 0;
    for (int64_t i = 0; i + 4 <= got; i += 4) {
      remainder -= 4;
      if (remainder > 4) {
        const uint32_t word = uint32_t(chunk[i]) | (uint32_t(chunk[i + 1]) << 8) | (uint32_t(chunk[i + 2]) << 16) |
                              (uint32_t(chunk[i + 3]) << 24);
        sum += word;
      }
    }
    if (remainder > 4) sum += kChecksumNotChecked;
    offset += got;
    // A file that grows while it is read does not keep the loop going.
    if (got < int64_t(sizeof chunk) || offset > kChecksumSizeLimit) break;
  }
  return sum;
}

uint32_t PackageChecksum(const std::string& path, uint32_t trailerLength) {
  std::unique_ptr<PackageSource> source = OpenPackageFile(path);
  if (!source) return 0;
  return PackageChecksum(*source, trailerLength);
}

// Returns the item at index, counting from 0. A negative index, a list of a single NUL, or an
// index past the last item gives an empty text.
std::string PackageListItem(const std::string& list, int index) {
  std::string found;
  int at = 0;
  if (index < 0 || (list.size() == 1 && list[0] == '\0')) return found;
  ForEachPackageListItem(list, [&](std::string item) {
    if (at++ < index) return true;
    found = std::move(item);
    return false;
  });
  return found;
}

// The sentinel on either side passes, so a package too large to sum is never rejected by its
// checksum.
bool ChecksumPasses(uint32_t computed, uint32_t stored) {
  return computed == stored || computed == kChecksumNotChecked || stored == kChecksumNotChecked;
}

// Takes the entry for the largest i from 1 to 8 with 256<<i at most clusterSize. A cluster of 4096
// gives space[4], 512 gives space[1], and anything below 512 gives space[0].
uint32_t SpaceEntryFor(const PackageTrailer& trailer, uint32_t clusterSize) {
  uint32_t result = trailer.space[0];
  for (int i = 1; i <= 8; ++i)
    if ((256u << i) <= clusterSize) result = trailer.space[i];
  return result;
}

// Undoes EncodeToken in reverse order: lower each character by 50, read pairs as hex (a bad pair
// becomes 0xFF), and verify the checksum byte at n−2 against the sum of all the others. Then the
// key d[0]^d[n−1] removes the XOR from bytes 1..n−2, and the plain text is taken from 3+o, n−o−m−4
// bytes long. Any failure returns a random text with ok false.
std::string DecodeToken(const std::string& stored, bool* ok) {
  if (ok) *ok = false;
  const std::string fallback = RandomText(0, 99998);
  // Tokens are short identity texts; a huge item is refused at once.
  if (stored.size() > kMaxStoredToken) return fallback;
  std::string shifted = stored;
  for (char& c : shifted) c = char(static_cast<unsigned char>(c) - 50);
  std::string d;
  for (size_t i = 0; i < shifted.size(); i += 2) {
    const int64_t v = HexToInt64(shifted.substr(i, 2), -1);
    d += char(v < 0 ? 0xFF : (v & 0xFF));
  }
  const size_t n = d.size();
  if (n <= 4) return fallback;
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    if (i != n - 2) sum = uint8_t(sum + static_cast<unsigned char>(d[i]));
  if (sum != static_cast<unsigned char>(d[n - 2])) return fallback;
  const unsigned char k = static_cast<unsigned char>(d[0]) ^ static_cast<unsigned char>(d[n - 1]);
  for (size_t i = 1; i <= n - 2; ++i) d[i] = char(static_cast<unsigned char>(d[i]) ^ k);
  const size_t o = static_cast<unsigned char>(d[1]), m = static_cast<unsigned char>(d[2]);
  // ok turns true once the checksum passes, even when the offsets leave no text and an empty
  // string is returned.
  if (ok) *ok = true;
  const int64_t count = int64_t(n) - int64_t(o) - int64_t(m) - 4;
  const size_t start = o + 3;
  if (count <= 0 || start >= n) return std::string();
  return d.substr(start, size_t(count));
}

// Byte layout is k0, o, m, o fill bytes, the plain text, m−1 fill bytes, a check byte, then k1, so
// n = plain+o+m+4. With "ab", o 2 and m 3 that is 11 bytes, and the output is 22 characters. The
// same seed gives the same output.
std::string EncodeToken(const std::string& plain, uint64_t seed) {
  uint64_t state = seed;
  auto next = [&state]() { return static_cast<unsigned char>(SplitMix(state) & 0xFF); };
  // [k0][o][m][o fill][plain][m-1 fill][check][k1]
  const size_t o = next() % 8, m = 1 + next() % 8;
  std::string d;
  d += char(next());
  d += char(o);
  d += char(m);
  for (size_t i = 0; i < o; ++i) d += char(next());
  d += plain;
  for (size_t i = 0; i + 1 < m; ++i) d += char(next());
  d += '\0';
  d += char(next());
  const size_t n = d.size();
  const unsigned char k = static_cast<unsigned char>(d[0]) ^ static_cast<unsigned char>(d[n - 1]);
  for (size_t i = 1; i <= n - 2; ++i) d[i] = char(static_cast<unsigned char>(d[i]) ^ k);
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    if (i != n - 2) sum = uint8_t(sum + static_cast<unsigned char>(d[i]));
  d[n - 2] = char(sum);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : d) {
    out += char(kHex[static_cast<unsigned char>(c) >> 4] + 50);
    out += char(kHex[static_cast<unsigned char>(c) & 15] + 50);
  }
  return out;
}
