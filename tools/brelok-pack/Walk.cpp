/*
 * Reads packages for the extract, list and verify commands. WalkPackage is the one reader: it
 * opens span files 1, 2 and on in turn, checks each trailer and checksum, and passes every block
 * to a visitor with an index that keeps counting across spans, marking the first headerBlocks
 * indices, taken from span 1's trailer, as header blocks. Each command passes its own visitor and
 * one PayloadDecoder shared by all blocks, and after the walk RunsEnded checks that no compressed
 * run was left open. Extraction writes through ExtractSink, listing and verifying decode into
 * CountSink, and Progress limits how often progress lines are drawn.
 */
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "FsUtil.h"
#include "PackTool.h"
#include "foundation/DelimitedList.h"
#include "foundation/ExactDecimal.h"
#include "foundation/Text.h"

namespace pack {

namespace {

// Steady clock, so progress timing does not jump when the wall clock is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int kMaxDisks = 999;

// One span file as the walk sees it.
struct SpanInfo {
  int disk = 0;
  std::string path;
  PackageTrailer trailer;
  // end is PackageEnd of the span; the trailer starts at end minus trailer.length, which
  // VerifyPackage compares with blocksEnd.
  int64_t end = 0;
  int64_t size = 0;
  // The checksum computed over the file, kept so that it can be compared with trailer.checksum.
  uint32_t checksum = 0;
  int64_t blocksEnd = 0;  // where the block walk stopped
};

using BlockVisitor = std::function<Result<void>(const SpanInfo&, int64_t index, bool header, Block&)>;
using SpanVisitor = std::function<void(const SpanInfo&)>;

// Whether a span file whose checksum fails stops the walk (verify reports it
// itself and reads on).
enum class ChecksumRule { kStop, kReadOn };

// Walks the package and its span files.
Result<void> WalkPackage(const std::string& path, ChecksumRule checksumRule, const BlockVisitor& onBlock,
                         const SpanVisitor& onSpan) {
  // index keeps counting across span files, so header blocks are numbered by their place in the
  // whole package, not in their span.
  int64_t index = 0;
  // Default used until span 1's trailer gives the real header count.
  int headerCount = 2;
  for (int disk = 1; disk <= kMaxDisks; ++disk) {
    SpanInfo span;
    span.disk = disk;
    span.path = SpanPath(path, disk);
    std::unique_ptr<PackageSource> source = OpenStdioSource(span.path);
    // A missing first file means the package path itself cannot be opened; a missing later file
    // means a span is lost.
    if (!source) return Fail(disk == 1 ? "cannot open " + span.path : "span file " + span.path + " is missing");
    span.size = source->Size();
    span.trailer = ReadTrailer(*source);
    if (!span.trailer.MagicOk()) return Fail(span.path + ": no package trailer (length word or magic do not match)");
    span.checksum = PackageChecksum(*source, span.trailer.length);
    // Under kReadOn the computed checksum is kept in span so the span visitor can report a
    // mismatch itself.
    if (checksumRule == ChecksumRule::kStop && !ChecksumPasses(span.checksum, span.trailer.checksum))
      return Fail(span.path + ": checksum mismatch (stored " + IntToStr(span.trailer.checksum) + ", computed " +
                  IntToStr(span.checksum) + ")");
    span.end = PackageEnd(*source);
    // Only span 1's trailer sets the header count; later spans' headerBlocks values are shown by
    // the listing but not used here.
    if (disk == 1) headerCount = span.trailer.headerBlocks;
    BlockWalker walker(*source, span.trailer.dataStart, span.end);
    Block block;
    BlockStatus status;
    while ((status = walker.Next(block)) == BlockStatus::kOk) {
      ++index;
      // Example: with headerCount 2, indices 1 and 2 reach the visitor as header blocks, and index
      // 3 onward, in any span, as file blocks. A failure returned by the visitor ends the walk.
      TRY(onBlock(span, index, index <= headerCount, block));
    }
    // Where the block walk stopped; VerifyPackage compares it with the start of the trailer.
    span.blocksEnd = walker.Position();
    if (status != BlockStatus::kEnd)
      return Fail(span.path + ": block at offset " + IntToStr(walker.Position()) + ": " + BlockStatusText(status));
    if (onSpan) onSpan(span);
    // A trailer without kFlagContinues marks the last span and ends the walk successfully.
    if (!(span.trailer.flags & kFlagContinues)) return {};
  }
  return Fail("more than 999 span files");
}

// After the last block: no zstd run may still be open.
Result<void> RunsEnded(const PayloadDecoder& decoder, const std::string& packagePath) {
  // The decoder keeps state from block to block, so whether a run was left open can only be asked
  // once the last block is through.
  if (decoder.Finish() == BlockStatus::kOk) return {};
  return Fail(packagePath + ": " + BlockStatusText(BlockStatus::kRunBroken) + " (the package ends inside a run)");
}

// Writes file blocks under the destination, appending blocks of one name.
class ExtractSink : public PayloadSink {
 public:
  // result_ is the caller's ExtractResult, filled in as blocks are written, and must outlive the
  // sink.
  ExtractSink(const std::string& destination, ExtractResult& result) : destination_(destination), result_(result) {}
  ~ExtractSink() { Close(); }

  // Called once per file block: checks the entry name, records the launch entry, and opens the
  // target file; any refusal returns false with problem_ set.
  bool Begin(const std::string& header) override {
    const FileHeader h = ParseFileHeader(header);
    std::string normalized, reason;
    if (!CheckEntryName(h.name, normalized, reason)) {
      problem_ = "refused file name \"" + h.name + "\": " + reason;
      return false;
    }
    if (!h.launchEntry.empty()) result_.launchEntry = h.launchEntry;
    path_ = JoinPackageName(destination_, normalized);
    stamp_ = h.stamp;
    // Names are compared upper-cased, so "A.TXT" after "a.txt" counts as the same file and its
    // block is appended to it.
    const bool seen = !opened_.insert(UpperCase(normalized)).second;
    // written gets each file once, under the spelling of its first block.
    if (!seen) result_.written.push_back(normalized);
    if (!MakeDirs(DirOf(path_))) {
      problem_ = "cannot create the folder of " + path_;
      return false;
    }
    // The first block of a name in this run replaces an older file; later
    // blocks of the same name append.
    file_ = std::fopen(path_.c_str(), seen ? "ab" : "wb");
    if (!file_) {
      problem_ = "cannot write " + path_;
      return false;
    }
    return true;
  }

  bool Write(const char* data, size_t size) override {
    // A limit_ of -1 means no cap; otherwise a write that would pass the cap is refused before any
    // byte is written. Example: limit 100 and 90 bytes written, a 20-byte write fails.
    if (limit_ >= 0 && result_.bytes + int64_t(size) > limit_) {
      problem_ = "the package unpacks to more than " + IntToStr(limit_) + " bytes";
      return false;
    }
    if (std::fwrite(data, 1, size, file_) != size) {
      problem_ = "cannot write " + path_;
      return false;
    }
    result_.bytes += int64_t(size);
    return true;
  }

  // Closes the current block's file and sets its stamp when the stamp is nonzero; with no file
  // open it does nothing and succeeds.
  bool Close() {
    if (!file_) return true;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (ok && stamp_ != 0) SetFileDosTime(path_, stamp_);
    if (!ok) problem_ = "cannot write " + path_;
    return ok;
  }

  const std::string& Problem() const { return problem_; }
  // -1 means no limit; ExtractPackage sets it from options.maxBytes.
  int64_t limit_ = -1;

 private:
  std::string destination_;
  ExtractResult& result_;
  std::set<std::string> opened_;
  FILE* file_ = nullptr;
  std::string path_;
  uint32_t stamp_ = 0;
  std::string problem_;
};

// Counts a payload without writing it.
class CountSink : public PayloadSink {
 public:
  // The last file header the decoder gave; listing and verifying parse it after each block.
  std::string header;
  bool Begin(const std::string& h) override {
    header = h;
    return true;
  }
  // Content is thrown away; sizes come from the decoder's result.
  bool Write(const char*, size_t) override { return true; }
};

// Items of a closed delimited list in one pass (DelimitedList::Item per index would
// rescan a hostile list of millions of items for each of them).
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  // A closed list starts and ends with the same delimiter; a text shorter than two characters or
  // not closed gives no items.
  if (list.size() < 2 || list.back() != list.front()) return items;
  // Example: "|a|b|" gives "a" and "b", and "||" gives one empty item. Because the last character
  // is the delimiter, find always finds a closing one.
  for (size_t at = 1; at < list.size();) {
    const size_t close = list.find(list[0], at);
    items.push_back(list.substr(at, close - at));
    at = close + 1;
  }
  return items;
}

// Control bytes are written as <n>, so names and tokens cannot disturb the terminal or the report;
// byte 9 becomes "<9>", while 1 and 2 become "<01>" and "<02>".
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == 1) out += "<01>";
    else if (c == 2) out += "<02>";
    else if (c < 32 || c == 127) out += "<" + IntToStr(c) + ">";
    else out += char(c);
  }
  return out;
}

std::string FlagsText(const PackageTrailer& t) {
  std::string s;
  const struct {
    uint8_t bit;
    const char* name;
  } bits[] = {{kFlagExtractNotice, "extract-notice"}, {kFlagContinues, "continues"}, {kFlagRelaunch, "relaunch"},
              {kFlagActivityBar, "activity-bar"},     {kFlagAgentLog, "agent-log"},
              {kFlagPerUser, "per-user"}};
  // Named bits are joined by single spaces; the words added below begin with a space, which Trim
  // removes when no named bit was set.
  for (const auto& b : bits)
    if (t.flags & b.bit) s += std::string(s.empty() ? "" : " ") + b.name;
  // Bits within 0x60 have no name here and are reported together.
  if (t.flags & 0x60) s += " reserved-bits";
  if (t.internetSetup) s += " internet-setup";
  if (t.askBeforeDownload) s += " ask-before-download";
  if (t.makeAgentCopy) s += " make-agent-copy";
  if (t.agent) s += " agent";
  return s.empty() ? "(none)" : Trim(s);
}

std::string TokenText(const std::string& stored) {
  // An empty token shows as "(none)"; otherwise the stored form is shown with its decoded text, or
  // with a note when DecodeToken fails.
  if (stored.empty()) return "(none)";
  bool ok = false;
  const std::string plain = DecodeToken(stored, &ok);
  return stored + (ok ? "  -> \"" + Printable(plain) + "\"" : "  (does not decode)");
}

void DescribeHeader(int64_t index, const std::string& text, std::string& out) {
  // Header block 1 is a list of languages, each itself a closed list whose first item is shown as
  // its name and the rest as its lines.
  if (index == 1) {
    out += "language block (" + IntToStr(int64_t(text.size())) + " bytes):\n";
    for (const std::string& entry : Items(text)) {
      const std::vector<std::string> parts = Items(entry);
      out += "  [" + Printable(parts.empty() ? std::string() : parts[0]) + "]\n";
      for (size_t k = 1; k < parts.size(); ++k) out += "    " + Printable(parts[k]) + "\n";
    }
  } else {
    // Item 5 of either block: the pinned public key (X||Y), the setup's SHA-256.
    static const char* const kSettings[] = {"update site", "information file", "agent file", "package token",
                                            "background", "pinned key"};
    static const char* const kDownload[] = {"download folder", "setup file", "no local copy", "download token",
                                            "setup size", "setup SHA-256"};
    // Index 2 is the settings block; any other header index is described as the download block.
    const char* const* names = index == 2 ? kSettings : kDownload;
    out += index == 2 ? "settings block:\n" : "download block:\n";
    for (int i = 0; i < 6; ++i) {
      // Exactly six items are shown; missing ones come back as the empty default.
      const std::string item = DelimitedList::Item(text, i, "");
      // Item 3 holds a token in both blocks and is shown decoded; an empty item 5 shows as
      // "(none)".
      const std::string shown = i == 3 ? TokenText(item) : i == 5 && item.empty() ? "(none)" : Printable(item);
      out += std::string("  ") + names[i] + ": " + shown + "\n";
    }
  }
}

// Describes one span: its sizes, its trailer fields, and whether the computed checksum passes
// against the stored one.
std::string TrailerText(const SpanInfo& s) {
  const PackageTrailer& t = s.trailer;
  std::string out = "span file " + IntToStr(s.disk) + ": " + s.path + " (" + IntToStr(s.size) + " bytes, package end " +
                    IntToStr(s.end) + ")\n";
  out += "  trailer length " + IntToStr(t.length) + ", header blocks " + IntToStr(t.headerBlocks) + ", data start " +
         IntToStr(t.dataStart) + ", files " + IntToStr(t.fileCount) + "\n";
  out += "  checksum stored " + IntToStr(t.checksum) + ", computed " + IntToStr(s.checksum) +
         (ChecksumPasses(s.checksum, t.checksum) ? " (passes)" : " (FAILS)") + "\n";
  out += "  flags: " + FlagsText(t) + "\n  space:";
  for (int i = 0; i < kSpaceEntries; ++i) out += " " + IntToStr(t.space[i]);
  out += "\n";
  return out;
}

}  // namespace

// Drawing stays off unless the caller enables it and IsTerminal() holds.
Progress::Progress(bool enabled, const std::string& what, int64_t totalFiles, int64_t totalBytes)
    : enabled_(enabled && IsTerminal()), what_(what), totalFiles_(totalFiles), totalBytes_(totalBytes) {}

void Progress::Update(int64_t files, int64_t bytes) {
  if (!enabled_) return;
  const int64_t now = NowMs();
  // At most one line every 200 ms; updates in between are dropped.
  if (now - lastMs_ < 200) return;
  lastMs_ = now;
  // Sizes are shown in MB of 1048576 bytes; the total part is left out while totalBytes_ is 0, as
  // it always is during extraction.
  std::string total = totalBytes_ > 0 ? "/" + FloatText(double(totalBytes_) / 1048576.0, 1, Zeros::Keep, '.') : "";
  // The line starts with \r and ends with spaces, so each update overwrites the one before it.
  std::fprintf(stderr, "\r%s: files %lld/%lld, %s%s MB   ", what_.c_str(), (long long)files, (long long)totalFiles_,
               FloatText(double(bytes) / 1048576.0, 1, Zeros::Keep, '.').c_str(), total.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::SetTotals(int64_t files, int64_t bytes) {
  totalFiles_ = files;
  totalBytes_ = bytes;
}

void Progress::Finish() {
  // A newline is printed only if a line was drawn, so a run without progress output leaves stderr
  // untouched.
  if (shown_) std::fprintf(stderr, "\n");
  shown_ = false;
}

Result<ExtractResult> ExtractPackage(const std::string& packagePath, const ExtractOptions& options) {
  ExtractResult result;
  // An empty destination is refused before MakeDirs is tried.
  if (options.destination.empty() || !MakeDirs(options.destination))
    return Fail("cannot create the destination folder " + options.destination);
  ExtractSink sink(options.destination, result);
  sink.limit_ = options.maxBytes;
  int64_t files = 0, totalFiles = 0, read = 0;
  Progress progress(options.progress, "extracting", 0, 0);
  PayloadDecoder decoder;
  Result<void> walked = WalkPackage(
      packagePath, ChecksumRule::kStop,
      [&](const SpanInfo& span, int64_t, bool header, Block& block) -> Result<void> {
        read += int64_t(block.bytes.size()) + 4;
        // Header blocks are not decoded; they only supply the trailer's file count for the
        // progress line.
        if (header) {
          totalFiles = span.trailer.fileCount;
          return {};
        }
        const PayloadResult r = decoder.Decode(block.bytes, block.compressed, sink);
        // Each block's file is closed right after decoding, so a failed close is reported against
        // this block.
        const bool closed = sink.Close();
        // A problem recorded by the sink takes precedence over the decoder's status text in the
        // message.
        if (r.status != BlockStatus::kOk || !closed)
          return Fail(span.path + ": block at offset " + IntToStr(block.offset) + ": " +
                      (sink.Problem().empty() ? std::string(BlockStatusText(r.status)) : sink.Problem()) +
                      (r.message.empty() ? "" : " (" + r.message + ")"));
        // Progress counts distinct files written, not blocks.
        files = int64_t(result.written.size());
        progress.SetTotals(totalFiles, 0);
        progress.Update(files, result.bytes);
        return {};
      },
      nullptr);
  progress.Finish();
  // The walk's result is checked only after the progress line is finished, so an error message
  // starts on a new line.
  TRY(std::move(walked));
  TRY(RunsEnded(decoder, packagePath));
  return result;
}

Result<void> ListPackage(const std::string& packagePath, std::string& report) {
  report.clear();
  std::string files;
  int64_t count = 0, total = 0;
  PayloadDecoder decoder;
  Result<void> walked = WalkPackage(
      packagePath, ChecksumRule::kReadOn,
      [&](const SpanInfo& span, int64_t index, bool header, Block& block) -> Result<void> {
        if (header) {
          // Span 1's trailer is shown with the first header block; later spans' trailers come
          // through the span visitor.
          if (index == 1) report += TrailerText(span);
          DescribeHeader(index, block.bytes, report);
          return {};
        }
        CountSink sink;
        const PayloadResult r = decoder.Decode(block.bytes, block.compressed, sink);
        if (r.status != BlockStatus::kOk)
          return Fail(span.path + ": block at offset " + IntToStr(block.offset) + ": " + BlockStatusText(r.status) +
                      (r.message.empty() ? "" : " (" + r.message + ")"));
        // A block that decodes but carries no file header is listed as a note, not as an error.
        if (!r.hasFile) {
          files += "  (block at " + IntToStr(block.offset) + " holds no file)\n";
          return {};
        }
        const FileHeader h = ParseFileHeader(sink.header);
        char line[160];
        // Columns: content size, stored block size, codec, DOS date and time, then the name.
        std::snprintf(line, sizeof line, "  %12llu %12llu %-6s  %s  ", (unsigned long long)r.contentBytes,
                      (unsigned long long)block.bytes.size(), CodecName(CodecOf(block.bytes, block.compressed)),
                      DosTimeText(h.stamp).c_str());
        files += line + Printable(h.name);
        if (!h.launchEntry.empty()) files += "   [launch: " + Printable(h.launchEntry) + "]";
        if (span.disk > 1) files += "   (disk " + IntToStr(span.disk) + ")";
        files += "\n";
        ++count;
        total += int64_t(r.contentBytes);
        return {};
      },
      [&](const SpanInfo& span) {
        if (span.disk > 1) report += TrailerText(span);
      });
  // The report is assembled even when the walk failed, so the caller can show what was read.
  report += "file blocks:\n          size       stored kind    date                 name\n" + files;
  report += IntToStr(count) + " file blocks, " + IntToStr(total) + " bytes\n";
  // The open-run check is made only after a complete walk.
  if (walked) walked = RunsEnded(decoder, packagePath);
  return walked;
}

bool VerifyPackage(const std::string& packagePath, std::string& report, std::vector<std::string>& problems) {
  problems.clear();
  report.clear();
  std::set<std::string> names;
  std::string launch;
  PayloadDecoder decoder;
  uint32_t declaredFiles = 0;
  int headerBlocks = 0, expectedHeaders = 2, spans = 0;
  int64_t blocks = 0, bytes = 0;
  // Every block check returns success after recording its problem, so the walk stops only on
  // failures inside WalkPackage itself.
  const Result<void> walk = WalkPackage(
      packagePath, ChecksumRule::kReadOn,
      [&](const SpanInfo& span, int64_t index, bool header, Block& block) -> Result<void> {
        // Taken from span 1 at the first block; a package with no blocks keeps the defaults of 0
        // files and 2 header blocks.
        if (index == 1) {
          declaredFiles = span.trailer.fileCount;
          expectedHeaders = span.trailer.headerBlocks;
        }
        if (header) {
          ++headerBlocks;
          if (block.length < 0) problems.push_back("header block " + IntToStr(index) + " has a negative length");
          return {};
        }
        ++blocks;
        CountSink sink;
        const PayloadResult r = decoder.Decode(block.bytes, block.compressed, sink);
        const std::string where = span.path + " block at offset " + IntToStr(block.offset);
        if (r.status != BlockStatus::kOk) {
          problems.push_back(where + ": " + BlockStatusText(r.status) + (r.message.empty() ? "" : " (" + r.message + ")"));
          return {};
        }
        if (!r.hasFile) {
          problems.push_back(where + ": holds no file");
          return {};
        }
        // Distinct upper-cased names are counted, so a file split over several blocks counts once
        // against the trailer's file count.
        const FileHeader h = ParseFileHeader(sink.header);
        std::string normalized, reason;
        if (!CheckEntryName(h.name, normalized, reason))
          problems.push_back(where + ": unsafe file name \"" + Printable(h.name) + "\": " + reason);
        else
          names.insert(UpperCase(normalized));
        if (!h.launchEntry.empty()) launch = h.launchEntry;
        bytes += int64_t(r.contentBytes);
        return {};
      },
      [&](const SpanInfo& span) {
        ++spans;
        if (!ChecksumPasses(span.checksum, span.trailer.checksum))
          problems.push_back(span.path + ": checksum mismatch (stored " + IntToStr(span.trailer.checksum) +
                             ", computed " + IntToStr(span.checksum) + ")");
        if (span.trailer.length != kTrailerSize)
          problems.push_back(span.path + ": trailer length " + IntToStr(span.trailer.length) + " instead of 74");
        // The blocks must end exactly where the trailer begins; any gap or overlap is reported.
        if (span.blocksEnd != span.end - int64_t(span.trailer.length))
          problems.push_back(span.path + ": blocks end at " + IntToStr(span.blocksEnd) + ", the trailer starts at " +
                             IntToStr(span.end - int64_t(span.trailer.length)));
      });
  const bool walked = walk.Ok();
  // A failed walk is reported, and the later checks that need a complete walk are skipped.
  if (!walked) problems.push_back(walk.Detail());
  const Result<void> runsEnded = RunsEnded(decoder, packagePath);
  if (walked && !runsEnded) problems.push_back(runsEnded.Detail());
  if (walked && headerBlocks != expectedHeaders)
    problems.push_back("expected " + IntToStr(expectedHeaders) + " header blocks, found " + IntToStr(headerBlocks));
  if (walked && names.size() != declaredFiles)
    problems.push_back("trailer declares " + IntToStr(declaredFiles) + " files, the blocks hold " +
                       IntToStr(int64_t(names.size())));
  report = IntToStr(spans) + " span file(s), " + IntToStr(blocks) + " file blocks, " +
           IntToStr(int64_t(names.size())) + " files, " + IntToStr(bytes) + " bytes" +
           (launch.empty() ? std::string() : ", launch entry \"" + Printable(launch) + "\"") + "\n";
  // True only when no problem was found; report is filled either way.
  return problems.empty();
}

}  // namespace pack
