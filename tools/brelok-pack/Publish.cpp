/*
 * Builds the release information file as the sections NewSetup, General, an optional AutoInform
 * and the release section, writing the inform file first when one is given. With a signing key it
 * adds the package and inform SHA-256 values and ValidUntil. Before signing, it checks that every
 * value reads back as written. SetKeyValue and HasKey keep each section's keys in insertion order.
 */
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

// Set goes through SetKeyValue, so a key set twice keeps its first place and its last value.
struct Section : InfoSection {
  Section(const std::string& name, KeyValues keys) : InfoSection{name, std::move(keys)} {}
  void Set(const std::string& key, const std::string& value) { SetKeyValue(keys, key, value); }
};

// All three fields must be non-empty; signing requires a complete product, and an incomplete one
// is left out of the release section.
bool HasProduct(const ProductIdentity& p) {
  return !p.infoFile.empty() && !p.updateSite.empty() && !p.tokenSha256.empty();
}

// Every key becomes one text line, so CR, LF and NUL are refused in any value. Blank ends and
// matching quotes are refused only when signing, e.g. the value "x" with its quotes, which the
// reader would read back as x.
Result<void> LineSafe(const std::string& key, const std::string& value, bool signing) {
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return Fail(key + ": a value may not contain line breaks");
  // The profile reader drops surrounding blanks and quotes: a signed value
  // must read back as written.
  const bool blankEnds = !value.empty() && (value.front() <= ' ' || value.back() <= ' ');
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (signing && (blankEnds || quoted))
    return Fail(key + ": a signed value may not begin or end with blanks or be quoted");
  return {};
}

}  // namespace

Result<void> Publish(const PublishOptions& o) {
  if (o.infoFile.empty())
    return Fail("no information file given (--info-file)");
  const bool signing = o.signingKey != nullptr;
  if (signing && !HasProduct(o.product))
    return Fail("a signed information file names its product: give --update-package or --product-from PACKAGE");
  if (!IsChannelName(o.channel))
    return Fail("--channel: 1 to 32 of a-z, 0-9, - and _");
  // NewSetup starts from the caller's keys in their order; General and AutoInform start empty.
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
      newSetup.Set(kUpdateSha256Key, HexOf(TRY(Sha256OfFile(o.updatePackage))));
    }
    // Seconds are added to nowUtc, and the int64_t cast keeps the multiplication out of int range:
    // validDays 7 adds 604800.
    newSetup.Set(kValidUntilKey, UtcTimeText(o.nowUtc + int64_t(o.validDays) * 86400));
  }
  const bool inform = !o.informFile.empty();
  general.Set("AutoInform", inform ? "1" : "0");
  if (inform) {
    // The inform content is '|'-delimited, so these three fields may not hold it; the message
    // comes last and may.
    for (const std::string* field : {&o.informTokenStored, &o.informField2, &o.informField3}) {
      if (field->find('|') != std::string::npos)
        return Fail("the token and the fields 2 and 3 of an inform file may not contain \"|\"");
    }
    if (o.informTokenStored.empty())
      return Fail("an inform file needs the package token (--token or --token-from)");
    // Layout "|token|field2|field3|message". Scrambling happens before the write, so the size and
    // SHA-256 below describe the bytes on disk.
    std::string content = "|" + o.informTokenStored + "|" + o.informField2 + "|" + o.informField3 + "|" + o.informMessage;
    if (o.scrambleInform) content = ScrambleWithRandomKey(content);
    if (!WriteWholeFile(o.informFile, content))
      return Fail("cannot write " + o.informFile);
    autoInform.Set("DownloadURL_INFORM", o.informUrl);
    autoInform.Set("NameOfInformFile", BaseName(o.informFile));
    autoInform.Set("SizeOfInformFile", IntToStr(int64_t(content.size())));
    if (signing) {
      Sha256Digest digest;
      if (!Sha256Of(content, digest))
        return Fail("cannot hash the inform file");
      autoInform.Set(kInformSha256Key, HexOf(digest));
    }
    autoInform.Set("AutoInformW", IntToStr(o.informWidth));
    autoInform.Set("AutoInformH", IntToStr(o.informHeight));
  }
  // Section order is NewSetup, General, AutoInform only with an inform file, then the release
  // section last. LineSafe runs over all of them before signing and writing, so a rejected value
  // leaves the information file unwritten even though the inform file already exists.
  InfoSections sections = {newSetup, general};
  if (inform) sections.push_back(autoInform);
  sections.push_back(release);
  for (const InfoSection& s : sections)
    for (const auto& kv : s.keys)
      TRY(LineSafe(kv.first, kv.second, signing));
  // The signature covers the final sections, so nothing may be set after this point.
  if (signing) TRY(SignInfoSections(sections, *o.signingKey));
  if (!WriteWholeFile(o.infoFile, InfoText(sections)))
    return Fail("cannot write " + o.infoFile);
  return {};
}

}  // namespace pack
