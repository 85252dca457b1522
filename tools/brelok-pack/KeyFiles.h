// The file forms of the publisher's P-256 keys and signatures, as openssl
// writes and reads them: PEM around DER (SubjectPublicKeyInfo; PKCS#8
// wrapping an RFC 5915 ECPrivateKey), ECDSA signatures as DER. Encoding
// only, the same on both systems: keys and signatures themselves come from
// the crypto library behind Signing.h.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "foundation/Result.h"
#include "foundation/Signatures.h"

namespace pack {

// The private scalar d, big-endian.
using PrivateScalar = std::array<uint8_t, 32>;

// DER of the SubjectPublicKeyInfo of point.
std::string PublicKeyDer(const PublicKey& point);
// DER of the PKCS#8 PrivateKeyInfo of (d, point), laid out as OpenSSL
// writes it: no curve inside the ECPrivateKey, the public key after d.
std::string PrivateKeyDer(const PrivateScalar& d, const PublicKey& point);
// "-----BEGIN label-----", base64 of der in lines of 64, "-----END label-----".
std::string PemOf(const char* label, const std::string& der);

// The point of a PEM "PUBLIC KEY" of curve P-256; false with the reason.
bool PublicKeyFromPem(const std::string& pem, PublicKey& point, std::string& reason);
// d and the point of a PEM "PRIVATE KEY" (PKCS#8) or "EC PRIVATE KEY"
// (RFC 5915) of curve P-256 that carries its public key; false with the reason.
bool PrivateKeyFromPem(const std::string& pem, PrivateScalar& d, PublicKey& point, std::string& reason);

// DER <-> r||s forms of one signature; RawFromDer takes only a strict
// SEQUENCE of two positive INTEGERs that fit 32 bytes.
bool RawFromDer(const std::string& der, SignatureBytes& raw);
std::string DerFromRaw(const SignatureBytes& raw);

// Writes KEY (readable by its owner only) and KEY.pub; refuses to replace
// either.
Result<void> WriteKeyFiles(const std::string& path, const std::string& privatePem, const std::string& publicPem);

}  // namespace pack
