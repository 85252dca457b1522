#include "InfoFile.h"

#include <algorithm>

#include "FsUtil.h"
#include "autoupdate/DeltaList.h"
#include "autoupdate/ReleaseCheck.h"
#include "foundation/Calendar.h"
#include "foundation/Text.h"
#include "package/PackageDescriptor.h"

namespace pack {

std::string InfoText(const InfoSections& sections) {
  std::string text;
  for (const InfoSection& s : sections) {
    if (!text.empty()) text += "\r\n";
    text += "[" + s.name + "]\r\n";
    for (const auto& kv : s.keys) text += kv.first + "=" + kv.second + "\r\n";
  }
  return text;
}

InfoValue InfoValueOf(const InfoSections& sections) {
  return [&sections](const std::string& section, const std::string& key) {
    return IniValue(sections, section.c_str(), key.c_str());
  };
}

void SetInfoValue(InfoSections& sections, const std::string& section, const std::string& key,
                  const std::string& value) {
  for (InfoSection& s : sections)
    if (SameText(s.name, section)) {
      SetKeyValue(s.keys, key, value);
      return;
    }
  sections.push_back({section, {{key, value}}});
}

bool SignInfoSections(InfoSections& sections, const SigningKey& key, std::string& error) {
  for (size_t i = 0; i < sections.size();)
    if (SameText(sections[i].name, kSignatureSection)) sections.erase(sections.begin() + long(i));
    else ++i;
  SignatureBytes signature;
  if (!key.Sign(CanonicalInfoBytes(InfoValueOf(sections)), signature, error)) return false;
  sections.push_back({kSignatureSection, {{kSignedFormKey, IntToStr(kSignedForm)}, {kSignatureKey, HexOf(signature)}}});
  // The patches on offer carry a signature of their own, which agents that
  // know none pass by (autoupdate/DeltaList).
  if (OffersDeltas(InfoValueOf(sections))) {
    if (!key.Sign(CanonicalDeltaBytes(InfoValueOf(sections)), signature, error)) return false;
    sections.back().keys.push_back({kDeltaSignatureKey, HexOf(signature)});
  }
  return true;
}

bool ProductOfPackage(const std::string& packagePath, ProductIdentity& product, std::string& error) {
  const PackageDescriptor package(packagePath);
  if (!package.Trailer().MagicOk()) {
    error = packagePath + " is not a package";
    return false;
  }
  Sha256Digest token;
  product.infoFile = BaseName(package.InfoFileName());
  product.updateSite = package.UpdateSite();
  if (product.infoFile.empty() || product.updateSite.empty() || !Sha256Of(package.PackageToken(true), token)) {
    error = packagePath + " names no information file, update site or token";
    return false;
  }
  product.tokenSha256 = HexOf(token);
  return true;
}

namespace {

bool ReadSections(const std::string& path, InfoSections& sections, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text, 1 << 20)) {
    error = "cannot read " + path;
    return false;
  }
  sections = ParseIniText(text);
  return true;
}

// Whether key signed sections in the current form; why not in error.
bool SignedBy(const InfoSections& sections, const PublicKey& key, std::string& error) {
  const InfoValue value = InfoValueOf(sections);
  SignatureBytes signature;
  if (!ParseHex(value(kSignatureSection, kSignatureKey), signature)) {
    error = "it is not signed";
    return false;
  }
  const std::string form = value(kSignatureSection, kSignedFormKey);
  if (form != IntToStr(kSignedForm)) {
    error = "it is signed in an older form (" + (form.empty() ? std::string("1") : form) +
            "), which agents of this form cannot read";
    return false;
  }
  PackVerifier verifier;
  if (!verifier.Verify(key, CanonicalInfoBytes(value), signature)) {
    error = "it is signed by another key (or was changed after signing)";
    return false;
  }
  return true;
}

// Whether the setup the live file offers (next to it, with the announced
// SHA-256) pins key: after a rotation, the agents it installed trust that key.
bool LiveReleasePins(const std::string& infoPath, const InfoSections& sections, const PublicKey& key) {
  const InfoValue value = InfoValueOf(sections);
  const std::string name = value("NewSetup", "NameOfUpdateFile");
  Sha256Digest announced, actual;
  std::string error;
  if (!IsPlainFileName(name) || !ParseHex(value("NewSetup", kUpdateSha256Key), announced)) return false;
  const std::string setup = infoPath.substr(0, infoPath.size() - BaseName(infoPath).size()) + name;
  return Sha256OfFile(setup, actual, error) && actual == announced &&
         PackageDescriptor(setup).SigningKeyItem() == HexOf(key);
}

}  // namespace

bool CheckReplaceable(const std::string& infoPath, const PublicKey& signer, std::string& error) {
  if (!StatPath(infoPath).exists) return true;
  InfoSections sections;
  if (!ReadSections(infoPath, sections, error)) return false;
  if (InfoValueOf(sections)(kSignatureSection, kSignatureKey).empty()) return true;
  std::string why;
  // Agents that read an older form cannot read this one, whatever they pin.
  const bool currentForm = InfoValueOf(sections)(kSignatureSection, kSignedFormKey) == IntToStr(kSignedForm);
  if (SignedBy(sections, signer, why) || (currentForm && LiveReleasePins(infoPath, sections, signer))) return true;
  error = "the live " + infoPath + " is not replaced: " + why +
          "; the agents that verified it pin another key and would refuse this release. Sign with the key they "
          "pin (a rotation: --sign-key OLD --pin-key NEW), or --force";
  return false;
}

bool Resign(const RolloutChange& change, std::string& summary, std::string& error) {
  InfoSections sections;
  if (!ReadSections(change.infoFile, sections, error)) return false;
  std::string why;
  if (!SignedBy(sections, change.key->Public(), why)) {
    error = change.infoFile + " is not re-signed: " + why;
    return false;
  }
  const Result<ReleaseTerms, ReleaseFault> before = ReadReleaseTerms(InfoValueOf(sections));
  if (!before) {
    error = change.infoFile + ": " + ReleaseFaultText(before.Fault()) + ": " + before.Detail();
    return false;
  }
  if (change.percent) SetInfoValue(sections, kReleaseSection, kRolloutPercentKey, IntToStr(*change.percent));
  if (change.halted) SetInfoValue(sections, kReleaseSection, kHaltedKey, *change.halted ? "1" : "0");
  // Agents refuse a file older than one they verified: never go back.
  const int64_t issued = std::max(change.nowUtc, before.Value().issuedUtc);
  SetInfoValue(sections, kReleaseSection, kIssuedAtKey, UtcTimeText(issued));
  const int64_t until = issued + int64_t(change.validDays) * 86400;
  SetInfoValue(sections, "NewSetup", kValidUntilKey, UtcTimeText(until));
  if (!SignInfoSections(sections, *change.key, error)) return false;
  if (!WriteWholeFile(change.infoFile, InfoText(sections))) {
    error = "cannot write " + change.infoFile;
    return false;
  }
  const ReleaseTerms after = ReadReleaseTerms(InfoValueOf(sections)).TakeValue();
  summary = change.infoFile + ": version " + InfoValueOf(sections)("NewSetup", "VersionNew") + ", channel " +
            after.channel + ", " + (after.halted ? "halted" : "rollout " + IntToStr(after.rolloutPercent) + "%") +
            ", issued " + UtcTimeText(issued) + ", valid until " + UtcTimeText(until);
  return true;
}

}  // namespace pack
