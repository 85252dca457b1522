/*
 * Tests the SHA-256 hasher, the signature verifier and HashFile against fixed expected values.
 * CngSha256 comes from Open, takes bytes through any number of Add calls and gives its digest from
 * one Finish. CngVerifier checks an X||Y key, a message and an r||s signature. HashFile reads a
 * file from disk and must match the in-memory digest of the same bytes.
 */
#include "foundation/win/CngCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/tests/win/TestSupport.h"

namespace {

// Made with "openssl dgst -sha256 -sign" and checked with "openssl dgst
// -verify": the key's X||Y, the message, the signature's r||s.
const char kKey[] =
    "4c7f942078ea66eb84c2e540086c364e5a020422034c21880f1c1864b2f0ee0b"
    "94a777207dbed00ef78a98a64bf270308b80995ea35d5a210c133972a3fe696f";
const char kMessage[] = "Brelok release information 1\nNewSetup.VersionNew=2\n";
const char kSignature[] =
    "340fa7b373769b178e1dd7990a6c169f9814729ffa84f7927dfaaedeaef8fe28"
    "8276cecee810910294a7d8e498b553c3abfd5d86bf9dc33b4d7413ceca0b9078";

}  // namespace

TEST(CngSha256, KnownDigestsInPieces) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
               {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
               {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
  for (const auto& c : cases) {
    // Each input is fed in three piece sizes, so the digest must not depend on how the bytes are
    // split; size+1 sends everything in one Add, and for the empty input no Add runs at all, so
    // Finish alone must give the empty digest.
    for (size_t piece : {size_t(1), size_t(4096), c.input.size() + 1}) {
      // One-byte pieces of the million-byte input would mean a million Add calls, so that case is
      // skipped.
      if (piece == 1 && c.input.size() > 1000) continue;
      std::unique_ptr<CngSha256> hash = CngSha256::Open();
      ASSERT_TRUE(hash);
      for (size_t at = 0; at < c.input.size(); at += piece)
        ASSERT_TRUE(hash->Add(c.input.data() + at, std::min(piece, c.input.size() - at)));
      Sha256Digest digest;
      ASSERT_TRUE(hash->Finish(digest));
      EXPECT_EQ(HexOf(digest), c.digest) << c.input.size() << " bytes in pieces of " << piece;
      EXPECT_FALSE(hash->Finish(digest));  // once only
    }
  }
}

// Starts from a signature that verifies, then changes one thing at a time; each change must make
// Verify return false.
TEST(CngVerifier, OpensslSignatureAndEveryTamperedInput) {
  PublicKey key;
  SignatureBytes signature;
  ASSERT_TRUE(ParseHex(kKey, key));
  ASSERT_TRUE(ParseHex(kSignature, signature));
  CngVerifier verifier;
  EXPECT_TRUE(verifier.Verify(key, kMessage, signature));

  std::string message = kMessage;
  // Replaces the character before the final newline, turning the trailing 2 into 3, so the message
  // differs in one byte but keeps its length.
  message[message.size() - 2] = '3';
  EXPECT_FALSE(verifier.Verify(key, message, signature));
  // Bytes 0, 31, 32 and 63 are the first and last bytes of each 32-byte half: r and s in the
  // signature, X and Y in the key.
  for (size_t byte : {size_t(0), size_t(31), size_t(32), size_t(63)}) {
    SignatureBytes flipped = signature;
    flipped[byte] ^= 0x01;
    EXPECT_FALSE(verifier.Verify(key, kMessage, flipped)) << "signature byte " << byte;
    PublicKey otherKey = key;
    otherKey[byte] ^= 0x01;  // not on the curve: the import fails
    EXPECT_FALSE(verifier.Verify(otherKey, kMessage, signature)) << "key byte " << byte;
  }
  EXPECT_FALSE(verifier.Verify(PublicKey{}, kMessage, signature));
  EXPECT_FALSE(verifier.Verify(key, kMessage, SignatureBytes{}));
}

TEST(HashFile, DigestAndSizeOfAFile) {
  const std::string dir = testsupport::ScratchDir("hashfile");
  const std::string path = dir + "\\data.bin";
  std::string bytes(200000, '\0');
  // char(i*7) gives a varying pattern, so a block read twice, dropped or reordered would change
  // the digest.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD wrote = 0;
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
  CloseHandle(f);
  std::unique_ptr<CngSha256> hash = CngSha256::Open();
  Sha256Digest expected, digest;
  // The expected digest comes from hashing the same bytes in memory, so HashFile is checked
  // against CngSha256 rather than against a fixed value.
  ASSERT_TRUE(hash && hash->Add(bytes.data(), bytes.size()) && hash->Finish(expected));
  int64_t size = 0;
  ASSERT_TRUE(HashFile(path, digest, size));
  EXPECT_EQ(size, 200000);
  EXPECT_EQ(digest, expected);
  // A missing file must return false.
  EXPECT_FALSE(HashFile(dir + "\\missing.bin", digest, size));
}
