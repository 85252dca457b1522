/*
 * Checks that PatchForBase hands out a delta entry only from a list signed with the pinned key
 * over the info as it now stands. The Listed fixture fills an info map with a release version, two
 * delta entries and a release signature line. Sign then makes a FakeVerifier expect the canonical
 * delta bytes of that map and stores the hex signature, and the pinned key is set to the
 * verifier's key. For looks up a base digest filled with one byte, so For(n) targets Entry(n).
 */
#include "autoupdate/DeltaList.h"
#include "autoupdate/tests/ReleaseTestDoubles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Only the base digest and the patch name depend on base; sizes and hashes are fixed, so two
// entries differ in just those fields.
DeltaEntry Entry(uint8_t base) {
  DeltaEntry e;
  e.base.fill(base);
  e.patchName = "App-3.from-" + std::to_string(base) + ".patch";
  e.patchSize = 1234;
  e.patchSha256.fill(0xAB);
  e.rebuiltSize = 987654;
  e.rebuiltSha256.fill(0xCD);
  return e;
}

struct Listed {
  Info info;
  FakeVerifier verifier;
  PinnedKey pinned;
  Listed() {
    info = {{"NewSetup.VersionNew", "3"},
            {"NewSetup.Delta1", DeltaEntryText(Entry(1))},
            {"NewSetup.Delta2", DeltaEntryText(Entry(2))},
            {"Signature.ECDSA_P256_SHA256", std::string(128, 'e')}};
    // Sign runs after every line is in place, so the release signature line is covered too; the
    // "another release" case depends on that.
    Sign();
    pinned.state = PinnedKey::State::Key;
    pinned.key = verifier.key;
  }
  // The publisher signs what the file says now.
  void Sign() {
    verifier.key.fill(7);
    verifier.signature.fill(9);
    verifier.message = CanonicalDeltaBytes(Reader(info));
    info["Signature.DeltaSignature"] = HexOf(verifier.signature);
  }
  Result<DeltaEntry, DeltaFault> For(uint8_t base) {
    Sha256Digest digest;
    digest.fill(base);
    return PatchForBase(Reader(info), pinned, verifier, digest);
  }
};

TEST(DeltaList, FindsTheSignedEntryForABase) {
  Listed l;
  EXPECT_TRUE(OffersDeltas(Reader(l.info)));
  // Entry 2's base digest is all 2s; comparing the text forms checks every field of the entry
  // found, not only its base.
  auto found = l.For(2);
  ASSERT_TRUE(found.Ok()) << found.Detail();
  EXPECT_EQ(DeltaEntryText(found.Value()), DeltaEntryText(Entry(2)));
  // No entry has a base of all 3s, so this is refused as NoBaseListed rather than as a signature
  // fault.
  auto missing = l.For(3);
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(missing.Fault(), DeltaFault::NoBaseListed);
  // With both delta lines gone no deltas are offered, although both signature lines remain.
  l.info.erase("NewSetup.Delta1");
  l.info.erase("NewSetup.Delta2");
  EXPECT_FALSE(OffersDeltas(Reader(l.info)));
}

// The list must be the publisher's, for this very release.
TEST(DeltaList, RefusesAListChangedUnsignedOrMovedToAnotherRelease) {
  const struct {
    const char* name;
    void (*change)(Listed&);
    DeltaFault fault;
  } cases[] = {
      {"an entry changed after signing", [](Listed& l) { l.info["NewSetup.Delta2"] = DeltaEntryText(Entry(5)); },
       DeltaFault::SignatureMismatch},
      {"an entry added after signing", [](Listed& l) { l.info["NewSetup.Delta3"] = DeltaEntryText(Entry(5)); },
       DeltaFault::SignatureMismatch},
      {"the list of another release",
       [](Listed& l) { l.info["Signature.ECDSA_P256_SHA256"] = std::string(128, 'f'); },
       DeltaFault::SignatureMismatch},
      {"no signature", [](Listed& l) { l.info.erase("Signature.DeltaSignature"); }, DeltaFault::Unsigned},
      {"no pinned key", [](Listed& l) { l.pinned.state = PinnedKey::State::None; }, DeltaFault::Unsigned},
      {"a path for a name",
       [](Listed& l) {
         DeltaEntry e = Entry(1);
         e.patchName = "..\\X_App.exe";
         l.info["NewSetup.Delta1"] = DeltaEntryText(e);
         // Re-signing makes the signature match, so the Malformed fault comes from the path in the
         // name alone.
         l.Sign();
       },
       DeltaFault::Malformed},
      {"a field missing",
       [](Listed& l) {
         const std::string text = DeltaEntryText(Entry(1));
         // Cutting at the last space drops the final field of the entry text.
         l.info["NewSetup.Delta1"] = text.substr(0, text.rfind(' '));
         l.Sign();
       },
       DeltaFault::Malformed},
      {"a field too many",
       [](Listed& l) {
         l.info["NewSetup.Delta1"] = DeltaEntryText(Entry(1)) + " 7";
         l.Sign();
       },
       DeltaFault::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps one case's change and signature out of the next.
    Listed l;
    c.change(l);
    auto found = l.For(1);
    ASSERT_FALSE(found.Ok());
    EXPECT_EQ(found.Fault(), c.fault);
  }
}

}  // namespace
