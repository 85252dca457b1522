/*
 * Reads one package's trailer and header blocks once and answers every question from those texts.
 * Load runs first: ReadTrailer gives the trailer, and the header blocks that follow dataStart are
 * read in order into the language, settings and download strings. Settings and download answers
 * are items of their lists, picked by fixed index, and language answers are looked up by key.
 * Token comparisons decode both sides, so two stored texts can match even when their stored forms
 * differ.
 */
#include "package/PackageDescriptor.h"

#include "foundation/DelimitedList.h"
#include "foundation/Files.h"
#include "foundation/Scramble.h"
#include "foundation/Text.h"
#include "package/LanguageTexts.h"
#include "package/PackageBlocks.h"

PackageDescriptor::PackageDescriptor(const std::string& path) {
  std::unique_ptr<PackageSource> source = OpenPackageFile(path);
  if (source) Load(*source);
}

// A trailer with a wrong magic returns at once, leaving every text empty and the trailer as
// ReadTrailer gave it.
void PackageDescriptor::Load(PackageSource& source) {
  trailer_ = ReadTrailer(source);
  if (!trailer_.MagicOk()) return;
  const int64_t end = PackageEnd(source);
  int64_t p = trailer_.dataStart;
  std::string* blocks[] = {&language_, &settings_, &download_};
  // A headerBlocks value above 2 adds the download block. ReadTrailer has already turned a stored
  // 0 into 2, so a package always has at least the language and settings blocks.
  const int count = trailer_.headerBlocks > 2 ? 3 : 2;
  for (int i = 0; i < count; ++i) {
    if (!ReadHeaderBlock(source, p, end, *blocks[i])) {
      // A damaged header leaves no place where file blocks could start.
      headerDamaged_ = true;
      // Pointing p at the package end makes dataStart below equal the end, so a block walker
      // starting there finds no file blocks.
      p = end;
      break;
    }
  }
  // dataStart is rewritten from the start of the header blocks to the first file block, clamped to
  // 32 bits. For example, a p of 0x100000005 is stored as 0xFFFFFFFF.
  trailer_.dataStart = uint32_t(p > 0xFFFFFFFFll ? 0xFFFFFFFFll : p);
}

double PackageDescriptor::SpaceNeededForCluster(uint32_t clusterSize) const {
  return double(SpaceEntryFor(trailer_, clusterSize));
}

std::string PackageDescriptor::LangString(const std::string& key, const std::string& fallback) const {
  return LangStringOf(language_, key, fallback);
}

// The fallback "0" is passed as text and as the numeric default, so an absent key and a
// non-numeric value both give 0.
int PackageDescriptor::Charset() const { return int(StrToInt64Def(LangString("Charset", "0"), 0)); }

int PackageDescriptor::FontSize() const { return int(StrToInt64Def(LangString("FontSize", "8"), 8)); }

std::string PackageDescriptor::FontName() const { return LangString("FontName", "Tahoma"); }

std::string PackageDescriptor::SettingsItem(int index) const { return PackageListItem(settings_, index); }

std::string PackageDescriptor::DownloadItem(int index) const { return PackageListItem(download_, index); }

std::string PackageDescriptor::UpdateSite() const { return SettingsItem(0); }

std::string PackageDescriptor::InfoFileName() const {
  return FileNamePart(SettingsItem(1));
}

std::string PackageDescriptor::OriginalFileName() const {
  std::string name = InfoFileName();
  // Everything from the first dot on is cut, so "setup.info.txt" gives "setup.original", and a
  // name without a dot keeps its whole text.
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + ".original";
}

std::string PackageDescriptor::AgentFileName() const { return SettingsItem(2); }

// Settings item 3 is the package token. The Stored form returns the list text unchanged.
std::string PackageDescriptor::PackageToken(TokenForm form) const {
  return form == TokenForm::Decoded ? DecodeToken(SettingsItem(3)) : SettingsItem(3);
}

bool PackageDescriptor::BackgroundSetup() const { return SettingsItem(4) == "1"; }

std::string PackageDescriptor::SigningKeyItem() const { return SettingsItem(5); }

std::string PackageDescriptor::DownloadFolder() const { return DownloadItem(0); }

std::string PackageDescriptor::DownloadFileName() const { return DownloadItem(1); }

bool PackageDescriptor::NoLocalCopy() const { return DownloadItem(2) == "1"; }

std::string PackageDescriptor::DownloadToken(TokenForm form) const {
  return form == TokenForm::Decoded ? DecodeToken(DownloadItem(3)) : DownloadItem(3);
}

std::string PackageDescriptor::DownloadSize() const { return DownloadItem(4); }

std::string PackageDescriptor::DownloadSha256() const { return DownloadItem(5); }

namespace {

// DecodeToken returns some text even on failure, so only its ok flags decide. Two tokens that fail
// to decode do not match each other.
bool SameDecoded(const std::string& a, const std::string& b) {
  bool okA = false, okB = false;
  const std::string da = DecodeToken(a, &okA), db = DecodeToken(b, &okB);
  return okA && okB && da == db;
}

}  // namespace

bool PackageDescriptor::SameDownloadToken(const PackageDescriptor& other) const {
  return SameDecoded(DownloadItem(3), other.DownloadItem(3));
}

// Takes the text between the first two bars, so "x|abc|y" gives "abc" and "||" gives an empty
// token.
std::string InformFileToken(const std::string& content) {
  const size_t first = content.find('|');
  if (first == std::string::npos) return std::string();
  const size_t second = content.find('|', first + 1);
  if (second == std::string::npos) return std::string();
  return content.substr(first + 1, second - first - 1);
}

bool PackageDescriptor::SameToken(const std::string& path, int mode) const {
  std::unique_ptr<PackageSource> source = OpenPackageFile(path);
  return source && SameToken(*source, mode);
}

bool PackageDescriptor::SameToken(PackageSource& source, int mode) const {
  if (mode == 2) {
    // In mode 2 the source is read as a whole package, and only its settings token is compared.
    const PackageDescriptor other(source);
    return SameDecoded(SettingsItem(3), other.SettingsItem(3));
  }
  if (mode == 3) {
    const int64_t size = source.Size();
    std::string content;
    // The size is checked before anything is read, so an inform file of unknown size (negative) or
    // above kMaxInformFileBytes is refused without reading it.
    if (size < 0 || size > kMaxInformFileBytes || !ReadExact(source, 0, size, content)) return false;
    return SameDecoded(InformFileToken(Unscramble(content)), SettingsItem(3));
  }
  return false;
}
