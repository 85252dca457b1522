// Any bytes as a package file: the descriptor, the trailer, the checksum and
// the language and token lookups must stay inside the input and terminate.
#include <cstddef>
#include <cstdint>
#include <string>

#include "package/LanguageTexts.h"
#include "package/PackageDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(std::string(reinterpret_cast<const char*>(data), size));
  const PackageTrailer trailer = ReadTrailer(source);
  PackageChecksum(source, trailer.length);
  PackageEnd(source);
  const PackageDescriptor info(source);
  ResetLanguageChoice();
  info.LangString("s8", DefaultLangString("s8"));
  info.Charset();
  info.FontSize();
  info.FontName();
  ChooseLanguageEntry(info.SettingsBlock());
  info.InfoFileName();
  info.OriginalFileName();
  info.PackageToken(TokenForm::Decoded);
  info.DownloadToken(TokenForm::Decoded);
  info.SameDownloadToken(info);
  info.SpaceNeededForCluster(4096);
  // The input read as a stored token and as an inform file's content.
  const std::string text(reinterpret_cast<const char*>(data), size < 4096 ? size : 4096);
  DecodeToken(text);
  InformFileToken(text);
  return 0;
}
