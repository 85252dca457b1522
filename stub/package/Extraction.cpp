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

  // Per block.
  void Reset() {
    file_.reset();
    failed_ = false;
    contentBytes_ = 0;
    path_.clear();
    stamp_ = 0;
  }

  bool Begin(const std::string& header) override {
    const FileHeader parsed = ParseFileHeader(header);
    if (!parsed.launchEntry.empty()) launchEntry = parsed.launchEntry;
    std::string name;
    if (!CheckEntryName(parsed.name, name, refusedReason)) {
      refusedName = parsed.name;
      return false;
    }
    path_ = JoinPath(request_.destination, name);
    stamp_ = parsed.stamp;
    // A file is made new by its first block and extended only by the blocks
    // of the same name that follow in this run: a file that was there before
    // (planted) is never written into.
    const auto seen = created_.insert(std::make_pair(UpperCase(name), std::string()));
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
    if (path_.empty()) return true;
    if (file_ && !file_->Close(stamp_)) failed_ = true;
    file_.reset();
    if (!failed_) return true;
    const std::string systemText = system_.LastErrorText();
    system_.Trace(system_.ProcessId() + " Unable to save Extracted File: " + path_);
    if (++g_writeFailures == 1) {
      system_.ErrorBox(path_ + "<P><P>Unable to save Extracted File!<P><P>" +
                       WriteFailureText(systemText, contentBytes_, system_.FileSize(path_),
                                        system_.DiskFree(path_)));
    }
    return false;
  }

  std::string launchEntry;
  std::string refusedName;
  std::string refusedReason;

 private:
  const ExtractRequest& request_;
  ExtractionSystem& system_;
  ExtractProgress& progress_;
  std::unique_ptr<AppendFile> file_;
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

ExtractResult ExtractPackage(const ExtractRequest& request, ExtractionSystem& system, ExtractProgress& progress) {
  ExtractResult result;
  const int64_t started = system.NowMs();
  const std::string base = SpanBaseName(request.packagePath);
  std::string current = request.packagePath;
  int disk = 1;
  PackageTrailer trailer;
  progress.Restart(0);
  int64_t blockIndex = 0;
  int64_t headerEnd = 0;
  bool goOn = true;
  bool writeFailed = false;
  Stop stop;
  FileBlockSink sink(request, system, progress);
  const PumpHook pump = [&system] { system.Pump(); };

  do {
    trailer = PackageTrailer();
    if (system.FileExists(current)) {
      std::unique_ptr<PackageSource> source = system.OpenPackage(current);
      if (!source) {
        result.checksumOk = false;
        break;
      }
      trailer = ReadTrailer(*source);
      const int64_t position = trailer.dataStart;
      if (disk == 1) system.Trace("FileInfo.FilesCount=" + IntToStr(trailer.fileCount));
      result.checksumOk = ChecksumPasses(PackageChecksum(*source, trailer.length), trailer.checksum);
      if (!result.checksumOk) break;
      const int64_t fileLength = PackageEnd(*source);
      system.Trace("FileLen=" + IntToStr(fileLength));
      if (trailer.MagicOk()) {
        if (disk == 1) progress.Restart(int(trailer.fileCount > 0x7FFFFFFF ? 0x7FFFFFFF : trailer.fileCount));
        if (!system.ForceDirectories(request.destination)) {
          system.ErrorBox(request.destination + "<P><P>Unable to create Directory!<P><P>" + system.LastErrorText());
        }
        BlockWalker walker(*source, position, fileLength, pump);
        Block block;
        for (;;) {
          system.Pump();
          const int64_t at = walker.Position();
          const BlockStatus status = walker.Next(block);
          if (status == BlockStatus::kEnd) break;
          if (status != BlockStatus::kOk) {
            stop.Fail(system, current, std::string("The package is damaged: ") + BlockStatusText(status) +
                                           " (block at offset " + IntToStr(at) + ").");
            break;
          }
          ++blockIndex;
          if (blockIndex == trailer.headerBlocks) headerEnd = walker.Position();
          if (blockIndex <= trailer.headerBlocks) continue;
          sink.Reset();
          const PayloadResult decoded = DecodePayload(block.bytes, block.compressed, sink, kMaxInflatedBlock, pump);
          if (decoded.status == BlockStatus::kRefused) {
            stop.Fail(system, sink.refusedName, "Unsafe file name in the package: " + sink.refusedReason + ".");
          } else if (decoded.status != BlockStatus::kOk) {
            sink.Finish();
            stop.Fail(system, current,
                      std::string("The package is damaged: ") + BlockStatusText(decoded.status) +
                          (decoded.message.empty() ? "" : " (" + decoded.message + ")") + ", block at offset " +
                          IntToStr(at) + ".");
          } else if (!sink.Finish()) {
            writeFailed = true;
          }
          if (stop.stopped) break;
        }
        if (stop.stopped) break;
        if (disk == 1 && !request.agentFileName.empty() && AgentCopyWanted(request.packagePath)) {
          WriteAgentCopy(request, system, headerEnd, stop);
          if (stop.stopped) break;
        }
      }
    }
    if (trailer.flags & kFlagContinues) {
      system.RegisterAutoPlayCancel();
      ++disk;
      current = SpanFileName(base, disk);
      if (request.forcePrompt || !system.FileExists(current)) {
        system.EjectMedium(current);
        do {
          goOn = system.AskOkCancel(DiskPromptText(request.promptText, disk), request.promptCaption);
          system.Pause(500);
        } while (!system.FileExists(current) && goOn);
      }
      progress.Step();
    }
  } while ((trailer.flags & kFlagContinues) && goOn);

  result.launchEntry = sink.launchEntry;
  if (!goOn) {
    result.cancelled = true;
    result.launchEntry.clear();
  }
  if (stop.stopped || writeFailed) {
    result.failed = true;
    result.launchEntry.clear();
  }
  result.elapsedMs = system.NowMs() - started;
  system.Trace(kTraceExtractionTime + IntToStr(result.elapsedMs) + " MS");
  system.Trace("");
  return result;
}
