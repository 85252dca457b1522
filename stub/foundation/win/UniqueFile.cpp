/*
 * Creates files under random names with CREATE_NEW, so an existing file is never opened or
 * overwritten, and can attach an admin-only access list given in SDDL. UnpredictableNumber feeds
 * UnpredictableName. AccessAttributes owns the converted descriptor and frees it with LocalFree
 * when it goes out of scope, and WriteUniqueFile relies on that on each of its exits.
 */
#include "foundation/win/UniqueFile.h"

#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemLibrary.h"

namespace {

constexpr DWORD kSddlRevision1 = 1;
// Bounds the retries when a generated name collides with an existing file.
constexpr int kNameAttempts = 100;

using RandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
using SddlToDescriptorFn = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);

}  // namespace

unsigned long long UnpredictableNumber() {
  unsigned long long value = 0;
  // RtlGenRandom, exported by this name.
  static const RandomFn random = SystemProc<RandomFn>("advapi32.dll", "SystemFunction036");
  // The clock-and-id mix below runs only when the random entry is missing or fails.
  if (random && random(&value, sizeof value)) return value;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  value = (unsigned long long)counter.QuadPart * 0x9E3779B97F4A7C15ull;
  value ^= (unsigned long long)GetTickCount() << 32 ^ GetCurrentProcessId() << 16 ^ GetCurrentThreadId();
  return value;
}

std::string UnpredictableName(const std::string& base, const std::string& prefix, const std::string& suffix) {
  return SetTrailingBackslash(base, Backslash::With) + prefix +
         HexDigits(UnpredictableNumber(), 16, HexLetters::Upper) + suffix;
}

Access AccessOfThisRun() { return IsElevated() ? Access::AdminOnly : Access::Inherited; }

AccessAttributes::AccessAttributes(Access wanted, const char* access) {
  // Inherited leaves the descriptor null and ok_ true, so the parent folder's access applies.
  if (wanted == Access::Inherited) return;
  static const SddlToDescriptorFn toDescriptor =
      SystemProc<SddlToDescriptorFn>("advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorA");
  // Ok() is false when the conversion entry is missing or the string is rejected; the descriptor
  // is then null and nothing is freed.
  ok_ = toDescriptor && toDescriptor(access, kSddlRevision1, &attributes_.lpSecurityDescriptor, nullptr);
}

AccessAttributes::~AccessAttributes() {
  if (attributes_.lpSecurityDescriptor) LocalFree(attributes_.lpSecurityDescriptor);
}

std::string WriteUniqueFile(const std::string& base, const std::string& prefix, const std::string& suffix,
                            const std::function<std::string(const std::string& path)>& contents, Access access) {
  AccessAttributes protection(access, kAdminOnlyFileAccess);
  if (!protection.Ok()) return std::string();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = UnpredictableName(base, prefix, suffix);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, protection.Attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // Only a name collision retries; any other error, such as a missing folder, ends the call
      // with empty.
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
      continue;
    }
    // contents runs only once the file exists, so it can embed the final path.
    const std::string bytes = contents(path);
    DWORD written = 0;
    // Empty contents write nothing and still succeed. A failed or short write deletes the new file
    // and returns empty.
    const bool ok = bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                                      written == bytes.size());
    CloseHandle(file);
    if (ok) return path;
    DeleteFileA(path.c_str());
    return std::string();
  }
  // Reached only when all 100 generated names already existed.
  return std::string();
}
