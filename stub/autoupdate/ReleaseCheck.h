// The rules that decide whether a published release may run: the publisher's
// signature over the information file, its expiry, the signed size and
// SHA-256 of the downloaded file, and the shape of the fields that name
// local files and addresses. Platform-neutral; the agent feeds it what it
// read and what the crypto library computed.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Result.h"
#include "foundation/Signatures.h"

// Keys added to the information file by a signing publisher.
constexpr char kValidUntilKey[] = "ValidUntil";            // [NewSetup], "YYYY-MM-DDTHH:MM:SSZ" (UTC)
constexpr char kUpdateSha256Key[] = "SHA256OfUpdateFile";  // [NewSetup], 64 hex digits
constexpr char kInformSha256Key[] = "SHA256OfInformFile";  // [AutoInform], 64 hex digits
constexpr char kSignatureSection[] = "Signature";
constexpr char kSignatureKey[] = "ECDSA_P256_SHA256";  // r||s, 128 hex digits
constexpr char kSignedFormKey[] = "Form";               // [Signature], the form of the signed bytes
constexpr int kSignedForm = 2;

// [Release]: whose release this is and to whom it is offered, signed with it
// so that a file can be moved neither to another product or channel nor back
// in time.
constexpr char kReleaseSection[] = "Release";
constexpr char kProductKey[] = "Product";              // the product's information file name
constexpr char kUpdateSiteKey[] = "UpdateSite";        // the product's update site
constexpr char kTokenSha256Key[] = "SHA256OfToken";    // SHA-256 of the package token, 64 hex digits
constexpr char kChannelKey[] = "Channel";
constexpr char kRolloutPercentKey[] = "RolloutPercent";  // 0..100
constexpr char kHaltedKey[] = "Halted";                  // 0 or 1
constexpr char kMinimumVersionKey[] = "MinimumVersion";  // installations below it update unasked; 0: none
constexpr char kIssuedAtKey[] = "IssuedAt";              // "YYYY-MM-DDTHH:MM:SSZ" (UTC)
constexpr char kDefaultChannel[] = "stable";

// AutoInform as a number, as everywhere it is read ("01" too): 1 makes the
// release a notice (an inform file) instead of an update.
bool IsInformRelease(const std::string& autoInform);

// A value of the information file as the agent reads it (empty when absent).
using InfoValue = std::function<std::string(const std::string& section, const std::string& key)>;

// The bytes the signature covers: a first line naming the form (2), then
// "Section.Key=value\n" for every key the agent reads, in a fixed order,
// missing keys with an empty value. Built from the values as read, so that
// what is verified is exactly what the agent acts on, whatever the layout
// of the file.
std::string CanonicalInfoBytes(const InfoValue& value);

// The key pinned in the agent's own package (settings item 5): none (an
// unsigned installation, which behaves as before), a key, or an item that is
// not a key (every release is refused: it must not fall back to unsigned).
struct PinnedKey {
  enum class State { None, Key, Malformed } state = State::None;
  PublicKey key{};
};
PinnedKey PinnedKeyFromItem(const std::string& item);

enum class ReleaseFault {
  None,
  PinnedKeyMalformed,
  SignatureMissing,
  SignatureMalformed,
  SignatureMismatch,
  ValidUntilMissing,
  Expired,
  DigestMissing,
  UpdateNameNotPlain,
  InformNameNotPlain,
  InformAddressNotWeb,
  SizeMismatch,
  DigestMismatch,
  RunningProcessOutside,
  DownloadTargetExists,
  NotHashed,
  UpdatePinsNoKey,
  SignedFormOld,
  OtherProduct,
  OtherChannel,
  ReleaseTermsMalformed,
  Replayed,
};
// A short name of the fault for the agent log and the trace.
const char* ReleaseFaultText(ReleaseFault fault);

struct [[nodiscard]] ReleaseVerdict {
  ReleaseFault fault = ReleaseFault::None;
  bool signedRelease = false;  // a pinned key verified the information file
  std::string detail;          // the offending value, when there is one
  bool Ok() const { return fault == ReleaseFault::None; }
  // "<fault>" or "<fault>: <detail>".
  std::string Reason() const;
};

// The product an agent belongs to, from its own package.
struct ProductIdentity {
  std::string infoFile;     // the package's information file name (without folders)
  std::string updateSite;
  std::string tokenSha256;  // hex
};

struct ReleaseContext {
  PinnedKey pinned;
  int64_t nowUtc = 0;                   // seconds since 1970 UTC
  std::vector<std::string> ownFiles;    // names in the program folder the release may not name
  ProductIdentity product;
  std::string channel = kDefaultChannel;
  int64_t keptIssuedUtc = 0;            // IssuedAt of the newest file verified before; 0: none
};

// A channel name: 1 to 32 of a-z, 0-9, "-" and "_" (it becomes part of a
// file name).
bool IsChannelName(const std::string& name);
// The information file of a channel: "stable" keeps the package's name,
// another channel goes before the last extension (App.Update.beta.info).
std::string ChannelInfoName(const std::string& infoName, const std::string& channel);

// The information file: when a key is pinned, the signature in form 2, the
// product and channel, not older than the kept one, not expired; always,
// the file-name fields are plain names that are not the agent's own files or
// a ".original" file, and the inform address is http:// or https://.
ReleaseVerdict CheckInformation(const InfoValue& value, const ReleaseContext& context, SignatureVerifier& verifier);

// A downloaded update or inform file against what the information file
// announced: with a digest announced, the exact size and the SHA-256 must
// match; a signed release always announces one.
ReleaseVerdict CheckDownloadedFile(const std::string& announcedSize, const std::string& announcedSha256,
                                   int64_t size, const Sha256Digest& digest);

// The agent an update installs is made from the update package: when this
// agent pins a key, the package must pin one too (the same, or the next one
// in a rotation the pinned key signed), or signed updates would end there.
ReleaseVerdict CheckUpdateKeepsPin(const PinnedKey& agent, const std::string& updateKeyItem);

// A plain file name: not empty, no folder parts, drive, stream or device
// syntax, not "." or "..".
bool IsPlainFileName(const std::string& name);

// The program the agent may close, terminate or restart: an absolute path
// inside the installation folder (compared without case, no ".." parts).
ReleaseVerdict CheckRunningProcess(const std::string& path, const std::string& installationFolder);

// The [Release] values of a signed information file: the product and channel
// it is for, its staged rollout, halt and minimum version, and when it was
// issued. Read once, checked for shape; CheckInformation decides whether
// they fit this agent, Rollout what the agent does with them.
struct ReleaseTerms {
  ProductIdentity product;
  std::string channel;
  int rolloutPercent = 100;  // 0..100
  bool halted = false;
  int64_t minimumVersion = 0;  // 0: none
  int64_t issuedUtc = 0;       // seconds since 1970 UTC
};

// ReleaseTermsMalformed with "Key=value" of the first bad value.
Result<ReleaseTerms, ReleaseFault> ReadReleaseTerms(const InfoValue& value);
