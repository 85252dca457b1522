/*
 * Makes, loads and uses ECDSA P-256 keys through OpenSSL's EVP interface. A public key travels as
 * the 64-byte point X||Y: PointOf takes it out of a loaded key, and KeyOfPoint rebuilds an
 * EVP_PKEY from it through PublicKeyDer whenever a signature is checked. OpenSSL signs and
 * verifies DER signatures, so Sign converts its result to r||s with RawFromDer and Verify converts
 * back with DerFromRaw. Load reads the private PEM, takes its point into public_, and only then
 * asks KeyPairMatches to confirm the pair with a PackVerifier.
 */
#include "Signing.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "KeyFiles.h"

namespace pack {

namespace {

// Deleter that lets a Pkey free its key with EVP_PKEY_free on every return path, including the
// early failures.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// True only for an EC key whose group name reads "prime256v1"; a group name too long for the
// 64-byte buffer makes the parameter read fail, so that key is refused too.
bool IsP256(EVP_PKEY* key) {
  char group[64] = {};
  size_t len = 0;
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) == 1 &&
         std::string(group) == "prime256v1";
}

// Writes X into bytes 0..31 and Y into bytes 32..63, each left-padded with zeros; BN_bn2binpad
// gives -1 for a number that needs more than 32 bytes, which fails the key. Both numbers are freed
// whichever step failed.
bool PointOf(EVP_PKEY* key, PublicKey& point) {
  BIGNUM *x = nullptr, *y = nullptr;
  const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 &&
                  BN_bn2binpad(x, point.data(), 32) == 32 && BN_bn2binpad(y, point.data() + 32, 32) == 32;
  BN_free(x);
  BN_free(y);
  return ok;
}

// d2i_PUBKEY moves the pointer it is given past what it parsed, hence the separate local p; an
// encoding it cannot parse yields an empty Pkey, which VerifyDer checks.
Pkey KeyOfPoint(const PublicKey& point) {
  const std::string der = PublicKeyDer(point);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return Pkey(d2i_PUBKEY(nullptr, &p, long(der.size())));
}

enum class KeyHalf { kPrivate, kPublic };

// The PEM text openssl writes for the private or the public half of key.
bool PemText(EVP_PKEY* key, KeyHalf half, std::string& pem) {
  BIO* bio = BIO_new(BIO_s_mem());
  char* data = nullptr;
  // The private half is written with no cipher and no passphrase, as plain PKCS#8 PEM.
  const bool ok = bio &&
                  (half == KeyHalf::kPrivate ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                              : PEM_write_bio_PUBKEY(bio, key) == 1);
  // The bytes data points at belong to the BIO, so they are copied into pem before BIO_free
  // releases them.
  const long size = ok ? BIO_get_mem_data(bio, &data) : 0;
  if (size > 0) pem.assign(data, size_t(size));
  BIO_free(bio);
  return size > 0;
}

}  // namespace

Result<void> GenerateKeyFiles(const std::string& path) {
  // Both PEM texts are built before anything is written, so a failure here leaves no key files on
  // disk.
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  std::string privatePem, publicPem;
  if (!key || !PemText(key.get(), KeyHalf::kPrivate, privatePem) || !PemText(key.get(), KeyHalf::kPublic, publicPem))
    return Fail("OpenSSL could not make a P-256 key");
  return WriteKeyFiles(path, privatePem, publicPem);
}

struct SigningKey::LibraryKey {
  Pkey pkey;
};

SigningKey::SigningKey() : key_(new LibraryKey) {}
SigningKey::~SigningKey() = default;

Result<std::unique_ptr<SigningKey>> SigningKey::Load(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return Fail("cannot read the signing key " + path);
  std::unique_ptr<SigningKey> result(new SigningKey);
  // The file is parsed before it is closed; a parse failure leaves the key empty, which the check
  // below turns into an error.
  result->key_->pkey.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  EVP_PKEY* key = result->key_->pkey.get();
  if (!key || !IsP256(key) || !PointOf(key, result->public_))
    return Fail(path + " is not a PEM private key of curve P-256");
  // The pair check runs only after public_ is filled, because it works on the finished SigningKey.
  PackVerifier verifier;
  TRY(KeyPairMatches(*result, verifier, path));
  return result;
}

Result<std::string> SigningKey::SignDer(const std::string& message) const {
  std::string der;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  // The first EVP_DigestSign, given no buffer, only reports the largest possible signature size;
  // the second signs and lowers len to the real DER length, which varies from signature to
  // signature, hence the resize after it.
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_->pkey.get()) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
  if (ok) {
    der.assign(len, '\0');
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&der[0]), &len,
                        reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    der.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return Fail("OpenSSL could not sign");
  return der;
}

Result<SignatureBytes> SigningKey::Sign(const std::string& message) const {
  const std::string der = TRY(SignDer(message));
  SignatureBytes signature;
  // RawFromDer turns OpenSSL's DER signature into the fixed r||s form that goes into the release
  // files.
  if (!RawFromDer(der, signature)) return Fail("OpenSSL gave a signature that is not ECDSA");
  return signature;
}

Result<PublicKey> LoadPublicKeyFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return Fail("cannot read the public key " + path);
  Pkey pkey(PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  PublicKey key;
  if (!pkey || !IsP256(pkey.get()) || !PointOf(pkey.get(), key))
    return Fail(path + " is not a PEM public key of curve P-256");
  return key;
}

bool PackVerifier::VerifyDer(const PublicKey& key, const std::string& message, const std::string& der) {
  Pkey pkey = KeyOfPoint(key);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // EVP_DigestVerify returns 1 only for a matching signature; 0 or a negative error value, for
  // example on malformed DER, both count as failure.
  const bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool PackVerifier::Verify(const PublicKey& key, const std::string& message, const SignatureBytes& signature) {
  const std::string der = DerFromRaw(signature);
  // An empty result from DerFromRaw means the raw bytes could not be encoded, so the check fails
  // without calling OpenSSL.
  return !der.empty() && VerifyDer(key, message, der);
}

bool Sha256Of(const std::string& bytes, Sha256Digest& digest) {
  unsigned int len = 0;
  // One-shot hash; the digest counts only if exactly 32 bytes came back.
  return EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

Result<Sha256Digest> Sha256OfFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail("cannot read " + path);
  Sha256Digest digest;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  // The file is hashed in 1 MiB pieces, so its size does not decide how much memory is used.
  std::string buffer(1 << 20, '\0');
  size_t n = 0;
  while (ok && (n = std::fread(&buffer[0], 1, buffer.size(), f)) > 0) ok = EVP_DigestUpdate(ctx, buffer.data(), n) == 1;
  // A zero from fread means either end of file or a read error; ferror tells them apart, so a file
  // cut short by an error is not reported as hashed.
  ok = ok && !std::ferror(f);
  unsigned int len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest.data(), &len) == 1 && len == 32;
  EVP_MD_CTX_free(ctx);
  std::fclose(f);
  if (!ok) return Fail("cannot hash " + path);
  return digest;
}

}  // namespace pack
