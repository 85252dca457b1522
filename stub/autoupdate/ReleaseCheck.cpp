#include "autoupdate/ReleaseCheck.h"

#include "foundation/Text.h"

#include "package/PackageBlocks.h"

namespace {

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
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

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

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

ReleaseVerdict Fault(ReleaseFault fault, const std::string& detail = "", bool signedRelease = false) {
  ReleaseVerdict v;
  v.fault = fault;
  v.detail = detail;
  v.signedRelease = signedRelease;
  return v;
}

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

std::string CanonicalInfoBytes(const InfoValue& value) {
  std::string bytes = "Brelok release information 1\n";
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

std::string UtcTimeText(int64_t t) {
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const int64_t secs = t - days * 86400;
  // Civil date from days (inverse of DaysFromCivil).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  // A year before 0 keeps its sign in front of the padded digits.
  const std::string year = y < 0 ? "-" + IntToZeroPadded(-y, 3) : IntToZeroPadded(y, 4);
  return year + "-" + IntToZeroPadded(m, 2) + "-" + IntToZeroPadded(d, 2) + "T" + IntToZeroPadded(secs / 3600, 2) +
         ":" + IntToZeroPadded(secs / 60 % 60, 2) + ":" + IntToZeroPadded(secs % 60, 2) + "Z";
}

bool ParseUtcTime(const std::string& text, int64_t& unixSeconds) {
  // Exactly YYYY-MM-DDTHH:MM:SSZ.
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  }
  auto num = [&](size_t at, size_t n) {
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int64_t y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 59) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  unixSeconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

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
  }
  return "unknown fault";
}

std::string ReleaseVerdict::Reason() const {
  std::string text = ReleaseFaultText(fault);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

bool IsPlainFileName(const std::string& name) {
  // A name a package may give a file (no device names either), in one part.
  std::string normalized, reason;
  if (!CheckEntryName(name, normalized, reason) || normalized != name || name.find('\\') != std::string::npos) {
    return false;
  }
  // Windows drops trailing dots and spaces: "a.exe." would open "a.exe".
  return name.back() != '.' && name.back() != ' ';
}

namespace {

bool NamesLocalFileSafely(const std::string& name, const ReleaseContext& context) {
  if (name.empty()) return true;  // nothing to fetch
  if (!IsPlainFileName(name) || EndsWithText(name, ".original")) return false;
  for (const std::string& own : context.ownFiles)
    if (SameText(name, own)) return false;
  return true;
}

}  // namespace

ReleaseVerdict CheckInformation(const InfoValue& value, const ReleaseContext& context, SignatureVerifier& verifier) {
  const std::string updateName = value("NewSetup", "NameOfUpdateFile");
  if (!NamesLocalFileSafely(updateName, context)) return Fault(ReleaseFault::UpdateNameNotPlain, updateName);
  const std::string informName = value("AutoInform", "NameOfInformFile");
  if (!NamesLocalFileSafely(informName, context)) return Fault(ReleaseFault::InformNameNotPlain, informName);
  const std::string address = value("AutoInform", "DownloadURL_INFORM");
  if (!address.empty() && !StartsWithText(address, "http://") && !StartsWithText(address, "https://"))
    return Fault(ReleaseFault::InformAddressNotWeb, address);

  switch (context.pinned.state) {
    case PinnedKey::State::None: return ReleaseVerdict{};
    case PinnedKey::State::Malformed: return Fault(ReleaseFault::PinnedKeyMalformed);
    case PinnedKey::State::Key: break;
  }
  const std::string signatureText = value(kSignatureSection, kSignatureKey);
  if (signatureText.empty()) return Fault(ReleaseFault::SignatureMissing);
  SignatureBytes signature;
  if (!ParseHex(signatureText, signature)) return Fault(ReleaseFault::SignatureMalformed);
  if (!verifier.Verify(context.pinned.key, CanonicalInfoBytes(value), signature))
    return Fault(ReleaseFault::SignatureMismatch);
  // From here on the values are the publisher's own.
  const std::string validUntil = value("NewSetup", kValidUntilKey);
  int64_t until = 0;
  if (!ParseUtcTime(validUntil, until)) return Fault(ReleaseFault::ValidUntilMissing, validUntil, true);
  if (context.nowUtc > until) return Fault(ReleaseFault::Expired, validUntil, true);
  const bool inform = value("General", "AutoInform") == "1";
  const std::string digest = inform ? value("AutoInform", kInformSha256Key) : value("NewSetup", kUpdateSha256Key);
  Sha256Digest parsed;
  if (!(inform ? informName : updateName).empty() && !ParseHex(digest, parsed))
    return Fault(ReleaseFault::DigestMissing, "", true);
  ReleaseVerdict ok;
  ok.signedRelease = true;
  return ok;
}

ReleaseVerdict CheckDownloadedFile(const std::string& announcedSize, const std::string& announcedSha256, int64_t size,
                                   const Sha256Digest& digest) {
  if (announcedSha256.empty()) return ReleaseVerdict{};
  Sha256Digest expected;
  if (!ParseHex(announcedSha256, expected)) return Fault(ReleaseFault::DigestMissing, announcedSha256);
  int64_t expectedSize = 0;
  if (!ParseDecimal(announcedSize, expectedSize) || expectedSize != size)
    return Fault(ReleaseFault::SizeMismatch, announcedSize + " announced, " + std::to_string(size) + " received");
  if (expected != digest) return Fault(ReleaseFault::DigestMismatch, HexOf(digest));
  return ReleaseVerdict{};
}

ReleaseVerdict CheckUpdateKeepsPin(const PinnedKey& agent, const std::string& updateKeyItem) {
  if (agent.state == PinnedKey::State::None || PinnedKeyFromItem(updateKeyItem).state == PinnedKey::State::Key)
    return ReleaseVerdict{};
  return Fault(ReleaseFault::UpdatePinsNoKey, updateKeyItem);
}

ReleaseVerdict CheckRunningProcess(const std::string& path, const std::string& installationFolder) {
  std::string folder = installationFolder;
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  const bool absolute = folder.size() >= 4 && folder[1] == ':' && folder[2] == '\\';
  const bool unc = folder.size() >= 3 && folder[0] == '\\' && folder[1] == '\\';
  if (!(absolute || unc) || !StartsWithText(path, folder) || path.size() == folder.size())
    return Fault(ReleaseFault::RunningProcessOutside, path);
  const std::string rest = path.substr(folder.size());
  // No part may climb out again.
  size_t start = 0;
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
