// PackageDescriptor (formerly
// GFileInfo): the descriptor of one package file. It reads the trailer and
// the header blocks once and answers every question about the package.
#pragma once
#include <cstdint>
#include <string>

#include "package/PackageFormat.h"

// A token as the package stores it (scrambled) or as it reads.
enum class TokenForm { Stored, Decoded };

class PackageDescriptor {
 public:
  PackageDescriptor() = default;
  // Never fails: a missing file or a wrong magic leaves empty texts.
  explicit PackageDescriptor(const std::string& path);
  explicit PackageDescriptor(PackageSource& source) { Load(source); }

  const PackageTrailer& Trailer() const { return trailer_; }
  const std::string& LanguageBlock() const { return language_; }
  const std::string& SettingsBlock() const { return settings_; }
  const std::string& DownloadBlock() const { return download_; }
  // A header block was cut short or too long; the texts read before it stay.
  bool HeaderDamaged() const { return headerDamaged_; }

  // Space for the drive of path (Windows layer), or for a cluster size.
  double SpaceNeeded(const std::string& path) const;
  double SpaceNeededForCluster(uint32_t clusterSize) const;

  std::string LangString(const std::string& key, const std::string& fallback) const;
  int Charset() const;
  int FontSize() const;
  std::string FontName() const;

  bool ShowExtractNotice() const { return trailer_.flags & kFlagExtractNotice; }
  bool ContinuesOnNextDisk() const { return trailer_.flags & kFlagContinues; }
  bool NeedsRelaunch() const { return trailer_.flags & kFlagRelaunch; }
  bool ShowActivityBar() const { return trailer_.flags & kFlagActivityBar; }
  bool AgentLogWanted() const { return trailer_.flags & kFlagAgentLog; }
  bool PerUser() const { return trailer_.flags & kFlagPerUser; }
  bool SuccessByExitCode() const { return trailer_.flags & kFlagExitCodeSuccess; }
  bool InternetSetup() const { return trailer_.internetSetup != 0; }
  bool AskBeforeDownload() const { return trailer_.askBeforeDownload != 0; }
  bool MakeAgentCopy() const { return trailer_.makeAgentCopy != 0; }
  bool IsAgent() const { return trailer_.agent != 0; }

  std::string UpdateSite() const;
  std::string InfoFileName() const;
  std::string OriginalFileName() const;
  std::string AgentFileName() const;
  std::string PackageToken(TokenForm form) const;
  bool BackgroundSetup() const;
  // The publisher's public key pinned by a signed package (hex X||Y), empty
  // in an unsigned one.
  std::string SigningKeyItem() const;

  std::string DownloadFolder() const;
  std::string DownloadFileName() const;
  bool NoLocalCopy() const;
  std::string DownloadToken(TokenForm form) const;
  std::string DownloadSize() const;
  // Hex SHA-256 of the setup to download, empty when not given.
  std::string DownloadSha256() const;

  // Tokens that do not decode never match, not even each other.
  bool SameDownloadToken(const PackageDescriptor& other) const;
  // Mode 2: the package token of the file at path; mode 3: the token of an
  // inform file; other modes: false.
  bool SameToken(const std::string& path, int mode) const;
  // The same for a package or inform file already open.
  bool SameToken(PackageSource& source, int mode) const;

 private:
  void Load(PackageSource& source);
  std::string SettingsItem(int index) const;
  std::string DownloadItem(int index) const;

  PackageTrailer trailer_;
  std::string language_;
  std::string settings_;
  std::string download_;
  bool headerDamaged_ = false;
};

// The token field of an inform file's content (already unscrambled): the
// text between the first and the second "|", empty without them.
std::string InformFileToken(const std::string& content);
// Inform files are small; a larger one is not read.
constexpr int64_t kMaxInformFileBytes = 1 << 20;
