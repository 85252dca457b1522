// The packager: builds packages from a folder or a list of files and a
// settings file, and lists, verifies and extracts them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FsUtil.h"
#include "autoupdate/ReleaseCheck.h"
#include "foundation/Result.h"
#include "package/PackageBlocks.h"
#include "package/PackageFormat.h"

namespace pack {

// What a settings file describes (see the help of "build").
struct PackSettings {
  struct Language {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  std::vector<Language> languages;
  std::string updateSite, infoFile, agentFile, tokenStored;
  bool background = false;
  bool hasDownload = false;
  std::string downloadFolder, downloadFile, downloadTokenStored, downloadSize;
  // [download] package: the inner setup, whose size and SHA-256 the
  // download block then carries (FillDownloadFromPackage).
  std::string downloadPackage, downloadSha256;
  // Hex X||Y of the publisher's public key, pinned as settings item 5.
  std::string signingKeyHex;
  bool noLocalCopy = false;
  uint8_t flags = 0;  // extract notice, relaunch, activity bar, agent log
  bool internetSetup = false, askBeforeDownload = false, makeAgentCopy = false, agent = false;
  std::string launchFile, launchArguments;
};

// Reads a settings file; tokens given in plain form are encoded with seed.
Result<PackSettings> ReadSettingsFile(const std::string& path, uint64_t seed);
Result<PackSettings> ParseSettings(const std::string& text, uint64_t seed);
// The three header blocks of settings ("" for an absent download block).
std::string LanguageBlockOf(const PackSettings& settings);
std::string SettingsBlockOf(const PackSettings& settings);
std::string DownloadBlockOf(const PackSettings& settings);
// Size, SHA-256 and (when not given) file name of [download] package.
Result<void> FillDownloadFromPackage(PackSettings& settings);

// What a setup needs beyond a readable settings file: an engine to start
// ([launch] file; not for an agent or a relaunching front of a span set),
// or for an internet setup [download] package whose [download] token
// equals this one.
Result<void> CheckSetupSettings(const PackSettings& settings);

struct InputFile {
  std::string path;  // where to read it
  std::string name;  // its name in the package, "\" between parts
};
// Symbolic links are refused unless links are followed.
Result<std::vector<InputFile>> FilesFromFolder(const std::string& folder, LinkPolicy links = LinkPolicy::kRefuse);
// Lines "source" or "source => name"; sources relative to the list file.
Result<std::vector<InputFile>> FilesFromList(const std::string& listPath, LinkPolicy links = LinkPolicy::kRefuse);

enum class PackCodec { kZstd, kDeflate };
constexpr int kCodecDefaultLevel = -1;  // zstd 19, deflate 6
constexpr int kZstdDefaultLevel = 19;
constexpr int kDeflateDefaultLevel = 6;
constexpr int kMinLongWindowLog = 10;
// "zstd" or "deflate"; false for any other name.
bool ParseCodec(const std::string& name, PackCodec& codec);

struct BuildOptions {
  std::string output;         // the program file, or the base of span files
  std::string stubPath;       // empty: no program image
  int64_t spanSize = 0;       // 0: one file
  int64_t blockSize = 16 << 20;
  // Compressed blocks are zstd frames, or zlib streams as every reader
  // before zstd understood (byte for byte the packages those builds made).
  PackCodec codec = PackCodec::kZstd;
  int level = kCodecDefaultLevel;  // 0 stores every block
  int longWindowLog = 0;      // zstd long-distance matching over 2^N bytes; 0: off
  int threads = 0;            // compressing threads; 0: one per core
  bool progress = false;
};

struct BuildResult {
  std::vector<std::string> files;  // written package files in order
  uint32_t fileCount = 0;
  int64_t inputBytes = 0;
  int64_t packageBytes = 0;
  int storedBlocks = 0, compressedBlocks = 0;
};

Result<BuildResult> BuildPackage(const PackSettings& settings, const std::vector<InputFile>& files,
                                 const BuildOptions& options);
// Space the files need on a drive of the given cluster size (0: the
// figure for entry 0).
void SpaceTable(const std::vector<int64_t>& sizes, uint32_t table[kSpaceEntries]);

// The span file names of a package path: path itself for disk 1, then the
// path without a final ".001" + ".002", ".003", ...
std::string SpanPath(const std::string& packagePath, int disk);

struct ExtractOptions {
  std::string destination;
  bool progress = false;
  int64_t maxBytes = int64_t(64) << 30;  // refuse packages that unpack to more
};
struct ExtractResult {
  std::vector<std::string> written;  // package names, in order of first write
  std::string launchEntry;
  int64_t bytes = 0;
};
Result<ExtractResult> ExtractPackage(const std::string& packagePath, const ExtractOptions& options);

// Text reports for "list" and "verify". A list stops at the first fault;
// what it read before is in report. Verify returns false and fills problems
// when the package is not sound.
Result<void> ListPackage(const std::string& packagePath, std::string& report);
bool VerifyPackage(const std::string& packagePath, std::string& report, std::vector<std::string>& problems);

// Keys of one section in the order they are written.
using KeyValues = std::vector<std::pair<std::string, std::string>>;
// A key already there keeps its place and takes the new value (a later
// option for the same key wins); a new key goes to the end.
void SetKeyValue(KeyValues& keys, const std::string& key, const std::string& value);
bool HasKey(const KeyValues& keys, const std::string& key);

// The information file (and, when informFile is set, the inform file) of a
// release. Stamp is VersionNew unless newSetup sets it. Every file is
// written aside and renamed into place.
class SigningKey;
struct PublishOptions {
  std::string infoFile;
  // With a key: the update package's SHA-256 (updatePackage), the inform
  // file's, ValidUntil (nowUtc + validDays days) and the signature are added.
  const SigningKey* signingKey = nullptr;
  std::string updatePackage;
  int64_t nowUtc = 0;
  int validDays = 7;
  // [Release]: the product (needed to sign), the channel, the rollout and
  // the issue time (IssuedAt).
  ProductIdentity product;
  std::string channel = kDefaultChannel;
  int rolloutPercent = 100;
  bool halted = false;
  int64_t minimumVersion = 0;
  int64_t issuedUtc = 0;
  KeyValues newSetup;
  std::string informFile, informMessage, informUrl, informTokenStored, informField2, informField3;
  bool scrambleInform = false;
  int informWidth = 360, informHeight = 360;
};
Result<void> Publish(const PublishOptions& options);

// A progress line on a terminal, nothing otherwise.
class Progress {
 public:
  Progress(bool enabled, const std::string& what, int64_t totalFiles, int64_t totalBytes);
  void SetTotals(int64_t files, int64_t bytes);
  void Update(int64_t files, int64_t bytes);
  void Finish();

 private:
  bool enabled_;
  std::string what_;
  int64_t totalFiles_, totalBytes_;
  int64_t lastMs_ = -1000;
  bool shown_ = false;
};

}  // namespace pack
