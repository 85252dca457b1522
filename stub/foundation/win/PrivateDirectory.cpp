#include "foundation/win/PrivateDirectory.h"

#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemLibrary.h"

namespace {

constexpr DWORD kSddlRevision1 = 1;
constexpr int kNameAttempts = 100;

using RandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
using SddlToDescriptorFn = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);

std::string Hex16(unsigned long long value) { return HexDigits(value, 16, true); }

// Security attributes with the access list, or with none (the parent's) when
// not asked for; false when asked for and not to be had.
class Protection {
 public:
  Protection(bool wanted, const char* access) {
    if (!wanted) return;
    static const SddlToDescriptorFn toDescriptor = SystemProc<SddlToDescriptorFn>(
        "advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorA");
    ok_ = toDescriptor && toDescriptor(access, kSddlRevision1, &attributes_.lpSecurityDescriptor, nullptr);
  }
  ~Protection() {
    if (attributes_.lpSecurityDescriptor) LocalFree(attributes_.lpSecurityDescriptor);
  }
  Protection(const Protection&) = delete;
  Protection& operator=(const Protection&) = delete;
  bool Ok() const { return ok_; }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  SECURITY_ATTRIBUTES attributes_ = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  bool ok_ = true;
};

}  // namespace

unsigned long long UnpredictableNumber() {
  unsigned long long value = 0;
  // RtlGenRandom, exported by this name.
  static const RandomFn random = SystemProc<RandomFn>("advapi32.dll", "SystemFunction036");
  if (random && random(&value, sizeof value)) return value;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  value = (unsigned long long)counter.QuadPart * 0x9E3779B97F4A7C15ull;
  value ^= (unsigned long long)GetTickCount() << 32 ^ GetCurrentProcessId() << 16 ^ GetCurrentThreadId();
  return value;
}

PrivateDirectory::~PrivateDirectory() {
  if (hold_ != INVALID_HANDLE_VALUE) CloseHandle(hold_);
}

bool PrivateDirectory::Create(const std::string& base, const std::string& prefix, bool adminOnly) {
  Remove();
  // Asked to protect it and not able to: no folder at all.
  Protection protection(adminOnly, kAdminOnlyFolderAccess);
  if (!protection.Ok()) return false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = SetTrailingBackslash(base, true) + prefix + Hex16(UnpredictableNumber());
    if (CreateDirectoryA(path.c_str(), protection.Attributes())) {
      if (Hold(path)) return true;
      RemoveDirectoryA(path.c_str());
      return false;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

std::string WriteUniqueFile(const std::string& base, const std::string& prefix, const std::string& suffix,
                            const std::function<std::string(const std::string& path)>& contents, bool adminOnly) {
  Protection protection(adminOnly, kAdminOnlyFileAccess);
  if (!protection.Ok()) return std::string();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = SetTrailingBackslash(base, true) + prefix + Hex16(UnpredictableNumber()) + suffix;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, protection.Attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
      continue;
    }
    const std::string bytes = contents(path);
    DWORD written = 0;
    const bool ok = bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                                      written == bytes.size());
    CloseHandle(file);
    if (ok) return path;
    DeleteFileA(path.c_str());
    return std::string();
  }
  return std::string();
}

bool PrivateDirectory::Adopt(const std::string& path) {
  Remove();
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  return Hold(path);
}

bool PrivateDirectory::Hold(const std::string& path) {
  // Without delete sharing, the folder cannot be renamed or removed while
  // it is held, not even by whoever may delete entries of its parent.
  hold_ = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (hold_ == INVALID_HANDLE_VALUE) return false;
  // What is held must be a plain folder: not a link put in its place between
  // making and opening it.
  BY_HANDLE_FILE_INFORMATION held;
  if (!GetFileInformationByHandle(hold_, &held) || !(held.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(hold_);
    hold_ = INVALID_HANDLE_VALUE;
    return false;
  }
  path_ = ExcludeBackslash(path);
  return true;
}

void PrivateDirectory::Remove() {
  if (hold_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(hold_);
  hold_ = INVALID_HANDLE_VALUE;
  DeleteTree(path_, true);
  path_.clear();
}
