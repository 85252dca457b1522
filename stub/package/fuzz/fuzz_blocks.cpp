// Any bytes as blocks: the walk, inflation and zstd decoding (whole frames
// and runs over several blocks), the file-header split and the name check
// must stay bounded, whatever the lengths, streams and frames say.
#include <cstddef>
#include <cstdint>
#include <string>

#include "package/PackageBlocks.h"
#include "package/PackageFormat.h"

namespace {

class CheckingSink : public PayloadSink {
 public:
  bool Begin(const std::string& header) override {
    const FileHeader h = ParseFileHeader(header);
    LaunchArguments(h.launchEntry);
    std::string normalized, reason;
    const bool ok = CheckEntryName(h.name, normalized, reason);
    // A name that passes never leaves the destination.
    if (ok && (normalized.find("..\\") == 0 || normalized == ".." || normalized.find(':') != std::string::npos ||
               normalized[0] == '\\'))
      __builtin_trap();
    return ok;
  }
  bool Write(const char*, size_t) override { return true; }
};

constexpr uint64_t kFuzzPayloadLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(std::string(reinterpret_cast<const char*>(data), size));
  const PackageTrailer trailer = ReadTrailer(source);
  const int64_t end = PackageEnd(source);
  // From the start of the input, and from where its trailer says.
  for (int64_t start : {int64_t(0), int64_t(trailer.dataStart)}) {
    BlockWalker walker(source, start, end);
    Block block;
    // Each block alone, and the blocks in order as a setup reads them (a
    // zstd run carries its window from block to block).
    PayloadDecoder decoder;
    for (int n = 0; n < 10000 && walker.Next(block) == BlockStatus::kOk; ++n) {
      CheckingSink sink;
      DecodePayload(block.bytes, block.compressed, sink, kFuzzPayloadLimit);
      CheckingSink inOrder;
      decoder.Decode(block.bytes, block.compressed, inOrder, kFuzzPayloadLimit);
    }
    decoder.Finish();
  }
  std::string out, message;
  InflateAll(source.Bytes(), kFuzzPayloadLimit, out, message);
  return 0;
}
