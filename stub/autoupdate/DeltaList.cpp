/*
 * Parses, serializes and verifies the patch list a release keeps in the [NewSetup] keys Delta1 to
 * Delta8. PatchForBase checks the pinned key and the list's signature over CanonicalDeltaBytes
 * before it parses anything. It then tries the non-empty entries in slot order and returns the
 * first whose base digest matches. DeltaEntryText writes the form that ParseDeltaEntry reads back.
 */
#include "autoupdate/DeltaList.h"

#include "foundation/Text.h"

namespace {

constexpr char kNewSetup[] = "NewSetup";

bool ParseSize(const std::string& text, int64_t& value) {
  // At most 15 digits keeps the value below 10^15, so value * 10 cannot overflow; signs, spaces
  // and other characters are rejected.
  if (text.empty() || text.size() > 15) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool PlainName(const std::string& name) {
  // Only letters, digits, ".", "-" and "_" pass, and never a leading dot, so names such as "..",
  // "a\b" or "a/b" are refused.
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

// The next field up to a space (or the end), and the place after it.
std::string Field(const std::string& text, size_t& at) {
  if (at > text.size()) return std::string();
  const size_t space = text.find(' ', at);
  const std::string field = text.substr(at, space - at);
  // With no space left, at becomes size() + 1, which marks that the last field reached the end of
  // the text.
  at = space == std::string::npos ? text.size() + 1 : space + 1;
  return field;
}

bool ParseDeltaEntry(const std::string& text, DeltaEntry& entry) {
  size_t at = 0;
  const bool ok = ParseHex(Field(text, at), entry.base) && PlainName(entry.patchName = Field(text, at)) &&
                  ParseSize(Field(text, at), entry.patchSize) && ParseHex(Field(text, at), entry.patchSha256) &&
                  ParseSize(Field(text, at), entry.rebuiltSize) && ParseHex(Field(text, at), entry.rebuiltSha256);
  // The && chain parses the fields left to right and stops at the first bad one. at equals size()
  // + 1 only when the sixth field ran to the end, so a seventh field or a trailing space fails.
  return ok && at == text.size() + 1;
}

}  // namespace

std::string DeltaKey(int number) { return "Delta" + IntToStr(number); }

std::string DeltaEntryText(const DeltaEntry& e) {
  return HexOf(e.base) + " " + e.patchName + " " + IntToStr(e.patchSize) + " " + HexOf(e.patchSha256) + " " +
         IntToStr(e.rebuiltSize) + " " + HexOf(e.rebuiltSha256);
}

std::string CanonicalDeltaBytes(const InfoValue& value) {
  std::string bytes = "Brelok release patches 1\n";
  // Every Delta slot is written, the empty ones too, so adding, removing or moving an entry
  // changes the signed bytes.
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
    case DeltaFault::Unsigned: return "the release's patches are not signed";
    case DeltaFault::SignatureMismatch: return "the signature of the release's patches does not verify";
    case DeltaFault::Malformed: return "a patch entry of the release is malformed";
    case DeltaFault::NoBaseListed: return "no patch of the release applies to the kept base";
  }
  return "?";
}

Result<DeltaEntry, DeltaFault> PatchForBase(const InfoValue& value, const PinnedKey& pinned, SignatureVerifier& verifier,
                                            const Sha256Digest& base) {
  SignatureBytes signature;
  // Without a pinned key, or with a DeltaSignature that does not read as hex, the list counts as
  // unsigned.
  if (pinned.state != PinnedKey::State::Key || !ParseHex(value(kSignatureSection, kDeltaSignatureKey), signature))
    return Fail(DeltaFault::Unsigned);
  if (!verifier.Verify(pinned.key, CanonicalDeltaBytes(value), signature)) return Fail(DeltaFault::SignatureMismatch);
  for (int n = 1; n <= kMaxDeltas; ++n) {
    const std::string text = value(kNewSetup, DeltaKey(n));
    DeltaEntry entry;
    if (text.empty()) continue;
    // A malformed entry fails the whole list, even when a later entry would match the base.
    if (!ParseDeltaEntry(text, entry)) return Fail(DeltaFault::Malformed, DeltaKey(n));
    if (entry.base == base) return entry;
  }
  return Fail(DeltaFault::NoBaseListed, HexOf(base));
}
