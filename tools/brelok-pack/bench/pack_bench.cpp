// Packing and extraction throughput of the packager against plain zlib
// compress/inflate of the same data, in the same run. Not a test: it prints
// figures. Usage: pack_bench [work-folder] [megabytes]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FsUtil.h"
#include "PackTool.h"

using namespace pack;

namespace {

// Wall-clock seconds on the steady clock from since until now; each timed phase below resets t0
// just before it starts.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Vocabulary for TextData. The element count comes from sizeof, so words can be added or removed
// without changing the generator.
const char* const kWords[] = {"setup", "install", "file", "the", "of", "registry", "value", "window", "progress",
                              "update", "agent", "package", "version", "folder", "drive", "error", "a", "to",
                              "and", "is", "Brelok", "data", "block", "stream", "user", "system", "time"};

// Builds n bytes of compressible text from gen. It writes random words, a CRLF instead of a space
// about one time in 12, and a number below 100000 about one time in 40.
std::string TextData(size_t n, std::mt19937& gen) {
  std::string s;
  s.reserve(n + 64);
  while (s.size() < n) {
    s += kWords[gen() % (sizeof kWords / sizeof kWords[0])];
    s += gen() % 12 == 0 ? "\r\n" : " ";
    if (gen() % 40 == 0) s += std::to_string(gen() % 100000);
  }
  // The last word usually overshoots n; resize cuts the text back to exactly n bytes.
  s.resize(n);
  return s;
}

// Incompressible bytes: each 32-bit draw fills four bytes, low byte first. When n is not a
// multiple of 4, the last one to three bytes keep the zero the constructor gave them.
std::string RandomData(size_t n, std::mt19937& gen) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t v = gen();
    s[i] = char(v);
    s[i + 1] = char(v >> 8);
    s[i + 2] = char(v >> 16);
    s[i + 3] = char(v >> 24);
  }
  return s;
}

// Records of a program image or database: fixed layout, a few changing bytes.
std::string BinaryData(size_t n, std::mt19937& gen) {
  std::string s(n, '\0');
  // Byte i belongs to 64-byte record i / 64. Its first 40 bytes hold the low byte of the record
  // number. The other 24 are i % 13, except about one in seven, which take a random draw truncated
  // to char. For i = 200 (record 3, offset 8) the byte is 3.
  for (size_t i = 0; i < n; ++i) s[i] = char(i % 64 < 40 ? (i / 64) & 0xFF : (gen() % 7 == 0 ? gen() : i % 13));
  return s;
}

// The mixed folder: big text, big random, binary, and many small files.
int64_t MakeFolder(const std::string& root, int64_t total) {
  // The seed is fixed, so a given total yields the same names and contents on every run, since
  // std::mt19937 produces a standard sequence.
  std::mt19937 gen(20261212);
  int64_t made = 0;
  int index = 0;
  MakeDirs(root);
  // The loop stops only once made reaches total, so the folder can exceed total by up to the size
  // of the last file written.
  while (made < total) {
    // Nineteen small files (1..64 KB of text) to one large file (text,
    // incompressible media, or structured binary), as setups tend to be.
    const int kind = index % 20;
    size_t size;
    std::string data, name;
    if (kind < 19) {
      size = 1024 + gen() % (63 * 1024);
      data = TextData(size, gen);
      name = "docs/d" + std::to_string(index % 37) + "/f" + std::to_string(index) + ".txt";
    } else if (index % 60 == 19) {
      size = (4 + gen() % 12) << 20;
      data = TextData(size, gen);
      name = "text/t" + std::to_string(index) + ".log";
    } else if (index % 60 == 39) {
      size = (2 + gen() % 10) << 20;
      data = RandomData(size, gen);
      name = "media/m" + std::to_string(index) + ".bin";
    } else {
      size = (2 + gen() % 8) << 20;
      data = BinaryData(size, gen);
      name = "bin/b" + std::to_string(index) + ".dll";
    }
    // Small files are spread over 37 docs/dN folders by index % 37. MakeDirs runs for every file
    // because any name may open a new folder.
    const std::string path = root + "/" + name;
    MakeDirs(DirOf(path));
    WriteWholeFile(path, data);
    made += int64_t(size);
    ++index;
  }
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/tmp/brelok-pack-bench";
  const int64_t megabytes = argc > 2 ? std::atoll(argv[2]) : 200;
  const std::string folder = work + "/in";
  // An existing work/in that FilesFromFolder can list is reused whatever the megabytes argument,
  // so later runs measure the same data. Only a failed listing makes a new folder of the requested
  // size.
  Result<std::vector<InputFile>> listed = FilesFromFolder(folder);
  if (!listed) {
    std::printf("making a %lld MB mixed folder in %s ...\n", (long long)megabytes, folder.c_str());
    // megabytes << 20 converts the argument to bytes: 200 gives 209715200.
    MakeFolder(folder, megabytes << 20);
    listed = FilesFromFolder(folder);
    if (!listed) {
      std::fprintf(stderr, "%s\n", listed.Detail().c_str());
      return 1;
    }
  }
  const std::vector<InputFile> files = listed.TakeValue();
  // Load everything once: warms the page cache and gives the floor its data.
  std::vector<std::string> data(files.size());
  int64_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    ReadWholeFile(files[i].path, data[i]);
    total += int64_t(data[i].size());
  }
  const double mb = double(total) / 1048576.0;
  std::printf("%zu files, %.1f MB\n", files.size(), mb);

  // Floor: zlib compress of every file in 16 MB pieces, then inflate.
  const size_t piece = 16 << 20;
  std::vector<std::string> packed;
  auto t0 = std::chrono::steady_clock::now();
  int64_t packedBytes = 0;
  for (const std::string& d : data) {
    // Each file is cut into pieces of at most 16 MB, and each piece is compressed separately at
    // level 6. A 40 MB file gives pieces of 16, 16 and 8 MB; an empty file still gives one
    // compressed piece.
    for (size_t at = 0; at < d.size() || (at == 0 && d.empty()); at += piece) {
      const size_t n = d.size() - at < piece ? d.size() - at : piece;
      uLongf size = compressBound(uLong(n));
      std::string z(size, '\0');
      compress2(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(d.data() + at), uLong(n), 6);
      // compress2 lowers size to the bytes it wrote. resize keeps only those, and packedBytes sums
      // them into the compressed total.
      z.resize(size);
      packedBytes += int64_t(size);
      packed.push_back(std::move(z));
      if (d.empty()) break;
    }
  }
  const double floorPack = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  // One output buffer of 16 MB is reused for every piece. Each piece came from at most that many
  // bytes, so every uncompress has room.
  std::string out(piece, '\0');
  for (const std::string& z : packed) {
    uLongf size = uLongf(out.size());
    uncompress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(z.data()), uLong(z.size()));
  }
  const double floorInflate = Seconds(t0);

  // The packager: files -> package file, package file -> files.
  BuildOptions options;
  options.output = work + "/bench.pkg";
  // Removes the previous run's package before timing starts.
  std::filesystem::remove(options.output);
  t0 = std::chrono::steady_clock::now();
  Result<BuildResult> built = BuildPackage(PackSettings(), files, options);
  if (!built) {
    std::fprintf(stderr, "build: %s\n", built.Detail().c_str());
    return 1;
  }
  const BuildResult result = built.TakeValue();
  const double toolPack = Seconds(t0);
  ExtractOptions x;
  x.destination = work + "/out";
  std::filesystem::remove_all(x.destination);  // a fresh folder, as a setup extracts into
  t0 = std::chrono::steady_clock::now();
  const Result<ExtractResult> extracted = ExtractPackage(options.output, x);
  if (!extracted) {
    std::fprintf(stderr, "extract: %s\n", extracted.Detail().c_str());
    return 1;
  }
  const double toolExtract = Seconds(t0);

  std::printf("zlib floor:  compress %7.1f MB/s (%.2f s), inflate %7.1f MB/s (%.2f s), %.1f MB compressed\n",
              mb / floorPack, floorPack, mb / floorInflate, floorInflate, double(packedBytes) / 1048576.0);
  std::printf("brelok-pack: pack     %7.1f MB/s (%.2f s), extract %7.1f MB/s (%.2f s), package %.1f MB\n",
              mb / toolPack, toolPack, mb / toolExtract, toolExtract, double(result.packageBytes) / 1048576.0);
  // Both ratios divide seconds by seconds, so 2.00x means the packager took twice as long as zlib
  // on the same bytes.
  std::printf("ratio tool/floor: pack %.2fx, extract %.2fx (1.00x = as fast as bare zlib)\n", toolPack / floorPack,
              toolExtract / floorInflate);
  return 0;
}
