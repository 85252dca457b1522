// SHA-256, ECDSA P-256 verification and random bytes through Windows CNG.
// bcrypt.dll is not a KnownDLL on every Windows this program runs on, so it is bound at
// run time from System32 (foundation/win/SystemLibrary.h); only the calls
// that Vista already has are used (no one-shot BCryptHash).
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Signatures.h"

// The bcrypt entries the program uses; all null when the library is missing.
struct CngEntries;

class CngSha256 : public Sha256 {
 public:
  // Null when CNG is not there or refuses SHA-256.
  static std::unique_ptr<CngSha256> Open();
  ~CngSha256() override;
  bool Add(const void* data, size_t size) override;
  bool Finish(Sha256Digest& digest) override;

 private:
  CngSha256() = default;
  const CngEntries* cng_ = nullptr;
  void* algorithm_ = nullptr;
  void* hash_ = nullptr;
  std::string object_;  // the hash object's memory, owned by us
  bool failed_ = false;
};

class CngVerifier : public SignatureVerifier {
 public:
  bool Verify(const PublicKey& key, const std::string& message, const SignatureBytes& signature) override;
};

// Random bytes from the system's generator; false when CNG gives none.
bool CngRandomBytes(void* out, size_t size);

// SHA-256 and size of a whole file; false when it cannot be read or hashed.
bool HashFile(const std::string& path, Sha256Digest& digest, int64_t& size);
