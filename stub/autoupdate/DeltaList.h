// The patches a release offers beside its full setup, one per earlier
// release: which base each applies to and what it rebuilds. They are keys of
// [NewSetup] that agents before them ignore, signed by a signature of their
// own in [Signature] that also covers the release's own signature, so a list
// cannot be moved to another release. An agent uses a patch only when the
// list verifies; anything else leaves it the full setup.
#pragma once
#include <cstdint>
#include <string>

#include "autoupdate/ReleaseCheck.h"
#include "foundation/Result.h"
#include "foundation/Signatures.h"

constexpr int kMaxDeltas = 8;
constexpr char kDeltaSignatureKey[] = "DeltaSignature";  // [Signature], r||s over CanonicalDeltaBytes
// "Delta1" .. "Delta8" of [NewSetup].
std::string DeltaKey(int number);

struct DeltaEntry {
  Sha256Digest base{};     // the expanded setup it applies to
  std::string patchName;   // a plain file name beside the setup
  int64_t patchSize = 0;
  Sha256Digest patchSha256{};
  int64_t rebuiltSize = 0;  // the expanded setup it rebuilds
  Sha256Digest rebuiltSha256{};
};
// "BASE NAME SIZE SHA256 SIZE SHA256", digests in hex.
std::string DeltaEntryText(const DeltaEntry& entry);

// The bytes the list's signature covers: a line naming the form, the
// release's signature, then "NewSetup.DeltaN=value" for every N.
std::string CanonicalDeltaBytes(const InfoValue& value);

// Whether the file lists any patch.
bool OffersDeltas(const InfoValue& value);

enum class DeltaFault { Unsigned, SignatureMismatch, Malformed, NoBaseListed };
const char* DeltaFaultText(DeltaFault fault);

// The patch for this base, once the list's signature verified.
Result<DeltaEntry, DeltaFault> PatchForBase(const InfoValue& value, const PinnedKey& pinned, SignatureVerifier& verifier,
                                            const Sha256Digest& base);
