/*
 * Binds the bcrypt.dll entries once and builds three services on them: an incremental SHA-256
 * object, an ECDSA P-256 signature check over a message's SHA-256, and random bytes.
 * CngEntries::Get is all or nothing, so each caller tests for null before using any entry.
 * CngSha256 owns its algorithm handle, its hash handle and the hash object's memory; Add may be
 * called repeatedly and Finish once, and after any failure both report false. Verify and HashFile
 * both hash through CngSha256, and each handle opened here is closed again on every way out.
 */
#include "foundation/win/CngCrypto.h"

#include <bcrypt.h>

#include <cstring>

#include "foundation/win/SystemLibrary.h"

struct CngEntries {
  using OpenAlgorithm = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
  using CloseAlgorithm = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
  using GetProperty = NTSTATUS(WINAPI*)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
  using CreateHash = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
  using HashData = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
  using FinishHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
  using DestroyHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
  using ImportKeyPair = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                          ULONG, ULONG);
  using VerifySignature = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
  using DestroyKey = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);
  using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

  // Each pointer is looked up by name in bcrypt.dll when the single instance is built; Complete()
  // then decides whether the set is usable.
  OpenAlgorithm openAlgorithm = Proc<OpenAlgorithm>("BCryptOpenAlgorithmProvider");
  CloseAlgorithm closeAlgorithm = Proc<CloseAlgorithm>("BCryptCloseAlgorithmProvider");
  GetProperty getProperty = Proc<GetProperty>("BCryptGetProperty");
  CreateHash createHash = Proc<CreateHash>("BCryptCreateHash");
  HashData hashData = Proc<HashData>("BCryptHashData");
  FinishHash finishHash = Proc<FinishHash>("BCryptFinishHash");
  DestroyHash destroyHash = Proc<DestroyHash>("BCryptDestroyHash");
  ImportKeyPair importKeyPair = Proc<ImportKeyPair>("BCryptImportKeyPair");
  VerifySignature verifySignature = Proc<VerifySignature>("BCryptVerifySignature");
  DestroyKey destroyKey = Proc<DestroyKey>("BCryptDestroyKey");
  GenRandom genRandom = Proc<GenRandom>("BCryptGenRandom");

  bool Complete() const {
    // True only when all eleven entries were bound.
    return openAlgorithm && closeAlgorithm && getProperty && createHash && hashData && finishHash && destroyHash &&
           importKeyPair && verifySignature && destroyKey && genRandom;
  }
  // Bound once: the entries never change while the process runs.
  static const CngEntries* Get() {
    // A function-local static is built once even when several threads call; an incomplete set is
    // kept but reported as null on every call.
    static const CngEntries entries;
    return entries.Complete() ? &entries : nullptr;
  }

 private:
  template <typename Fn>
  static Fn Proc(const char* name) {
    return SystemProc<Fn>("bcrypt.dll", name);
  }
};

namespace {

// NTSTATUS values of zero or above mean success, as with NT_SUCCESS.
bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

std::unique_ptr<CngSha256> CngSha256::Open() {
  const CngEntries* cng = CngEntries::Get();
  if (!cng) return nullptr;
  std::unique_ptr<CngSha256> h(new CngSha256);
  // Set before any step can fail, so the destructor, run by unique_ptr on each early return, can
  // release whatever was opened.
  h->cng_ = cng;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(cng->openAlgorithm(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return nullptr;
  h->algorithm_ = algorithm;
  // Vista wants the caller to give the hash object's memory.
  DWORD objectLength = 0;
  ULONG got = 0;
  // The object length must be nonzero and at most 1 MiB before that many bytes are set aside.
  if (!Succeeded(cng->getProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                  sizeof objectLength, &got, 0)) ||
      objectLength == 0 || objectLength > (1u << 20))
    return nullptr;
  // This buffer is handed to BCryptCreateHash and must live as long as the hash handle; the
  // destructor body destroys the hash before the member is freed.
  h->object_.assign(objectLength, '\0');
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(cng->createHash(algorithm, &hash, reinterpret_cast<PUCHAR>(&h->object_[0]), objectLength, nullptr,
                                 0, 0)))
    return nullptr;
  h->hash_ = hash;
  return h;
}

CngSha256::~CngSha256() {
  // The hash is destroyed before its algorithm provider is closed.
  if (hash_) cng_->destroyHash(hash_);
  if (algorithm_) cng_->closeAlgorithm(algorithm_, 0);
}

bool CngSha256::Add(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Once failed_ is set, no more data is hashed and this and every later call return false.
  while (!failed_ && size > 0) {
    // Lengths are ULONG, so data goes in pieces of at most 2^30 bytes: 2^31 + 5 bytes go as 2^30,
    // 2^30 and 5.
    const ULONG piece = size > (1u << 30) ? (1u << 30) : ULONG(size);
    failed_ = !Succeeded(cng_->hashData(hash_, const_cast<PUCHAR>(p), piece, 0));
    p += piece;
    size -= piece;
  }
  return !failed_;
}

bool CngSha256::Finish(Sha256Digest& digest) {
  if (failed_) return false;
  failed_ = true;  // a hash finishes once
  return Succeeded(cng_->finishHash(hash_, digest.data(), ULONG(digest.size()), 0));
}

bool CngVerifier::Verify(const PublicKey& key, const std::string& message, const SignatureBytes& signature) {
  const CngEntries* cng = CngEntries::Get();
  // The message is hashed first; the key is imported and the signature checked against that
  // digest, and any failure gives false.
  std::unique_ptr<CngSha256> hash = CngSha256::Open();
  Sha256Digest digest;
  if (!cng || !hash || !hash->Add(message.data(), message.size()) || !hash->Finish(digest)) return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(cng->openAlgorithm(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
  // BCRYPT_ECCKEY_BLOB header, then X and Y.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size(), '\0');
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  // cbKey is the length of one coordinate; after the header the blob holds X then Y, each 32 bytes
  // long.
  header.cbKey = 32;
  memcpy(&blob[0], &header, sizeof header);
  memcpy(&blob[sizeof header], key.data(), key.size());
  BCRYPT_KEY_HANDLE handle = nullptr;
  bool ok = Succeeded(cng->importKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle,
                                         reinterpret_cast<PUCHAR>(&blob[0]), ULONG(blob.size()), 0));
  if (ok) {
    // BCryptVerifySignature takes a non-const pointer, so a local copy of the signature is passed.
    SignatureBytes copy = signature;
    ok = Succeeded(cng->verifySignature(handle, nullptr, digest.data(), ULONG(digest.size()), copy.data(),
                                        ULONG(copy.size()), 0));
    // The key is destroyed only when the import gave one.
    cng->destroyKey(handle);
  }
  cng->closeAlgorithm(algorithm, 0);
  return ok;
}

bool HashFile(const std::string& path, Sha256Digest& digest, int64_t& size) {
  std::unique_ptr<CngSha256> hash = CngSha256::Open();
  if (!hash) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Read in 64 KiB blocks; a successful read of 0 bytes ends the loop at end of file, and a failed
  // read ends it with false.
  std::string buffer(1 << 16, '\0');
  size = 0;
  DWORD got = 0;
  bool ok = true;
  while (ok && (ok = ReadFile(file, &buffer[0], DWORD(buffer.size()), &got, nullptr) != 0) && got > 0) {
    ok = hash->Add(buffer.data(), got);
    // size counts every byte read, so on success it is the number of bytes hashed.
    size += got;
  }
  CloseHandle(file);
  return ok && hash->Finish(digest);
}

bool CngRandomBytes(void* out, size_t size) {
  const CngEntries* cng = CngEntries::Get();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // The RNG provider by handle: Vista has no system-preferred flag.
  if (!cng || size > 0xffffffffu || !Succeeded(cng->openAlgorithm(&algorithm, BCRYPT_RNG_ALGORITHM, nullptr, 0)))
    return false;
  const bool ok = Succeeded(cng->genRandom(algorithm, static_cast<PUCHAR>(out), ULONG(size), 0));
  cng->closeAlgorithm(algorithm, 0);
  return ok;
}
