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

Result<void> SignInfoSections(InfoSections& sections, const SigningKey& key) {
  for (size_t i = 0; i < sections.size();)
    if (SameText(sections[i].name, kSignatureSection)) sections.erase(sections.begin() + long(i));
    else ++i;
  const SignatureBytes signature = TRY(key.Sign(CanonicalInfoBytes(InfoValueOf(sections))));
  sections.push_back({kSignatureSection, {{kSignedFormKey, IntToStr(kSignedForm)}, {kSignatureKey, HexOf(signature)}}});
  // The patches on offer carry a signature of their own, which agents that
  // know none pass by (autoupdate/DeltaList).
  if (OffersDeltas(InfoValueOf(sections))) {
    const SignatureBytes deltaSignature = TRY(key.Sign(CanonicalDeltaBytes(InfoValueOf(sections))));
    sections.back().keys.push_back({kDeltaSignatureKey, HexOf(deltaSignature)});
  }
  return {};
}

Result<ProductIdentity> ProductOfPackage(const std::string& packagePath) {
  const PackageDescriptor package(packagePath);
  if (!package.Trailer().MagicOk()) return Fail(packagePath + " is not a package");
  ProductIdentity product;
  Sha256Digest token;
  product.infoFile = BaseName(package.InfoFileName());
  product.updateSite = package.UpdateSite();
  if (product.infoFile.empty() || product.updateSite.empty() || !Sha256Of(package.PackageToken(TokenForm::Decoded), token))
    return Fail(packagePath + " names no information file, update site or token");
  product.tokenSha256 = HexOf(token);
  return product;
}

namespace {

Result<InfoSections> ReadSections(const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, text, 1 << 20)) return Fail("cannot read " + path);
  return ParseIniText(text);
}

// Whether key signed sections in the current form, and why not.
Result<void> SignedBy(const InfoSections& sections, const PublicKey& key) {
  const InfoValue value = InfoValueOf(sections);
  SignatureBytes signature;
  if (!ParseHex(value(kSignatureSection, kSignatureKey), signature)) return Fail("it is not signed");
  const std::string form = value(kSignatureSection, kSignedFormKey);
  if (form != IntToStr(kSignedForm))
    return Fail("it is signed in an older form (" + (form.empty() ? std::string("1") : form) +
                "), which agents of this form cannot read");
  PackVerifier verifier;
  if (!verifier.Verify(key, CanonicalInfoBytes(value), signature))
    return Fail("it is signed by another key (or was changed after signing)");
  return {};
}

// Whether the setup the live file offers (next to it, with the announced
// SHA-256) pins key: after a rotation, the agents it installed trust that key.
bool LiveReleasePins(const std::string& infoPath, const InfoSections& sections, const PublicKey& key) {
  const InfoValue value = InfoValueOf(sections);
  const std::string name = value("NewSetup", "NameOfUpdateFile");
  Sha256Digest announced;
  if (!IsPlainFileName(name) || !ParseHex(value("NewSetup", kUpdateSha256Key), announced)) return false;
  const std::string setup = infoPath.substr(0, infoPath.size() - BaseName(infoPath).size()) + name;
  const Result<Sha256Digest> actual = Sha256OfFile(setup);
  return actual && actual.Value() == announced && PackageDescriptor(setup).SigningKeyItem() == HexOf(key);
}

}  // namespace

Result<void> CheckReplaceable(const std::string& infoPath, const PublicKey& signer) {
  if (!StatPath(infoPath).exists) return {};
  const InfoSections sections = TRY(ReadSections(infoPath));
  if (InfoValueOf(sections)(kSignatureSection, kSignatureKey).empty()) return {};
  // Agents that read an older form cannot read this one, whatever they pin.
  const bool currentForm = InfoValueOf(sections)(kSignatureSection, kSignedFormKey) == IntToStr(kSignedForm);
  const Result<void> signedBySigner = SignedBy(sections, signer);
  if (signedBySigner || (currentForm && LiveReleasePins(infoPath, sections, signer))) return {};
  return Fail("the live " + infoPath + " is not replaced: " + signedBySigner.Detail() +
              "; the agents that verified it pin another key and would refuse this release. Sign with the key "
              "they pin (a rotation: --sign-key OLD --pin-key NEW), or --force");
}

Result<std::string> Resign(const RolloutChange& change) {
  InfoSections sections = TRY(ReadSections(change.infoFile));
  const Result<void> signedByKey = SignedBy(sections, change.key->Public());
  if (!signedByKey) return Fail(change.infoFile + " is not re-signed: " + signedByKey.Detail());
  const Result<ReleaseTerms, ReleaseFault> before = ReadReleaseTerms(InfoValueOf(sections));
  if (!before) return Fail(change.infoFile + ": " + ReleaseFaultText(before.Fault()) + ": " + before.Detail());
  if (change.percent) SetInfoValue(sections, kReleaseSection, kRolloutPercentKey, IntToStr(*change.percent));
  if (change.halted) SetInfoValue(sections, kReleaseSection, kHaltedKey, *change.halted ? "1" : "0");
  // Agents refuse a file older than one they verified: never go back.
  const int64_t issued = std::max(change.nowUtc, before.Value().issuedUtc);
  SetInfoValue(sections, kReleaseSection, kIssuedAtKey, UtcTimeText(issued));
  const int64_t until = issued + int64_t(change.validDays) * 86400;
  SetInfoValue(sections, "NewSetup", kValidUntilKey, UtcTimeText(until));
  TRY(SignInfoSections(sections, *change.key));
  if (!WriteWholeFile(change.infoFile, InfoText(sections))) return Fail("cannot write " + change.infoFile);
  const ReleaseTerms after = ReadReleaseTerms(InfoValueOf(sections)).TakeValue();
  return change.infoFile + ": version " + InfoValueOf(sections)("NewSetup", "VersionNew") + ", channel " +
         after.channel + ", " + (after.halted ? "halted" : "rollout " + IntToStr(after.rolloutPercent) + "%") +
         ", issued " + UtcTimeText(issued) + ", valid until " + UtcTimeText(until);
}

}  // namespace pack
