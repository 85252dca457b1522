#include "FsUtil.h"
#include "PackTool.h"
#include "Signing.h"
#include "autoupdate/ReleaseCheck.h"
#include "foundation/Calendar.h"
#include "foundation/Scramble.h"
#include "foundation/Text.h"

namespace pack {

void SetKeyValue(KeyValues& keys, const std::string& key, const std::string& value) {
  for (auto& kv : keys)
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  keys.push_back({key, value});
}

bool HasKey(const KeyValues& keys, const std::string& key) {
  for (const auto& kv : keys)
    if (kv.first == key) return true;
  return false;
}

namespace {

struct Section {
  std::string name;
  KeyValues keys;
  void Set(const std::string& key, const std::string& value) { SetKeyValue(keys, key, value); }
};

bool LineSafe(const std::string& key, const std::string& value, bool signing, std::string& error) {
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    error = key + ": a value may not contain line breaks";
    return false;
  }
  // The profile reader drops surrounding blanks and quotes: a signed value
  // must read back as written.
  const bool blankEnds = !value.empty() && (value.front() <= ' ' || value.back() <= ' ');
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (signing && (blankEnds || quoted)) {
    error = key + ": a signed value may not begin or end with blanks or be quoted";
    return false;
  }
  return true;
}

}  // namespace

bool Publish(const PublishOptions& o, std::string& error) {
  if (o.infoFile.empty()) {
    error = "no information file given (--info-file)";
    return false;
  }
  const bool signing = o.signingKey != nullptr;
  Section newSetup{"NewSetup", o.newSetup}, general{"General", {}}, autoInform{"AutoInform", {}};
  if (signing) {
    if (!o.updatePackage.empty()) {
      Sha256Digest digest;
      if (!Sha256OfFile(o.updatePackage, digest, error)) return false;
      newSetup.Set(kUpdateSha256Key, HexOf(digest));
    }
    newSetup.Set(kValidUntilKey, UtcTimeText(o.nowUtc + int64_t(o.validDays) * 86400));
  }
  const bool inform = !o.informFile.empty();
  general.Set("AutoInform", inform ? "1" : "0");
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
    autoInform.Set("DownloadURL_INFORM", o.informUrl);
    autoInform.Set("NameOfInformFile", BaseName(o.informFile));
    autoInform.Set("SizeOfInformFile", IntToStr(int64_t(content.size())));
    if (signing) {
      Sha256Digest digest;
      if (!Sha256Of(content, digest)) {
        error = "cannot hash the inform file";
        return false;
      }
      autoInform.Set(kInformSha256Key, HexOf(digest));
    }
    autoInform.Set("AutoInformW", IntToStr(o.informWidth));
    autoInform.Set("AutoInformH", IntToStr(o.informHeight));
  }
  std::vector<Section> sections = {newSetup, general};
  if (inform) sections.push_back(autoInform);
  for (const Section& s : sections)
    for (const auto& kv : s.keys)
      if (!LineSafe(kv.first, kv.second, signing, error)) return false;
  if (signing) {
    const InfoValue value = [&sections](const std::string& section, const std::string& key) {
      for (const Section& s : sections)
        if (s.name == section)
          for (const auto& kv : s.keys)
            if (kv.first == key) return kv.second;
      return std::string();
    };
    SignatureBytes signature;
    if (!o.signingKey->Sign(CanonicalInfoBytes(value), signature, error)) return false;
    sections.push_back({kSignatureSection, {{kSignatureKey, HexOf(signature)}}});
  }
  std::string info;
  for (const Section& s : sections) {
    if (!info.empty()) info += "\r\n";
    info += "[" + s.name + "]\r\n";
    for (const auto& kv : s.keys) info += kv.first + "=" + kv.second + "\r\n";
  }
  if (!WriteWholeFile(o.infoFile, info)) {
    error = "cannot write " + o.infoFile;
    return false;
  }
  return true;
}

}  // namespace pack
