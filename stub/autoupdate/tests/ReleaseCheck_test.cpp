/*
 * Tests the checks a release goes through: the canonical bytes a signature covers, reading a
 * pinned public key, and CheckInformation's verdicts for signed and unsigned information. It also
 * covers the size and digest test of a downloaded file, whether an update keeps the pin, and the
 * path rules for file names and the running process. Most CheckInformation cases start from the
 * Signed fixture, change one value, may sign again, and compare the fault returned, so each case
 * reaches one rule. The fake verifier counts its calls, which shows whether verification ran at
 * all.
 */
#include "autoupdate/ReleaseCheck.h"
#include "autoupdate/tests/ReleaseTestDoubles.h"
#include "foundation/Calendar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// Fixed clock for every check. The fixture sets ValidUntil one day after it and IssuedAt one hour
// before it.
const int64_t kNow = 1797000000;  // 2026-12-11

// A release that CheckInformation accepts as built: information keys, a fake verifier holding the
// one message and signature it accepts, and an agent context whose pin, clock, product and own
// files match those keys. Tests edit info or context, then call Sign() again only when the
// publisher should have signed the change.
struct Signed {
  Info info;
  FakeVerifier verifier;
  ReleaseContext context;
  Signed() {
    // Product, update site and token digest agree with context.product below, the channel is
    // stable, rollout is 100 and nothing is halted, so every form-2 term passes; the context's
    // site has a trailing slash and its token digest is upper-case hex, yet the fixture is
    // accepted.
    info = {{"NewSetup.DownloadURL_UPDATE", "http://127.0.0.1/site"},
            {"NewSetup.NameOfUpdateFile", "App-2.exe"},
            {"NewSetup.SizeOfUpdateFile", "1000"},
            {"NewSetup.SHA256OfUpdateFile", std::string(64, 'a')},
            {"NewSetup.VersionNew", "2"},
            {"NewSetup.ValidUntil", UtcTimeText(kNow + 86400)},
            {"General.AutoInform", "0"},
            {"Release.Product", "App.Update.info"},
            {"Release.UpdateSite", "http://127.0.0.1/site"},
            {"Release.SHA256OfToken", std::string(64, 'd')},
            {"Release.Channel", "stable"},
            {"Release.RolloutPercent", "100"},
            {"Release.Halted", "0"},
            {"Release.MinimumVersion", "0"},
            {"Release.IssuedAt", UtcTimeText(kNow - 3600)},
            {"Signature.Form", "2"}};
    // The key and signature fills matter only through equality with what the verifier compares
    // against.
    verifier.key.fill(7);
    verifier.signature.fill(9);
    // A pin in state Key that equals the verifier's key sends the check down the signed path.
    context.pinned.state = PinnedKey::State::Key;
    context.pinned.key = verifier.key;
    context.nowUtc = kNow;
    // Names the update or inform file may not take; the test cases show the comparison ignores
    // letter case.
    context.ownFiles = {"App.Update.info", "AppAgent.exe", "X_AppAgent.exe"};
    context.product = {"App.Update.info", "http://127.0.0.1/site/", std::string(64, 'D')};
    // Signing last makes the signature cover the final values of the constructor.
    Sign();
  }
  // Stores the canonical bytes of the current info as the only message the verifier accepts, then
  // writes the signature as hex; the signature key is outside the canonical bytes, so adding it
  // leaves the message unchanged.
  void Sign() {
    verifier.message = CanonicalInfoBytes(Reader(info));
    info["Signature.ECDSA_P256_SHA256"] = HexOf(verifier.signature);
  }
  // Reader captures info by reference, so each call sees the map as edited so far.
  ReleaseVerdict Check() { return CheckInformation(Reader(info), context, verifier); }
};

}  // namespace

// Canonical bytes are a form line, then one Key=value line per known key in a fixed order, an
// absent key with an empty value; keys the agent does not read and the signature keys are left
// out.
TEST(CanonicalInfoBytes, FixedOrderOfEveryKeyWithValuesAsRead) {
  // Keys are section and key joined by a dot, as Reader looks them up.
  const Info info = {{"NewSetup.VersionNew", "7"}, {"AutoInform.AutoInformH", "200"}, {"Release.IssuedAt", "t"},
                     {"Other.Key", "x"}};
  const std::string bytes = CanonicalInfoBytes(Reader(info));
  // The text opens with the form line followed by the first key, which is absent here and so
  // empty.
  EXPECT_EQ(bytes.find("Brelok release information 2\nNewSetup.DownloadURL_UPDATE=\n"), 0u);
  EXPECT_NE(bytes.find("\nNewSetup.VersionNew=7\n"), std::string::npos);
  EXPECT_LT(bytes.find("NewSetup.SHA256OfUpdateFile="), bytes.find("NewSetup.VersionNew="));
  // The form-2 keys follow those of form 1, product first, issue time last.
  EXPECT_LT(bytes.find("\nAutoInform.AutoInformH=200\n"), bytes.find("\nRelease.Product=\n"));
  // Each of these form-2 keys appears though the map lacks it, with an empty value.
  for (const char* key : {"UpdateSite", "SHA256OfToken", "Channel", "RolloutPercent", "Halted", "MinimumVersion"})
    EXPECT_NE(bytes.find(std::string("\nRelease.") + key + "=\n"), std::string::npos) << key;
  const std::string last = "\nRelease.IssuedAt=t\n";
  // IssuedAt ends the text, including its newline.
  EXPECT_EQ(bytes.substr(bytes.size() - last.size()), last);
  EXPECT_EQ(bytes.find("Other"), std::string::npos);  // keys the agent does not read are not signed
  EXPECT_EQ(bytes.find("Signature"), std::string::npos);
  // Every line is one key: 35 keys and the form line.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 36);
}

// An empty item means no pin; 128 hex characters in either letter case give a 64-byte key; 126
// characters or a non-hex character give Malformed.
TEST(PinnedKeyFromItem, NoneKeyOrMalformed) {
  EXPECT_EQ(PinnedKeyFromItem("").state, PinnedKey::State::None);
  const PinnedKey k = PinnedKeyFromItem(std::string(126, '0') + "aB");
  EXPECT_EQ(k.state, PinnedKey::State::Key);
  // The last two characters "aB" become the last byte 0xab.
  EXPECT_EQ(k.key[63], 0xab);
  EXPECT_EQ(PinnedKeyFromItem(std::string(126, '0')).state, PinnedKey::State::Malformed);
  EXPECT_EQ(PinnedKeyFromItem(std::string(127, '0') + "g").state, PinnedKey::State::Malformed);
}

// The untouched fixture passes with exactly one verification and is marked a signed release.
TEST(CheckInformation, SignedReleaseAccepted) {
  Signed s;
  const ReleaseVerdict v = s.Check();
  EXPECT_TRUE(v.Ok()) << v.Reason();
  EXPECT_TRUE(v.signedRelease);
  EXPECT_EQ(s.verifier.calls, 1);
}

// Each case changes one key. Without resign the old signature no longer matches the bytes, so even
// NewSetup.RunningProcess gives SignatureMismatch; with resign the signature holds and the case
// reaches the content rule it names. An empty signature is missing, 127 hex digits are malformed,
// and 128 wrong digits are a mismatch.
TEST(CheckInformation, TamperedSignedReleasesRefused) {
  const struct {
    const char* key;
    std::string value;
    bool resign;  // the publisher signed the changed value
    ReleaseFault fault;
  } cases[] = {
      {"NewSetup.VersionNew", "2147483647", false, ReleaseFault::SignatureMismatch},
      {"NewSetup.SHA256OfUpdateFile", std::string(64, 'b'), false, ReleaseFault::SignatureMismatch},
      {"NewSetup.ValidUntil", UtcTimeText(kNow + 10 * 86400), false, ReleaseFault::SignatureMismatch},
      {"NewSetup.RunningProcess", "C:\\Windows\\explorer.exe", false, ReleaseFault::SignatureMismatch},
      {"Signature.ECDSA_P256_SHA256", "", false, ReleaseFault::SignatureMissing},
      {"Signature.ECDSA_P256_SHA256", std::string(127, 'a'), false, ReleaseFault::SignatureMalformed},
      {"Signature.ECDSA_P256_SHA256", std::string(128, 'a'), false, ReleaseFault::SignatureMismatch},
      {"NewSetup.ValidUntil", UtcTimeText(kNow - 1), true, ReleaseFault::Expired},
      {"NewSetup.ValidUntil", "", true, ReleaseFault::ValidUntilMissing},
      {"NewSetup.SHA256OfUpdateFile", "", true, ReleaseFault::DigestMissing},
      {"NewSetup.NameOfUpdateFile", "App.original", true, ReleaseFault::UpdateNameNotPlain},
      {"NewSetup.NameOfUpdateFile", "..\\App.exe", true, ReleaseFault::UpdateNameNotPlain},
      {"NewSetup.NameOfUpdateFile", "x_appagent.EXE", true, ReleaseFault::UpdateNameNotPlain},
      {"AutoInform.NameOfInformFile", "App.Update.info", true, ReleaseFault::InformNameNotPlain},
      {"AutoInform.DownloadURL_INFORM", "C:\\Windows\\System32\\calc.exe", true,
       ReleaseFault::InformAddressNotWeb},
      {"AutoInform.DownloadURL_INFORM", "file:///C:/x.exe", true, ReleaseFault::InformAddressNotWeb},
      {"AutoInform.DownloadURL_INFORM", "\\\\server\\share\\x.exe", true, ReleaseFault::InformAddressNotWeb},
      // Form 2: what is signed binds the file to a product, a channel and a time.
      {"Release.Channel", "beta", false, ReleaseFault::SignatureMismatch},
      {"Release.RolloutPercent", "50", false, ReleaseFault::SignatureMismatch},
      {"Release.Halted", "1", false, ReleaseFault::SignatureMismatch},
      {"Release.IssuedAt", UtcTimeText(kNow), false, ReleaseFault::SignatureMismatch},
      {"Signature.Form", "", false, ReleaseFault::SignedFormOld},
      {"Signature.Form", "1", true, ReleaseFault::SignedFormOld},
      {"Release.Product", "Other.Update.info", true, ReleaseFault::OtherProduct},
      {"Release.UpdateSite", "http://127.0.0.1/other", true, ReleaseFault::OtherProduct},
      {"Release.SHA256OfToken", std::string(64, 'e'), true, ReleaseFault::OtherProduct},
      {"Release.SHA256OfToken", "", true, ReleaseFault::OtherProduct},
      {"Release.Channel", "beta", true, ReleaseFault::OtherChannel},
      {"Release.Channel", "", true, ReleaseFault::ReleaseTermsMalformed},
      {"Release.Channel", "Beta", true, ReleaseFault::ReleaseTermsMalformed},
      {"Release.RolloutPercent", "101", true, ReleaseFault::ReleaseTermsMalformed},
      {"Release.RolloutPercent", "", true, ReleaseFault::ReleaseTermsMalformed},
      {"Release.Halted", "yes", true, ReleaseFault::ReleaseTermsMalformed},
      {"Release.MinimumVersion", "-1", true, ReleaseFault::ReleaseTermsMalformed},
      {"Release.IssuedAt", "", true, ReleaseFault::ReleaseTermsMalformed},
  };
  // A fresh fixture for each case keeps one change from leaking into the next.
  for (const auto& c : cases) {
    Signed s;
    s.info[c.key] = c.value;
    if (c.resign) s.Sign();
    const ReleaseVerdict v = s.Check();
    EXPECT_EQ(v.fault, c.fault) << c.key << "=" << c.value << ": " << v.Reason();
  }
  // Another key than the pinned one.
  Signed s;
  // One flipped bit of the pinned key leaves the info intact, but the verifier compares keys and
  // refuses.
  s.context.pinned.key[0] ^= 1;
  EXPECT_EQ(s.Check().fault, ReleaseFault::SignatureMismatch);
}

TEST(CheckInformation, ChannelAndIssueTimeAgainstTheAgent) {
  // A beta agent takes the beta file and refuses the stable one.
  Signed s;
  // The agent is on beta while the file says stable; the verdict's detail names the file's
  // channel.
  s.context.channel = "beta";
  EXPECT_EQ(s.Check().fault, ReleaseFault::OtherChannel);
  EXPECT_EQ(s.Check().detail, "stable");
  s.info["Release.Channel"] = "beta";
  s.Sign();
  EXPECT_TRUE(s.Check().Ok()) << s.Check().Reason();
  // A replayed file: a valid signature, but older than the one kept; the
  // same file again (a 304, a second probe) is fine.
  const int64_t issued = kNow - 3600;
  // keptIssuedUtc is the issue time of the file kept before. With issued = kNow - 3600, a kept
  // time of issued - 1 or issued passes, and issued + 1 means this file is older, so Replayed.
  for (const auto& [kept, fault] : {std::pair{issued - 1, ReleaseFault::None}, std::pair{issued, ReleaseFault::None},
                                    std::pair{issued + 1, ReleaseFault::Replayed}}) {
    s.context.keptIssuedUtc = kept;
    EXPECT_EQ(s.Check().fault, fault) << kept - issued;
  }
  // After the loop the kept time is issued + 1, so this is the Replayed verdict; its detail is the
  // file's issue time as UTC text and it still counts as signed.
  const ReleaseVerdict replayed = s.Check();
  EXPECT_EQ(replayed.detail, UtcTimeText(issued));
  EXPECT_TRUE(replayed.signedRelease);
  // Terms as read.
  s.info["Release.RolloutPercent"] = "35";
  s.info["Release.Halted"] = "1";
  s.info["Release.MinimumVersion"] = "12";
  // Result holds either the terms or a fault with detail; Ok() tells which.
  const Result<ReleaseTerms, ReleaseFault> terms = ReadReleaseTerms(Reader(s.info));
  ASSERT_TRUE(terms.Ok()) << terms.Detail();
  EXPECT_EQ(terms.Value().rolloutPercent, 35);
  EXPECT_TRUE(terms.Value().halted);
  EXPECT_EQ(terms.Value().minimumVersion, 12);
  EXPECT_EQ(terms.Value().issuedUtc, issued);
  EXPECT_EQ(terms.Value().product.infoFile, "App.Update.info");
}

// With General.AutoInform=1 a signed file must also carry the inform file's digest, else
// DigestMissing.
TEST(CheckInformation, SignedInformNeedsItsDigest) {
  Signed s;
  s.info["General.AutoInform"] = "1";
  s.info["AutoInform.NameOfInformFile"] = "News.txt";
  s.info["AutoInform.DownloadURL_INFORM"] = "https://example.org/news";
  s.Sign();
  EXPECT_EQ(s.Check().fault, ReleaseFault::DigestMissing);
  s.info["AutoInform.SHA256OfInformFile"] = std::string(64, 'c');
  s.Sign();
  EXPECT_TRUE(s.Check().Ok());
  // An inform release that names no update file: the inform file's digest is
  // still required, whatever the update's keys hold.
  for (const char* updateDigest : {"", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    Signed n;
    n.info["General.AutoInform"] = "1";
    n.info["AutoInform.NameOfInformFile"] = "News.txt";
    n.info["AutoInform.DownloadURL_INFORM"] = "https://example.org/news";
    n.info.erase("NewSetup.NameOfUpdateFile");
    n.info["NewSetup.SHA256OfUpdateFile"] = updateDigest;
    n.Sign();
    // The message shows which update digest the case used.
    EXPECT_EQ(n.Check().fault, ReleaseFault::DigestMissing) << "update digest '" << updateDigest << "'";
    n.info["AutoInform.SHA256OfInformFile"] = std::string(64, 'c');
    n.Sign();
    EXPECT_TRUE(n.Check().Ok()) << n.Check().Reason();
  }
}

// ValidUntil includes its own second: until == kNow passes, and only kNow - 1 expires.
TEST(CheckInformation, ValidUntilTheSecondItNames) {
  for (const auto& [until, fault] : {std::pair{kNow - 1, ReleaseFault::Expired}, std::pair{kNow, ReleaseFault::None},
                                     std::pair{kNow + 1, ReleaseFault::None}}) {
    Signed s;
    s.info["NewSetup.ValidUntil"] = UtcTimeText(until);
    s.Sign();
    const ReleaseVerdict v = s.Check();
    EXPECT_EQ(v.fault, fault) << until - kNow << ": " << v.Reason();
  }
}

// With PinnedKey{} (state None) no signature is needed: the verifier is never called and the
// verdict is not marked signed, yet the file name rules still apply.
TEST(CheckInformation, WithoutPinnedKeyOnlyTheShapeRules) {
  Signed s;
  s.context.pinned = PinnedKey{};
  s.info.erase("Signature.ECDSA_P256_SHA256");
  s.info["NewSetup.VersionNew"] = "2147483647";
  ReleaseVerdict v = s.Check();
  EXPECT_TRUE(v.Ok());
  EXPECT_FALSE(v.signedRelease);
  EXPECT_EQ(s.verifier.calls, 0);
  // A path with a drive and folders is not a plain name.
  s.info["NewSetup.NameOfUpdateFile"] = "C:\\App\\App.exe";
  EXPECT_EQ(s.Check().fault, ReleaseFault::UpdateNameNotPlain);
  // A damaged pin never falls back to unsigned.
  Signed m;
  // A Malformed pin refuses even this correctly signed fixture.
  m.context.pinned.state = PinnedKey::State::Malformed;
  EXPECT_EQ(m.Check().fault, ReleaseFault::PinnedKeyMalformed);
}

// Arguments are the announced size text, the announced digest hex, the actual size and the actual
// digest. With a digest the size must be exact; 1050 against 1000 passes only when no digest is
// announced. An empty size fails, and digest text that is not 64 hex digits counts as
// DigestMissing.
TEST(CheckDownloadedFile, SizeAndDigest) {
  Sha256Digest digest;
  digest.fill(0x5a);
  const std::string hex = HexOf(digest);
  EXPECT_TRUE(CheckDownloadedFile("1000", hex, 1000, digest).Ok());
  EXPECT_TRUE(CheckDownloadedFile("1000", "", 1050, digest).Ok());  // nothing announced: the size test of before
  EXPECT_EQ(CheckDownloadedFile("1000", hex, 1001, digest).fault, ReleaseFault::SizeMismatch);
  EXPECT_EQ(CheckDownloadedFile("", hex, 1000, digest).fault, ReleaseFault::SizeMismatch);
  Sha256Digest flipped = digest;
  flipped[31] ^= 1;
  EXPECT_EQ(CheckDownloadedFile("1000", hex, 1000, flipped).fault, ReleaseFault::DigestMismatch);
  EXPECT_EQ(CheckDownloadedFile("1000", "zz", 1000, digest).fault, ReleaseFault::DigestMissing);
}

// Once pinned, an update must carry a well-formed key, though any key is accepted so keys may
// change; an empty or malformed one is UpdatePinsNoKey. Without a pin any value passes.
TEST(CheckUpdateKeepsPin, APinnedAgentTakesOnlyPinningUpdates) {
  const std::string key = std::string(128, 'a'), other = std::string(128, 'b');
  const PinnedKey none, pinned = PinnedKeyFromItem(key);
  EXPECT_TRUE(CheckUpdateKeepsPin(none, "").Ok());  // unsigned stays unsigned
  EXPECT_TRUE(CheckUpdateKeepsPin(none, key).Ok());
  EXPECT_TRUE(CheckUpdateKeepsPin(pinned, key).Ok());
  EXPECT_TRUE(CheckUpdateKeepsPin(pinned, other).Ok());  // a rotation
  EXPECT_EQ(CheckUpdateKeepsPin(pinned, "").fault, ReleaseFault::UpdatePinsNoKey);
  EXPECT_EQ(CheckUpdateKeepsPin(pinned, "xyz").fault, ReleaseFault::UpdatePinsNoKey);
}

// Leading dots and double dots inside a name are allowed. Refused: empty and dot-only names,
// separators, drive or stream colons, a trailing dot or space, wildcards, control characters and
// reserved device names in any case, with or without extension.
TEST(IsPlainFileName, Cases) {
  for (const char* good : {"App-2.exe", "setup v2.exe", ".hidden", "a..b"}) EXPECT_TRUE(IsPlainFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "C:x", "x.exe:stream", "a.exe.", "a.exe ", "a*", "a|b",
                          "a\tb", "CON", "nul.exe", "COM\xB9", "lpt\xB2.exe"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

// A path passes only when it lies inside the folder, compared without letter case and with or
// without the folder's trailing backslash. A sibling folder sharing the prefix, a .. segment, a
// relative path, an empty folder or the folder itself fails; UNC paths follow the same rule.
TEST(CheckRunningProcess, OnlyInsideTheInstallationFolder) {
  const struct {
    const char* path;
    const char* folder;
    bool ok;
  } cases[] = {
      {"C:\\Program Files\\App\\App.exe", "C:\\Program Files\\App", true},
      {"c:\\program files\\app\\bin\\App.exe", "C:\\Program Files\\App\\", true},
      {"C:\\Windows\\explorer.exe", "C:\\Program Files\\App", false},
      {"C:\\Program Files\\App2\\App.exe", "C:\\Program Files\\App", false},
      {"C:\\Program Files\\App\\..\\Other\\x.exe", "C:\\Program Files\\App", false},
      {"App.exe", "C:\\Program Files\\App", false},
      {"C:\\App.exe", "", false},
      {"C:\\Program Files\\App\\", "C:\\Program Files\\App", false},
      {"\\\\srv\\share\\App\\App.exe", "\\\\srv\\share\\App", true},
  };
  // The message names the path and folder of a failing case.
  for (const auto& c : cases) EXPECT_EQ(CheckRunningProcess(c.path, c.folder).Ok(), c.ok) << c.path << " in " << c.folder;
}
