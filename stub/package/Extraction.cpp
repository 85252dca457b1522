#include "package/Extraction.h"

#include <map>

#include "foundation/Files.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "package/PackageBlocks.h"

namespace {

int g_writeFailures = 0;

std::string JoinPath(const std::string& directory, const std::string& name) {
  return ExcludeBackslash(directory) + "\\" + name;
}

// Writes the files of one package's blocks into the destination.
class FileBlockSink : public PayloadSink {
 public:
  FileBlockSink(const ExtractRequest& request, ExtractionSystem& system, ExtractProgress& progress)
      : request_(request), system_(system), progress_(progress) {}

  // Per block; the file being written stays open for its next block.
  void Reset() {
    failed_ = false;
    contentBytes_ = 0;
  }

  bool Begin(const std::string& header) override {
    const FileHeader parsed = ParseFileHeader(header);
    if (!parsed.launchEntry.empty()) launchEntry = parsed.launchEntry;
    std::string name;
    if (!CheckEntryName(parsed.name, name, refusedReason)) {
      refusedName = parsed.name;
      return false;
    }
    const std::string key = UpperCase(name);
    // A large file comes in many blocks in a row: opening and closing it for
    // each would cost more than writing it (a zstd run's blocks hold 1 MB).
    if (file_ && key == openKey_) {
      stamp_ = parsed.stamp;
      return true;
    }
    if (!CloseFile()) writeFailed = true;
    path_ = JoinPath(request_.destination, name);
    stamp_ = parsed.stamp;
    openKey_ = key;
    // A file is made new by its first block and extended only by the blocks
    // of the same name that follow in this run: a file that was there before
    // (planted) is never written into.
    const auto seen = created_.insert(std::make_pair(key, std::string()));
    if (seen.second) {
      progress_.Step();
      const std::string parent = ExcludeBackslash(PathDirectory(path_));
      // Files of one folder follow each other: make each folder once.
      if (name.find('\\') != std::string::npos && parent != madeFolder_) {
        if (system_.ForceDirectories(parent)) madeFolder_ = parent;
      }
      file_ = system_.CreateNew(path_);
      if (file_) seen.first->second = path_;
    } else if (!seen.first->second.empty()) {
      path_ = seen.first->second;
      file_ = system_.OpenAppend(path_);
    }
    if (!file_) failed_ = true;
    return true;
  }

  // A failed write keeps consuming the block, so that the report can give
  // its whole size; nothing more is written.
  bool Write(const char* data, size_t size) override {
    contentBytes_ += int64_t(size);
    if (!failed_ && !file_->Write(data, size)) failed_ = true;
    return true;
  }

  // After the block's payload; false when the file could not be written.
  bool Finish() {
    if (path_.empty() || !failed_) return true;
    if (file_) file_->Close(stamp_);
    file_.reset();
    return ReportFailure();
  }

  // After the last block: the file being written is closed, its time set;
  // false when that fails.
  bool CloseFile() {
    if (!file_) return true;
    const bool closed = file_->Close(stamp_);
    file_.reset();
    return closed || ReportFailure();
  }

  std::string launchEntry;
  std::string refusedName;
  std::string refusedReason;
  // A file before the one begun could not be closed (reported already).
  bool writeFailed = false;

 private:
  bool ReportFailure() {
    const std::string systemText = system_.LastErrorText();
    system_.Trace(system_.ProcessId() + " Unable to save Extracted File: " + path_);
    if (++g_writeFailures == 1) {
      system_.ErrorBox(path_ + "<P><P>Unable to save Extracted File!<P><P>" +
                       WriteFailureText(systemText, contentBytes_, system_.FileSize(path_),
                                        system_.DiskFree(path_)));
    }
    return false;
  }

  const ExtractRequest& request_;
  ExtractionSystem& system_;
  ExtractProgress& progress_;
  // The file being written, open for its next block, and its upper-case name.
  std::unique_ptr<AppendFile> file_;
  std::string openKey_;
  std::string path_;
  std::string madeFolder_;
  // Upper-case name (Windows names ignore case) -> the path this run made
  // for it, empty when it could not.
  std::map<std::string, std::string> created_;
  uint32_t stamp_ = 0;
  bool failed_ = false;
  int64_t contentBytes_ = 0;
};

struct Stop {
  bool stopped = false;
  void Fail(ExtractionSystem& system, const std::string& where, const std::string& why) {
    system.Trace(system.ProcessId() + kTraceExtractionStopped + where + " - " + why);
    system.ErrorBox(where + "<P><P>" + why);
    stopped = true;
  }
};

bool WriteAgentCopy(const ExtractRequest& request, ExtractionSystem& system, int64_t headerEnd, Stop& stop) {
  std::string name;
  std::string reason;
  if (!CheckEntryName(FileNamePart(request.agentFileName), name, reason)) {
    stop.Fail(system, request.agentFileName, "Unsafe agent file name: " + reason);
    return false;
  }
  std::unique_ptr<PackageSource> source = system.OpenPackage(request.packagePath);
  if (!source) return false;
  const PackageTrailer trailer = ReadTrailer(*source);
  std::string image;
  if (headerEnd <= 0 || !ReadExact(*source, 0, headerEnd, image)) return false;
  const std::string bytes = AgentCopyBytes(image, trailer);
  if (bytes.empty()) return false;
  const std::string path = JoinPath(request.destination, name);
  const bool ok = system.WriteWhole(path, bytes, system.FileStamp(request.packagePath));
  system.Trace(system.ProcessId() + kTraceNewAgent + path);
  return ok;
}

}  // namespace

std::string SpanBaseName(const std::string& packagePath) {
  return EndsWith(".001", packagePath, Case::Sensitive) ? packagePath.substr(0, packagePath.size() - 4) : packagePath;
}

std::string SpanFileName(const std::string& baseName, int diskNumber) {
  return baseName + "." + IntToZeroPadded(diskNumber, 3);
}

std::string DiskPromptText(const std::string& promptText, int diskNumber) {
  return ReplaceText(promptText, "<DISK_NUM>", IntToStr(diskNumber), 0, 0);
}

std::string WriteFailureText(const std::string& systemText, int64_t dataSize, int64_t fileSize, double bytesFree) {
  const double rounded = bytesFree < 0 ? -double(int64_t(-bytesFree + 0.5)) : double(int64_t(bytesFree + 0.5));
  return systemText + "<P>" + "  Data Size: <T>" + IntToStr(dataSize) + " Bytes<P>" + "  File Size:  <T>" +
         IntToStr(fileSize) + " Bytes<P>" + "  Bytes Free: <T>" + IntToStr(int64_t(rounded)) + " Bytes";
}

std::string AgentCopyBytes(const std::string& imageAndHeaders, PackageTrailer trailer) {
  if (imageAndHeaders.size() < size_t(kPackageEndLowOffset + 4)) return std::string();
  std::string bytes = imageAndHeaders;
  bytes.replace(size_t(kPackageEndLowOffset), 4, 4, '\0');
  trailer.agent = 1;
  trailer.length = kTrailerSize;
  return bytes + TrailerToBytes(trailer);
}

bool AgentCopyWanted(const std::string& packagePath) {
  return EndsWith(".exe", packagePath, Case::Ignore) || EndsWith(".exe.001", packagePath, Case::Ignore);
}

int WriteFailureCount() { return g_writeFailures; }
void ResetWriteFailures() { g_writeFailures = 0; }

namespace {

// What reading one span file came to.
enum class SpanOutcome {
  kRead,     // its blocks were extracted (or it was not there): on to the next disk, if any
  kStopped,  // unreadable, checksum failed, damaged or refused: no further disk
};

// One extraction run over the span files of a package; the files go through
// the sink, the outcome into result.
class Extractor {
 public:
  Extractor(const ExtractRequest& request, ExtractionSystem& system, ExtractProgress& progress)
      : request_(request),
        system_(system),
        progress_(progress),
        sink_(request, system, progress),
        pump_([&system] { system.Pump(); }) {}

  ExtractResult Run() {
    const int64_t started = system_.NowMs();
    const std::string base = SpanBaseName(request_.packagePath);
    std::string current = request_.packagePath;
    int disk = 1;
    bool goOn = true;
    progress_.Restart(0);
    PackageTrailer trailer;
    SpanOutcome outcome = SpanOutcome::kRead;
    do {
      trailer = PackageTrailer();
      outcome = ReadSpanFile(current, disk, trailer);
      if (outcome == SpanOutcome::kStopped) break;
      if (trailer.flags & kFlagContinues) {
        ++disk;
        current = SpanFileName(base, disk);
        goOn = WaitForDisk(current, disk);
      }
    } while ((trailer.flags & kFlagContinues) && goOn);
    if (!sink_.CloseFile()) writeFailed_ = true;
    if (outcome == SpanOutcome::kRead && goOn && decoder_.Finish() != BlockStatus::kOk)
      stop_.Fail(system_, current, std::string("The package is damaged: ") + BlockStatusText(BlockStatus::kRunBroken) +
                                       " (the package ends inside a run).");
    return Finish(goOn, started);
  }

 private:
  // Checks one span file and extracts its blocks (on disk 1 also the agent
  // copy); trailer is what the file's trailer says.
  SpanOutcome ReadSpanFile(const std::string& current, int disk, PackageTrailer& trailer) {
    if (!system_.FileExists(current)) return SpanOutcome::kRead;
    std::unique_ptr<PackageSource> source = system_.OpenPackage(current);
    if (!source) {
      result_.checksumOk = false;
      return SpanOutcome::kStopped;
    }
    trailer = ReadTrailer(*source);
    if (disk == 1) system_.Trace("FileInfo.FilesCount=" + IntToStr(trailer.fileCount));
    result_.checksumOk = ChecksumPasses(PackageChecksum(*source, trailer.length), trailer.checksum);
    if (!result_.checksumOk) return SpanOutcome::kStopped;
    const int64_t fileLength = PackageEnd(*source);
    system_.Trace("FileLen=" + IntToStr(fileLength));
    if (!trailer.MagicOk()) return SpanOutcome::kRead;
    if (disk == 1) progress_.Restart(int(trailer.fileCount > 0x7FFFFFFF ? 0x7FFFFFFF : trailer.fileCount));
    if (!system_.ForceDirectories(request_.destination))
      system_.ErrorBox(request_.destination + "<P><P>Unable to create Directory!<P><P>" + system_.LastErrorText());
    ExtractBlocks(*source, trailer, fileLength, current);
    if (stop_.stopped) return SpanOutcome::kStopped;
    if (disk == 1 && !request_.agentFileName.empty() && AgentCopyWanted(request_.packagePath)) {
      WriteAgentCopy(request_, system_, headerEnd_, stop_);
      if (stop_.stopped) return SpanOutcome::kStopped;
    }
    return SpanOutcome::kRead;
  }

  // The blocks of one span file: header blocks (counted across the span
  // files) are passed over, file blocks written, until the trailer or a stop.
  void ExtractBlocks(PackageSource& source, const PackageTrailer& trailer, int64_t fileLength,
                     const std::string& current) {
    BlockWalker walker(source, trailer.dataStart, fileLength, pump_);
    Block block;
    for (;;) {
      system_.Pump();
      const int64_t at = walker.Position();
      const BlockStatus status = walker.Next(block);
      if (status == BlockStatus::kEnd) return;
      if (status != BlockStatus::kOk) {
        stop_.Fail(system_, current, std::string("The package is damaged: ") + BlockStatusText(status) +
                                         " (block at offset " + IntToStr(at) + ").");
        return;
      }
      ++blockIndex_;
      if (blockIndex_ == trailer.headerBlocks) headerEnd_ = walker.Position();
      if (blockIndex_ <= trailer.headerBlocks) continue;
      ExtractFileBlock(block, at, current);
      if (stop_.stopped) return;
    }
  }

  // Decodes one file block into its file; a refused name or a damaged block
  // stops the run, a failed write is reported and remembered.
  void ExtractFileBlock(const Block& block, int64_t at, const std::string& current) {
    sink_.Reset();
    const PayloadResult decoded = decoder_.Decode(block.bytes, block.compressed, sink_, kMaxInflatedBlock, pump_);
    if (decoded.status == BlockStatus::kRefused) {
      stop_.Fail(system_, sink_.refusedName, "Unsafe file name in the package: " + sink_.refusedReason + ".");
    } else if (decoded.status != BlockStatus::kOk) {
      sink_.Finish();
      stop_.Fail(system_, current,
                 std::string("The package is damaged: ") + BlockStatusText(decoded.status) +
                     (decoded.message.empty() ? "" : " (" + decoded.message + ")") + ", block at offset " +
                     IntToStr(at) + ".");
    } else if (!sink_.Finish()) {
      writeFailed_ = true;
    }
  }

  // Asks for the next disk's medium until its span file is there or the user
  // cancels; false when cancelled.
  bool WaitForDisk(const std::string& next, int disk) {
    system_.RegisterAutoPlayCancel();
    bool goOn = true;
    if (request_.forcePrompt || !system_.FileExists(next)) {
      system_.EjectMedium(next);
      do {
        goOn = system_.AskOkCancel(DiskPromptText(request_.promptText, disk), request_.promptCaption);
        system_.Pause(500);
      } while (!system_.FileExists(next) && goOn);
    }
    progress_.Step();
    return goOn;
  }

  ExtractResult Finish(bool goOn, int64_t started) {
    result_.launchEntry = sink_.launchEntry;
    if (!goOn) {
      result_.cancelled = true;
      result_.launchEntry.clear();
    }
    if (stop_.stopped || writeFailed_ || sink_.writeFailed) {
      result_.failed = true;
      result_.launchEntry.clear();
    }
    result_.elapsedMs = system_.NowMs() - started;
    system_.Trace(kTraceExtractionTime + IntToStr(result_.elapsedMs) + " MS");
    system_.Trace("");
    return result_;
  }

  const ExtractRequest& request_;
  ExtractionSystem& system_;
  ExtractProgress& progress_;
  FileBlockSink sink_;
  PayloadDecoder decoder_;
  const PumpHook pump_;
  ExtractResult result_;
  Stop stop_;
  int64_t blockIndex_ = 0;
  int64_t headerEnd_ = 0;
  bool writeFailed_ = false;
};

}  // namespace

ExtractResult ExtractPackage(const ExtractRequest& request, ExtractionSystem& system, ExtractProgress& progress) {
  return Extractor(request, system, progress).Run();
}
