#include "FsUtil.h"
#include "PackTool.h"
#include "foundation/Scramble.h"
#include "foundation/Utils.h"

namespace pack {

bool Publish(const PublishOptions& o, std::string& error) {
  if (o.infoFile.empty()) {
    error = "no information file given (--info-file)";
    return false;
  }
  auto lineSafe = [&](const std::string& key, const std::string& value) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      error = key + ": a value may not contain line breaks";
      return false;
    }
    return true;
  };
  std::string info = "[NewSetup]\r\n";
  for (const auto& kv : o.newSetup) {
    if (!lineSafe(kv.first, kv.second)) return false;
    info += kv.first + "=" + kv.second + "\r\n";
  }
  const bool inform = !o.informFile.empty();
  info += "\r\n[General]\r\nAutoInform=" + std::string(inform ? "1" : "0") + "\r\n";
  if (inform) {
    for (const std::string* field : {&o.informTokenStored, &o.informField2, &o.informField3}) {
      if (field->find('|') != std::string::npos) {
        error = "the token and the fields 2 and 3 of an inform file may not contain \"|\"";
        return false;
      }
    }
    if (o.informTokenStored.empty()) {
      error = "an inform file needs the package token (--token or --token-from)";
      return false;
    }
    std::string content = "|" + o.informTokenStored + "|" + o.informField2 + "|" + o.informField3 + "|" + o.informMessage;
    if (o.scrambleInform) content = ScrambleWithRandomKey(content);
    if (!WriteWholeFile(o.informFile, content)) {
      error = "cannot write " + o.informFile;
      return false;
    }
    if (!lineSafe("inform address", o.informUrl)) return false;
    info += "\r\n[AutoInform]\r\nDownloadURL_INFORM=" + o.informUrl + "\r\nNameOfInformFile=" + BaseName(o.informFile) +
            "\r\nSizeOfInformFile=" + IntToStr(int64_t(content.size())) + "\r\nAutoInformW=" + IntToStr(o.informWidth) +
            "\r\nAutoInformH=" + IntToStr(o.informHeight) + "\r\n";
  }
  if (!WriteWholeFile(o.infoFile, info)) {
    error = "cannot write " + o.infoFile;
    return false;
  }
  return true;
}

}  // namespace pack
