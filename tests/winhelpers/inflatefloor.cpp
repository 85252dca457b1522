// The floor for the extraction benchmark: the least a Windows program must
// do to unpack a package: read each block, inflate it with zlib or decode its
// zstd frame (or its part of the package's zstd run, on one decoder kept
// from block to block) with the library Stub.exe carries, append the
// contents to the named file. No checks, no messages, no progress.
//
// Usage: inflatefloor.exe PACKAGE DESTINATION
// Prints "FloorTime: <ms> MS" and the number of files.
#include <windows.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ReadAt(HANDLE file, int64_t offset, void* buffer, DWORD count) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  DWORD got = 0;
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && ReadFile(file, buffer, count, &got, nullptr) &&
         got == count;
}

uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

void MakeParents(const std::string& path) {
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: inflatefloor PACKAGE DESTINATION\n");
    return 2;
  }
  const DWORD started = GetTickCount();
  HANDLE package = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (package == INVALID_HANDLE_VALUE) return 3;
  LARGE_INTEGER size;
  GetFileSizeEx(package, &size);
  unsigned char head[256];
  int64_t end = size.QuadPart;
  if (ReadAt(package, 248, head, 8)) {
    const int64_t marker = (int64_t(U32(head)) << 32) | U32(head + 4);
    if (marker > 0) end = marker;
  }
  unsigned char trailer[74];
  ReadAt(package, end - 74, trailer, 74);
  int64_t position = U32(trailer + 4);
  const int headerBlocks = trailer[1] ? trailer[1] : 2;
  const std::string destination = std::string(argv[2]) + "\\";
  CreateDirectoryA(argv[2], nullptr);
  std::vector<unsigned char> in, out(256 * 1024);
  int index = 0, files = 0;  // file blocks
  while (end - position > 74) {
    unsigned char word[4];
    ReadAt(package, position, word, 4);
    const int32_t n = int32_t(U32(word));
    const uint32_t length = n < 0 ? uint32_t(-int64_t(n)) : uint32_t(n);
    in.resize(length);
    if (length) ReadAt(package, position + 4, in.data(), length);
    position += 4 + int64_t(length);
    if (++index <= headerBlocks) continue;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string header;
    bool inHeader = true;
    auto consume = [&](const unsigned char* data, size_t count) {
      if (inHeader) {
        const void* nul = memchr(data, 0, count);
        const size_t take = nul ? size_t(static_cast<const unsigned char*>(nul) - data) : count;
        header.append(reinterpret_cast<const char*>(data), take);
        if (!nul) return;
        inHeader = false;
        std::string name = header.substr(1, header.find('|', 1) - 1);
        name = name.substr(0, name.find('*'));
        const std::string path = destination + name;
        MakeParents(path);
        file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        SetFilePointer(file, 0, nullptr, FILE_END);
        ++files;
        data += take + 1;
        count -= take + 1;
      }
      DWORD written = 0;
      if (count) WriteFile(file, data, DWORD(count), &written, nullptr);
    };
    static ZSTD_DCtx* const zstd = ZSTD_createDCtx();
    // Decodes until the bytes are used up (a run's block ends inside its
    // frame) or the frame ends.
    auto decodeZstd = [&](const unsigned char* data, size_t size) {
      ZSTD_inBuffer source = {data, size, 0};
      size_t rc;
      do {
        ZSTD_outBuffer target = {out.data(), out.size(), 0};
        rc = ZSTD_decompressStream(zstd, &target, &source);
        if (ZSTD_isError(rc)) break;
        consume(out.data(), target.pos);
        if (source.pos == source.size && target.pos < target.size) break;
      } while (rc != 0);
    };
    const uint32_t magic = n > 0 && length >= 8 ? U32(in.data()) : 0;
    if ((magic & ~3u) == 0x184D2A58) {
      // A block of the run: bit 0 of the magic marks the run's first.
      if (magic & 1) ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only);
      decodeZstd(in.data() + 8, length - 8);
    } else if (magic == 0xFD2FB528) {
      ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only);
      decodeZstd(in.data(), length);
    } else if (n > 0) {
      z_stream z;
      memset(&z, 0, sizeof z);
      inflateInit(&z);
      z.next_in = in.data();
      z.avail_in = length;
      int rc;
      do {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        consume(out.data(), out.size() - z.avail_out);
      } while (rc == Z_OK);
      inflateEnd(&z);
    } else {
      consume(in.data(), length);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  CloseHandle(package);
  printf("FloorTime: %lu MS\nFileBlocks: %d\n", (unsigned long)(GetTickCount() - started), files);
  return 0;
}
