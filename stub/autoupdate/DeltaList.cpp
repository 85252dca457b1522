#include "autoupdate/DeltaList.h"

#include "foundation/Text.h"

namespace {

constexpr char kNewSetup[] = "NewSetup";

bool ParseSize(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 15) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

bool ParseDeltaEntry(const std::string& text, DeltaEntry& entry) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t space = text.find(' ', start);
    fields.push_back(text.substr(start, space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return fields.size() == 6 && ParseHex(fields[0], entry.base) && PlainName(fields[1]) &&
         ParseSize(fields[2], entry.patchSize) && ParseHex(fields[3], entry.patchSha256) &&
         ParseSize(fields[4], entry.rebuiltSize) && ParseHex(fields[5], entry.rebuiltSha256) &&
         (entry.patchName = fields[1], true);
}

}  // namespace

std::string DeltaKey(int number) { return "Delta" + IntToStr(number); }

std::string DeltaEntryText(const DeltaEntry& e) {
  return HexOf(e.base) + " " + e.patchName + " " + IntToStr(e.patchSize) + " " + HexOf(e.patchSha256) + " " +
         IntToStr(e.rebuiltSize) + " " + HexOf(e.rebuiltSha256);
}

std::string CanonicalDeltaBytes(const InfoValue& value) {
  std::string bytes = "Brelok release patches 1\n";
  bytes += std::string(kSignatureSection) + "." + kSignatureKey + "=" + value(kSignatureSection, kSignatureKey) + "\n";
  for (int n = 1; n <= kMaxDeltas; ++n)
    bytes += std::string(kNewSetup) + "." + DeltaKey(n) + "=" + value(kNewSetup, DeltaKey(n)) + "\n";
  return bytes;
}

bool OffersDeltas(const InfoValue& value) {
  for (int n = 1; n <= kMaxDeltas; ++n)
    if (!value(kNewSetup, DeltaKey(n)).empty()) return true;
  return false;
}

const char* DeltaFaultText(DeltaFault fault) {
  switch (fault) {
    case DeltaFault::None: return "patch accepted";
    case DeltaFault::Unsigned: return "the release's patches are not signed";
    case DeltaFault::SignatureMismatch: return "the signature of the release's patches does not verify";
    case DeltaFault::Malformed: return "a patch entry of the release is malformed";
    case DeltaFault::NoBaseListed: return "no patch of the release applies to the kept base";
  }
  return "?";
}

Result<std::vector<DeltaEntry>, DeltaFault> ReadDeltaList(const InfoValue& value, const PinnedKey& pinned,
                                                          SignatureVerifier& verifier) {
  std::vector<DeltaEntry> list;
  if (!OffersDeltas(value)) return list;
  SignatureBytes signature;
  if (pinned.state != PinnedKey::State::Key || !ParseHex(value(kSignatureSection, kDeltaSignatureKey), signature))
    return Fail(DeltaFault::Unsigned);
  if (!verifier.Verify(pinned.key, CanonicalDeltaBytes(value), signature)) return Fail(DeltaFault::SignatureMismatch);
  for (int n = 1; n <= kMaxDeltas; ++n) {
    const std::string text = value(kNewSetup, DeltaKey(n));
    if (text.empty()) continue;
    DeltaEntry entry;
    if (!ParseDeltaEntry(text, entry)) return Fail(DeltaFault::Malformed, DeltaKey(n));
    list.push_back(entry);
  }
  return list;
}

Result<DeltaEntry, DeltaFault> DeltaForBase(const std::vector<DeltaEntry>& list, const Sha256Digest& base) {
  for (const DeltaEntry& entry : list)
    if (entry.base == base) return entry;
  return Fail(DeltaFault::NoBaseListed, HexOf(base));
}
