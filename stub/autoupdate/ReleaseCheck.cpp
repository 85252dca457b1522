/*
 * Checks an information file and the files it brings before the agent acts on them.
 * CheckInformation first refuses local file names and an inform address that could land outside
 * their place. Then, only when a signing key is pinned, it verifies the signature over
 * CanonicalInfoBytes, reads the [Release] terms with ReadReleaseTerms and matches product,
 * channel, issue time, expiry and digest against the ReleaseContext. CheckDownloadedFile,
 * CheckUpdateKeepsPin and CheckRunningProcess judge the downloaded file, the update's pinned key
 * and its RunningProcess path, each returning a ReleaseVerdict that Reason puts into words.
 */
#include "autoupdate/ReleaseCheck.h"


#include "foundation/Calendar.h"
#include "foundation/Text.h"

#include "package/PackageBlocks.h"

namespace {

// One section and key of the information file, in the order CanonicalInfoBytes writes them.
struct InfoKey {
  const char* section;
  const char* key;
};
// Every key of the information file the agent reads, and the keys a signing
// publisher adds. The order is part of the signed form: append only.
const InfoKey kSignedKeys[] = {
    {"NewSetup", "DownloadURL_UPDATE"},
    {"NewSetup", "NameOfUpdateFile"},
    {"NewSetup", "SizeOfUpdateFile"},
    {"NewSetup", kUpdateSha256Key},
    {"NewSetup", "VersionNew"},
    {"NewSetup", "Stamp"},
    {"NewSetup", "ValidVersions"},
    {"NewSetup", "ProgramName"},
    {"NewSetup", "RequestConfirmationBeforeDownload"},
    {"NewSetup", "RequestConfirmationBeforeDownloadForce"},
    {"NewSetup", "RequestConfirmationBeforeInstall"},
    {"NewSetup", "RequestConfirmationBeforeInstallForce"},
    {"NewSetup", "BackgroundUpdate"},
    {"NewSetup", "ShutDownMethod"},
    {"NewSetup", "RunningProcess"},
    {"NewSetup", "RestartProcess"},
    {"NewSetup", "InformFinish"},
    {"NewSetup", "RemoveStartUpShortcut"},
    {"NewSetup", "RemoveCheckForNewUpdateShortcut"},
    {"NewSetup", kValidUntilKey},
    {"General", "AutoInform"},
    {"AutoInform", "DownloadURL_INFORM"},
    {"AutoInform", "NameOfInformFile"},
    {"AutoInform", "SizeOfInformFile"},
    {"AutoInform", kInformSha256Key},
    {"AutoInform", "AutoInformW"},
    {"AutoInform", "AutoInformH"},
    {kReleaseSection, kProductKey},
    {kReleaseSection, kUpdateSiteKey},
    {kReleaseSection, kTokenSha256Key},
    {kReleaseSection, kChannelKey},
    {kReleaseSection, kRolloutPercentKey},
    {kReleaseSection, kHaltedKey},
    {kReleaseSection, kMinimumVersionKey},
    {kReleaseSection, kIssuedAtKey},
};

// ASCII-only case folding, the same on every locale, used by every text comparison here.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Case-insensitive equality: "Update.INI" equals "update.ini", while texts of different lengths
// never do.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWithText(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool EndsWithText(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

// A verdict carrying a fault; Reason appends the detail when it is not empty.
ReleaseVerdict Fault(ReleaseFault fault, const std::string& detail = "") {
  ReleaseVerdict v;
  v.fault = fault;
  v.detail = detail;
  return v;
}

// A fault of a release that carries a signature (told apart in the texts).
ReleaseVerdict SignedFault(ReleaseFault fault, const std::string& detail) {
  ReleaseVerdict v = Fault(fault, detail);
  v.signedRelease = true;
  return v;
}

// At most 18 digits, so the value stays below 10^18 and cannot overflow int64; a sign, spaces or
// empty text are refused.
bool ParseDecimal(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

// Each key becomes a line "section.key=value" after a header naming kSignedForm, so a changed
// value, key order or form number changes the bytes the signature covers; the signature's own
// section is not in the list, so it does not sign itself.
std::string CanonicalInfoBytes(const InfoValue& value) {
  std::string bytes = "Brelok release information " + IntToStr(kSignedForm) + "\n";
  for (const InfoKey& k : kSignedKeys) {
    bytes += k.section;
    bytes += '.';
    bytes += k.key;
    bytes += '=';
    bytes += value(k.section, k.key);
    bytes += '\n';
  }
  return bytes;
}

// Only a value that reads as the number 1 marks an inform release; StrToInt64Def's fallback of 0
// covers empty or non-numeric text.
bool IsInformRelease(const std::string& autoInform) { return StrToInt64Def(autoInform, 0) == 1; }

// An empty item returns the key as constructed; any other text becomes Key when ParseHex fills the
// key, and Malformed otherwise.
PinnedKey PinnedKeyFromItem(const std::string& item) {
  PinnedKey pinned;
  if (item.empty()) return pinned;
  pinned.state = ParseHex(item, pinned.key) ? PinnedKey::State::Key : PinnedKey::State::Malformed;
  return pinned;
}

const char* ReleaseFaultText(ReleaseFault fault) {
  switch (fault) {
    case ReleaseFault::None: return "release accepted";
    case ReleaseFault::PinnedKeyMalformed: return "the pinned signing key is damaged";
    case ReleaseFault::SignatureMissing: return "the information file is not signed";
    case ReleaseFault::SignatureMalformed: return "the signature of the information file is malformed";
    case ReleaseFault::SignatureMismatch: return "the signature of the information file does not verify";
    case ReleaseFault::ValidUntilMissing: return "the information file has no ValidUntil";
    case ReleaseFault::Expired: return "the information file has expired";
    case ReleaseFault::DigestMissing: return "the information file announces no SHA-256";
    case ReleaseFault::UpdateNameNotPlain: return "NameOfUpdateFile is not a plain name of a new file";
    case ReleaseFault::InformNameNotPlain: return "NameOfInformFile is not a plain name of a new file";
    case ReleaseFault::InformAddressNotWeb: return "the inform address is not http:// or https://";
    case ReleaseFault::SizeMismatch: return "the downloaded file's size differs from the announced size";
    case ReleaseFault::DigestMismatch: return "the downloaded file's SHA-256 differs from the announced one";
    case ReleaseFault::RunningProcessOutside: return "RunningProcess is not inside the installation folder";
    case ReleaseFault::DownloadTargetExists: return "a file of the update's name is already in the program folder";
    case ReleaseFault::NotHashed: return "the downloaded file could not be hashed";
    case ReleaseFault::UpdatePinsNoKey: return "the update package pins no signing key";
    case ReleaseFault::SignedFormOld: return "the information file is signed in an older form";
    case ReleaseFault::OtherProduct: return "the information file is signed for another product";
    case ReleaseFault::OtherChannel: return "the information file is signed for another channel";
    case ReleaseFault::ReleaseTermsMalformed: return "the [Release] values of the information file are malformed";
    case ReleaseFault::Replayed: return "the information file is older than the one verified before";
  }
  return "unknown fault";
}

// Example: SizeMismatch with the detail "100 announced, 98 received" reads "the downloaded file's
// size differs from the announced size: 100 announced, 98 received".
std::string ReleaseVerdict::Reason() const {
  std::string text = ReleaseFaultText(fault);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

bool IsPlainFileName(const std::string& name) {
  // A name a package may give a file (no device names either), in one part.
  std::string normalized, reason;
  // The name must pass CheckEntryName, be left unchanged by its normalization and hold no
  // backslash, so it names one file in one folder.
  if (!CheckEntryName(name, normalized, reason) || normalized != name || name.find('\\') != std::string::npos) {
    return false;
  }
  // Windows drops trailing dots and spaces: "a.exe." would open "a.exe".
  return name.back() != '.' && name.back() != ' ';
}

namespace {

// Trailing slashes are dropped before an exact comparison, so a site with and without a final "/"
// is the same; case still counts.
bool SameSite(std::string a, std::string b) {
  while (!a.empty() && a.back() == '/') a.pop_back();
  while (!b.empty() && b.back() == '/') b.pop_back();
  return a == b;
}

// a must carry an information file name and a 64-character token digest; names and digests compare
// without case, and sites compare as SameSite does.
bool SameProduct(const ProductIdentity& a, const ProductIdentity& b) {
  return !a.infoFile.empty() && SameText(a.infoFile, b.infoFile) && SameSite(a.updateSite, b.updateSite) &&
         a.tokenSha256.size() == 64 && SameText(a.tokenSha256, b.tokenSha256);
}

// An empty name passes, as nothing is fetched; any other name must be plain, must not end in
// ".original" in any case, and must be none of the agent's own files.
bool NamesLocalFileSafely(const std::string& name, const ReleaseContext& context) {
  if (name.empty()) return true;  // nothing to fetch
  if (!IsPlainFileName(name) || EndsWithText(name, ".original")) return false;
  for (const std::string& own : context.ownFiles)
    if (SameText(name, own)) return false;
  return true;
}

}  // namespace

// One to 32 characters of lower-case ASCII letters, digits, '-' and '_'; upper case is refused.
bool IsChannelName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

// The channel goes before the last extension: "update.ini" on "beta" gives "update.beta.ini",
// "update" gives "update.beta", and ".ini", whose only dot comes first, gives ".ini.beta". The
// default channel keeps the name.
std::string ChannelInfoName(const std::string& infoName, const std::string& channel) {
  if (channel == kDefaultChannel) return infoName;
  const size_t dot = infoName.rfind('.');
  if (dot == std::string::npos || dot == 0) return infoName + "." + channel;
  return infoName.substr(0, dot) + "." + channel + infoName.substr(dot);
}

// The name and address checks run before any signature check, so they hold for unsigned releases
// too.
ReleaseVerdict CheckInformation(const InfoValue& value, const ReleaseContext& context, SignatureVerifier& verifier) {
  const std::string updateName = value("NewSetup", "NameOfUpdateFile");
  if (!NamesLocalFileSafely(updateName, context)) return Fault(ReleaseFault::UpdateNameNotPlain, updateName);
  const std::string informName = value("AutoInform", "NameOfInformFile");
  if (!NamesLocalFileSafely(informName, context)) return Fault(ReleaseFault::InformNameNotPlain, informName);
  const std::string address = value("AutoInform", "DownloadURL_INFORM");
  if (!address.empty() && !StartsWithText(address, "http://") && !StartsWithText(address, "https://"))
    return Fault(ReleaseFault::InformAddressNotWeb, address);

  // With no key pinned the file is accepted unsigned, and the verdict leaves signedRelease false.
  switch (context.pinned.state) {
    case PinnedKey::State::None: return ReleaseVerdict{};
    case PinnedKey::State::Malformed: return Fault(ReleaseFault::PinnedKeyMalformed);
    case PinnedKey::State::Key: break;
  }
  const std::string signatureText = value(kSignatureSection, kSignatureKey);
  if (signatureText.empty()) return Fault(ReleaseFault::SignatureMissing);
  SignatureBytes signature;
  if (!ParseHex(signatureText, signature)) return Fault(ReleaseFault::SignatureMalformed);
  const std::string form = value(kSignatureSection, kSignedFormKey);
  // The form is checked before the signature; a file with no form text is reported as form 1.
  if (form != IntToStr(kSignedForm)) return Fault(ReleaseFault::SignedFormOld, form.empty() ? "1" : form);
  if (!verifier.Verify(context.pinned.key, CanonicalInfoBytes(value), signature))
    return Fault(ReleaseFault::SignatureMismatch);
  // From here on the values are the publisher's own.
  Result<ReleaseTerms, ReleaseFault> terms = ReadReleaseTerms(value);
  // Faults found after the signature verified are marked signed, as the values now come from the
  // publisher.
  if (!terms) return SignedFault(terms.Fault(), terms.Detail());
  if (!SameProduct(terms.Value().product, context.product))
    return SignedFault(ReleaseFault::OtherProduct,
                       terms.Value().product.infoFile + " at " + terms.Value().product.updateSite);
  if (terms.Value().channel != context.channel) return SignedFault(ReleaseFault::OtherChannel, terms.Value().channel);
  // Only a strictly older IssuedAt is a replay; the same file read again passes.
  if (terms.Value().issuedUtc < context.keptIssuedUtc)
    return SignedFault(ReleaseFault::Replayed, value(kReleaseSection, kIssuedAtKey));
  const std::string validUntil = value("NewSetup", kValidUntilKey);
  int64_t until = 0;
  if (!ParseUtcTime(validUntil, until)) return SignedFault(ReleaseFault::ValidUntilMissing, validUntil);
  // Expiry is strict as well: at the very second of ValidUntil the file is still valid.
  if (context.nowUtc > until) return SignedFault(ReleaseFault::Expired, validUntil);
  const bool inform = IsInformRelease(value("General", "AutoInform"));
  const std::string digest = inform ? value("AutoInform", kInformSha256Key) : value("NewSetup", kUpdateSha256Key);
  Sha256Digest parsed;
  // A digest is demanded only for the file this release fetches, the inform file or the update,
  // and only when that file has a name.
  if (!(inform ? informName : updateName).empty() && !ParseHex(digest, parsed))
    return SignedFault(ReleaseFault::DigestMissing, "");
  ReleaseVerdict ok;
  ok.signedRelease = true;
  return ok;
}

ReleaseVerdict CheckDownloadedFile(const std::string& announcedSize, const std::string& announcedSha256, int64_t size,
                                   const Sha256Digest& digest) {
  // With no digest announced, the file is accepted without any check, its size included.
  if (announcedSha256.empty()) return ReleaseVerdict{};
  Sha256Digest expected;
  if (!ParseHex(announcedSha256, expected)) return Fault(ReleaseFault::DigestMissing, announcedSha256);
  int64_t expectedSize = 0;
  // The size is compared only once the digest text parses; a size with a sign, spaces or more than
  // 18 digits counts as a mismatch.
  if (!ParseDecimal(announcedSize, expectedSize) || expectedSize != size)
    return Fault(ReleaseFault::SizeMismatch, announcedSize + " announced, " + IntToStr(size) + " received");
  // The detail carries the hex of the digest that was computed, not of the announced one.
  if (expected != digest) return Fault(ReleaseFault::DigestMismatch, HexOf(digest));
  return ReleaseVerdict{};
}

ReleaseVerdict CheckUpdateKeepsPin(const PinnedKey& agent, const std::string& updateKeyItem) {
  // An agent with no pin accepts any update; a pinning agent needs the update's item to parse as a
  // key, so an empty or malformed item fails.
  if (agent.state == PinnedKey::State::None || PinnedKeyFromItem(updateKeyItem).state == PinnedKey::State::Key)
    return ReleaseVerdict{};
  return Fault(ReleaseFault::UpdatePinsNoKey, updateKeyItem);
}

ReleaseVerdict CheckRunningProcess(const std::string& path, const std::string& installationFolder) {
  std::string folder = installationFolder;
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  // Only a drive path such as "C:\App\" or a UNC path counts; a relative folder refuses every
  // path, and the path must be longer than the folder.
  const bool absolute = folder.size() >= 4 && folder[1] == ':' && folder[2] == '\\';
  const bool unc = folder.size() >= 3 && folder[0] == '\\' && folder[1] == '\\';
  if (!(absolute || unc) || !StartsWithText(path, folder) || path.size() == folder.size())
    return Fault(ReleaseFault::RunningProcessOutside, path);
  // Example: folder "C:\App" and path "C:\App\bin\run.exe" leave "bin\run.exe", whose parts "bin"
  // and "run.exe" pass; "C:\App\..\run.exe" fails on "..".
  const std::string rest = path.substr(folder.size());
  // No part may climb out again.
  size_t start = 0;
  // Both separators split parts; an empty part from a doubled or trailing separator is refused, as
  // are ".", ".." and any part holding ':'.
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos)
      return Fault(ReleaseFault::RunningProcessOutside, path);
    start = end + 1;
  }
  return ReleaseVerdict{};
}

namespace {

// At most 10 digits, so the value cannot overflow int64 before it is compared with most.
bool ParseBoundedDecimal(const std::string& text, int64_t most, int64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= most;
}

}  // namespace

Result<ReleaseTerms, ReleaseFault> ReadReleaseTerms(const InfoValue& value) {
  auto text = [&value](const char* key) { return value(kReleaseSection, key); };
  ReleaseTerms terms;
  // The product values are taken as they stand; CheckInformation's SameProduct judges them later.
  terms.product = {text(kProductKey), text(kUpdateSiteKey), text(kTokenSha256Key)};
  terms.channel = text(kChannelKey);
  if (!IsChannelName(terms.channel)) return Fail(ReleaseFault::ReleaseTermsMalformed, "Channel=" + terms.channel);
  int64_t percent = 0, minimum = 0;
  if (!ParseBoundedDecimal(text(kRolloutPercentKey), 100, percent))
    return Fail(ReleaseFault::ReleaseTermsMalformed, "RolloutPercent=" + text(kRolloutPercentKey));
  terms.rolloutPercent = int(percent);
  const std::string halted = text(kHaltedKey);
  // Halted must be exactly "0" or "1"; an empty value or "true" is malformed.
  if (halted != "0" && halted != "1") return Fail(ReleaseFault::ReleaseTermsMalformed, "Halted=" + halted);
  terms.halted = halted == "1";
  // MinimumVersion runs from 0 to 2147483647, so it fits an int.
  if (!ParseBoundedDecimal(text(kMinimumVersionKey), 2147483647, minimum))
    return Fail(ReleaseFault::ReleaseTermsMalformed, "MinimumVersion=" + text(kMinimumVersionKey));
  terms.minimumVersion = minimum;
  if (!ParseUtcTime(text(kIssuedAtKey), terms.issuedUtc))
    return Fail(ReleaseFault::ReleaseTermsMalformed, "IssuedAt=" + text(kIssuedAtKey));
  return terms;
}
