#include "FsUtil.h"
#include "InfoFile.h"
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

struct Section : InfoSection {
  Section(const std::string& name, KeyValues keys) : InfoSection{name, std::move(keys)} {}
  void Set(const std::string& key, const std::string& value) { SetKeyValue(keys, key, value); }
};

bool HasProduct(const ProductIdentity& p) {
  return !p.infoFile.empty() && !p.updateSite.empty() && !p.tokenSha256.empty();
}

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
  if (signing && !HasProduct(o.product)) {
    error = "a signed information file names its product: give --update-package or --product-from PACKAGE";
    return false;
  }
  if (!IsChannelName(o.channel)) {
    error = "--channel: 1 to 32 of a-z, 0-9, - and _";
    return false;
  }
  Section newSetup{"NewSetup", o.newSetup}, general{"General", {}}, autoInform{"AutoInform", {}};
  // A release without a stamp of its own is never offered twice nor missed:
  // every version has its own.
  if (!HasKey(newSetup.keys, "Stamp"))
    for (const auto& kv : o.newSetup)
      if (kv.first == "VersionNew") newSetup.Set("Stamp", kv.second);
  Section release{kReleaseSection, {}};
  if (HasProduct(o.product)) {
    release.Set(kProductKey, o.product.infoFile);
    release.Set(kUpdateSiteKey, o.product.updateSite);
    release.Set(kTokenSha256Key, o.product.tokenSha256);
  }
  release.Set(kChannelKey, o.channel);
  release.Set(kRolloutPercentKey, IntToStr(o.rolloutPercent));
  release.Set(kHaltedKey, o.halted ? "1" : "0");
  release.Set(kMinimumVersionKey, IntToStr(o.minimumVersion));
  release.Set(kIssuedAtKey, UtcTimeText(o.issuedUtc));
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
  InfoSections sections = {newSetup, general};
  if (inform) sections.push_back(autoInform);
  sections.push_back(release);
  for (const InfoSection& s : sections)
    for (const auto& kv : s.keys)
      if (!LineSafe(kv.first, kv.second, signing, error)) return false;
  if (signing && !SignInfoSections(sections, *o.signingKey, error)) return false;
  if (!WriteWholeFile(o.infoFile, InfoText(sections))) {
    error = "cannot write " + o.infoFile;
    return false;
  }
  return true;
}

}  // namespace pack
