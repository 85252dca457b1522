// The Windows side of extraction: files, boxes, the clock and message
// dispatching for ExtractPackage.
#pragma once
#include <cstdint>
#include <string>

#include "package/Extraction.h"

// Creates the directory with every missing parent; true when it exists.
bool ForceDirectories(const std::string& path);
bool PathExists(const std::string& path);
// The DOS date-time of a file's last write (local time), 0 when unknown.
uint32_t FileDosStamp(const std::string& path);

class Win32ExtractionSystem : public ExtractionSystem {
 public:
  // Settings of the message boxes (the package's language texts).
  int32_t charset = 0;
  std::string buttonCaptions;
  std::string errorCaption = "Error";
  // A package the caller holds open: read through that handle, never
  // reopened by its name (heldPath).
  PackageSource* held = nullptr;
  std::string heldPath;

  bool FileExists(const std::string& path) override;
  std::unique_ptr<PackageSource> OpenPackage(const std::string& path) override;
  bool ForceDirectories(const std::string& path) override;
  std::unique_ptr<AppendFile> CreateNew(const std::string& path) override;
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path) override;
  bool WriteWhole(const std::string& path, const std::string& bytes, uint32_t stamp) override;
  uint32_t FileStamp(const std::string& path) override;
  int64_t FileSize(const std::string& path) override;
  double DiskFree(const std::string& path) override;
  std::string LastErrorText() override;
  void ErrorBox(const std::string& text) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void Pump() override;
  void Pause(int ms) override;
  int64_t NowMs() override;
  void Trace(const std::string& line) override;
  std::string ProcessId() override;
  void RegisterAutoPlayCancel() override;
  void EjectMedium(const std::string& path) override;

 private:
  bool pumped_ = false;
  unsigned long lastPump_ = 0;
};
