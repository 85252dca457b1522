/*
 * Wraps the ANSI system queries for the program's path, the system folders, the user, the
 * computer, the domain and the error text, and turns every failure into an empty string. Two
 * answers are kept for the process. The elevation check is held in a function-local static, and
 * the developer-mode flag in a byte where 0xFF means not yet read. The folder queries share
 * DirectoryQuery, which rejects empty and truncated results before setting the trailing backslash
 * as asked.
 */
#include "foundation/win/SystemEnvironment.h"

#include <vector>

#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/win/SystemLibrary.h"

namespace {

// Marks a cache as unread; 0 and 1 are the stored answers.
constexpr unsigned char kUnknown = 0xFF;
unsigned char g_isDeveloperMode = kUnknown;

// The query returns the length written, or the size needed when the buffer is too small. Both 0
// and any value of 261 or more give empty, so a truncated folder is never returned.
std::string DirectoryQuery(UINT (*query)(char*, UINT), Backslash backslash) {
  char buffer[261] = {0};
  UINT n = query(buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return "";
  return SetTrailingBackslash(buffer, backslash);
}

// These adapters give the three APIs one signature; GetTempPathA takes size and buffer in the
// other order.
UINT QueryTempPath(char* buffer, UINT size) { return GetTempPathA(size, buffer); }
UINT QueryWindowsDir(char* buffer, UINT size) { return GetWindowsDirectoryA(buffer, size); }
UINT QuerySystemDir(char* buffer, UINT size) { return GetSystemDirectoryA(buffer, size); }

}  // namespace

bool IsElevated() {
  using AllocateSidFn = BOOL(WINAPI*)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                      DWORD, PSID*);
  using CheckMembershipFn = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
  using FreeSidFn = PVOID(WINAPI*)(PSID);
  // The lambda runs on the first call only. A missing advapi32 entry or a failed SID allocation
  // counts as not elevated.
  static const int elevated = [] {
    const auto allocate = SystemProc<AllocateSidFn>("advapi32.dll", "AllocateAndInitializeSid");
    const auto check = SystemProc<CheckMembershipFn>("advapi32.dll", "CheckTokenMembership");
    const auto free = SystemProc<FreeSidFn>("advapi32.dll", "FreeSid");
    if (!allocate || !check || !free) return 0;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // Builds the builtin Administrators SID from two sub-authorities: the builtin domain and the
    // admins alias.
    if (!allocate(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
      return 0;
    }
    // Of a split token the group is deny-only until elevation.
    BOOL member = FALSE;
    // A null token checks the calling thread's token. A failed check also gives 0.
    const int result = check(nullptr, administrators, &member) && member ? 1 : 0;
    free(administrators);
    return result;
  }();
  return elevated == 1;
}

std::string GetExePath() {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    // GetModuleFileNameA returns the full buffer size when it truncates, so a result equal to the
    // size doubles the buffer and retries: 261, then 522, then 1044.
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      return std::string(buffer.data(), n);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetExeBaseName() { return FileNameOnly(GetExePath(), Extensions::Last); }

std::string GetExeDir(Backslash backslash) { return SetTrailingBackslash(PathDirectory(GetExePath()), backslash); }

std::string GetWindowsDir(Backslash backslash) { return DirectoryQuery(QueryWindowsDir, backslash); }
std::string GetSystemDir(Backslash backslash) { return DirectoryQuery(QuerySystemDir, backslash); }
std::string GetTempDir(Backslash backslash) { return DirectoryQuery(QueryTempPath, backslash); }

std::string GetUserName() {
  char buffer[257] = {0};
  DWORD size = sizeof buffer;
  if (!GetUserNameA(buffer, &size)) return "";
  return Trim(buffer);
}

std::string GetComputerName() {
  char buffer[MAX_COMPUTERNAME_LENGTH + 2] = {0};
  DWORD size = sizeof buffer;
  if (!GetComputerNameA(buffer, &size)) return "";
  return Trim(buffer);
}

std::string GetAccountDomain(const std::string& account) {
  if (account.empty()) return "";
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  // This first call only reports the buffer sizes needed. If either size stays zero, the account
  // was not resolved.
  LookupAccountNameA(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0 || domainSize == 0) return "";
  // The extra zero byte keeps the domain terminated whatever domainSize reports.
  std::vector<char> sid(sidSize), domain(domainSize + 1, '\0');
  if (!LookupAccountNameA(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) return "";
  return std::string(domain.data());
}

std::string GetUserDomain() { return GetAccountDomain(GetUserName()); }

std::string GetLastErrorText() {
  const DWORD code = GetLastError();
  char* message = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  // A code without a system message has no text.
  if (n == 0 || message == nullptr) return "";
  std::string text(message, n);
  LocalFree(message);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
  return text;
}

bool IsDeveloperMode() {
  if (g_isDeveloperMode == kUnknown) {
    char value[8] = {0};
    // Only the exact three-character value counts. A value too long for the 8-byte buffer is not
    // copied, and n is then the size needed, so it never matches. The result is read once, and
    // later changes to the variable are not seen.
    DWORD n = GetEnvironmentVariableA("DVX", value, sizeof value);
    g_isDeveloperMode = (n == 3 && std::string(value) == "947") ? 1 : 0;
  }
  return g_isDeveloperMode == 1;
}

