// What a publisher's signature is made of (ECDSA P-256 over SHA-256) and the
// two operations the checks need from a crypto library. The library stays
// behind the interfaces: CNG in foundation/win/CngCrypto.h (also used by
// the packager's Windows build), OpenSSL in the packager's Linux build.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;
// The public point X||Y, big-endian coordinates (what a CNG ECC public blob
// carries after its header).
using PublicKey = std::array<uint8_t, 64>;
// r||s, big-endian, 32 bytes each.
using SignatureBytes = std::array<uint8_t, 64>;

// Lower-case hexadecimal of bytes.
std::string HexOf(const uint8_t* bytes, size_t size);
template <size_t N>
std::string HexOf(const std::array<uint8_t, N>& bytes) {
  return HexOf(bytes.data(), N);
}
// Exactly 2*N hexadecimal digits (either case), nothing else.
bool ParseHex(const std::string& text, uint8_t* out, size_t size);
template <size_t N>
bool ParseHex(const std::string& text, std::array<uint8_t, N>& out) {
  return ParseHex(text, out.data(), N);
}

// Whether hexDigest (64 hex digits) names exactly digest.
bool SameDigest(const std::string& hexDigest, const Sha256Digest& digest);

// Incremental SHA-256 (a file is hashed as it is read).
class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual bool Add(const void* data, size_t size) = 0;
  // False when the library failed at any step.
  virtual bool Finish(Sha256Digest& digest) = 0;
};

class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // True only when signature is key's ECDSA P-256 signature of SHA-256(message).
  virtual bool Verify(const PublicKey& key, const std::string& message, const SignatureBytes& signature) = 0;
};
