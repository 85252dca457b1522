#include "foundation/win/Win64.h"

#include <shellapi.h>

#include <vector>

#include "foundation/DelimitedList.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/RegistryWin.h"

namespace {

constexpr unsigned char kUnknown = 0xFF;

bool HasEntry(unsigned char& cache, const char* library, const char* entry) {
  if (cache == kUnknown) {
    HMODULE module = GetModuleHandleA(library);
    cache = (module != nullptr && GetProcAddress(module, entry) != nullptr) ? 1 : 0;
  }
  return cache == 1;
}

unsigned char g_hasNativeSystemInfo = kUnknown;
unsigned char g_hasWow64Query = kUnknown;
unsigned char g_hasRedirectionCalls = kUnknown;
unsigned char g_isWindows64 = kUnknown;
unsigned char g_isWinXP = kUnknown;
unsigned char g_isDeveloperMode = kUnknown;

// The version functions, bound from System32 (the library is no KnownDLL).
struct VersionFunctions {
  using InfoSizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
  using InfoFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
  InfoSizeFn infoSize = SystemProc<InfoSizeFn>("version.dll", "GetFileVersionInfoSizeA");
  InfoFn info = SystemProc<InfoFn>("version.dll", "GetFileVersionInfoA");
  QueryFn query = SystemProc<QueryFn>("version.dll", "VerQueryValueA");
};

const VersionFunctions& Version() {
  static const VersionFunctions functions;
  return functions;
}

bool VersionQuery(std::vector<char>& block, const char* item, void** value, UINT* size) {
  return Version().query && Version().query(block.data(), item, value, size);
}

// The version block of a file, or empty.
std::vector<char> ReadVersionBlock(const std::string& path) {
  const std::string file = path.empty() ? GetExeName(false) : path;
  if (!Version().infoSize || !Version().info) return {};
  DWORD ignored = 0;
  DWORD size = Version().infoSize(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> block(size < 16384 ? 16384 : size, '\0');
  if (!Version().info(file.c_str(), 0, DWORD(block.size()), block.data())) return {};
  return block;
}

std::string Normalised(const std::string& version, int width, int parts) {
  return (width > 1 || parts < 4) ? VersionText(version, width, parts) : version;
}

std::string DirectoryQuery(UINT (*query)(char*, UINT), bool add) {
  char buffer[261] = {0};
  UINT n = query(buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return "";
  return SetTrailingBackslash(buffer, add);
}

UINT QueryTempPath(char* buffer, UINT size) { return GetTempPathA(size, buffer); }
UINT QueryWindowsDir(char* buffer, UINT size) { return GetWindowsDirectoryA(buffer, size); }
UINT QuerySystemDir(char* buffer, UINT size) { return GetSystemDirectoryA(buffer, size); }

UINT g_autoPlayMessage = 0;

}  // namespace

const OSVERSIONINFOA& GetOSVersionInfo() {
  static OSVERSIONINFOA info = [] {
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    static_assert(sizeof(OSVERSIONINFOA) == 148, "version record size");
    if (!GetVersionExA(&v)) return v;
    OSVersionNumbers reported{v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId};
    if (reported.major >= 6 && reported.minor >= 3) {
      OSVersionNumbers corrected = CorrectOSVersion(reported, GetKernelVersion());
      v.dwMajorVersion = corrected.major;
      v.dwMinorVersion = corrected.minor;
      v.dwBuildNumber = corrected.build;
    }
    return v;
  }();
  return info;
}

OSNameInfo GetOSName() {
  const OSVERSIONINFOA& v = GetOSVersionInfo();
  OSVersionNumbers numbers{v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId};
  const bool nt = v.dwPlatformId == VER_PLATFORM_WIN32_NT;
  return OSNameFor(numbers, nt && IsWindows64(), nt && IsServer(), v.szCSDVersion);
}

DWORD GetOSFlag() { return GetOSName().flag; }

bool IsElevated() {
  using AllocateSidFn = BOOL(WINAPI*)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                      DWORD, PSID*);
  using CheckMembershipFn = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
  using FreeSidFn = PVOID(WINAPI*)(PSID);
  static const int elevated = [] {
    const auto allocate = SystemProc<AllocateSidFn>("advapi32.dll", "AllocateAndInitializeSid");
    const auto check = SystemProc<CheckMembershipFn>("advapi32.dll", "CheckTokenMembership");
    const auto free = SystemProc<FreeSidFn>("advapi32.dll", "FreeSid");
    if (!allocate || !check || !free) return 0;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!allocate(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
      return 0;
    }
    // Of a split token the group is deny-only until elevation.
    BOOL member = FALSE;
    const int result = check(nullptr, administrators, &member) && member ? 1 : 0;
    free(administrators);
    return result;
  }();
  return elevated == 1;
}

bool IsWinNT() { return GetOSVersionInfo().dwPlatformId == VER_PLATFORM_WIN32_NT; }

bool IsWinXP() {
  if (g_isWinXP == kUnknown) {
    const OSVERSIONINFOA& v = GetOSVersionInfo();
    g_isWinXP = (IsWinNT() && v.dwMajorVersion == 5 && v.dwMinorVersion == 1) ? 1 : 0;
  }
  return g_isWinXP == 1;
}

bool IsWin8OrLater() {
  const OSVERSIONINFOA& v = GetOSVersionInfo();
  return IsWin8OrLaterFor({v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId});
}

bool IsWindows64() {
  if (g_isWindows64 != kUnknown) return g_isWindows64 == 1;
  g_isWindows64 = 0;
  if (!HasEntry(g_hasNativeSystemInfo, "kernel32.dll", "GetNativeSystemInfo")) return false;
  if (!HasEntry(g_hasWow64Query, "kernel32.dll", "IsWow64Process")) return false;
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto isWow64Process =
      reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
  BOOL wow64 = FALSE;
  if (!isWow64Process(GetCurrentProcess(), &wow64) || !wow64) return false;
  if (g_hasRedirectionCalls == kUnknown) {
    unsigned char disable = kUnknown, revert = kUnknown;
    g_hasRedirectionCalls = (HasEntry(disable, "kernel32.dll", "Wow64DisableWow64FsRedirection") &&
                             HasEntry(revert, "kernel32.dll", "Wow64RevertWow64FsRedirection"))
                                ? 1
                                : 0;
  }
  if (g_hasRedirectionCalls != 1) return false;
  unsigned char wow64Dir = kUnknown, deleteKeyEx = kUnknown;
  if (!HasEntry(wow64Dir, "kernel32.dll", "GetSystemWow64DirectoryA")) return false;
  if (GetModuleHandleA("advapi32.dll") == nullptr) LoadSystemLibrary("advapi32.dll");
  if (!HasEntry(deleteKeyEx, "advapi32.dll", "RegDeleteKeyExA")) return false;
  g_isWindows64 = 1;
  return true;
}

bool IsServer() {
  if (GetSystemMetrics(SM_SERVERR2) != 0) return true;
  OSVERSIONINFOEXA ex = {};
  ex.dwOSVersionInfoSize = sizeof ex;
  static_assert(sizeof(OSVERSIONINFOEXA) == 156, "extended version record size");
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex))) return false;
  return ex.wProductType == VER_NT_DOMAIN_CONTROLLER || ex.wProductType == VER_NT_SERVER;
}

std::string GetExeVersion(const std::string& path, int width, int parts) {
  std::vector<char> block = ReadVersionBlock(path);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  if (block.empty() || !VersionQuery(block, "\\", reinterpret_cast<void**>(&fixed), &size) ||
      fixed == nullptr || size < sizeof(VS_FIXEDFILEINFO)) {
    TraceException("no version information in " + (path.empty() ? GetExeName(false) : path),
                   "Utils.GetExeVersion()", "");
    return "";
  }
  const std::string text = IntToStr(HIWORD(fixed->dwFileVersionMS)) + "." + IntToStr(LOWORD(fixed->dwFileVersionMS)) +
                           "." + IntToStr(HIWORD(fixed->dwFileVersionLS)) + "." + IntToStr(LOWORD(fixed->dwFileVersionLS));
  return Normalised(text, width, parts);
}

std::string GetProductVersion(const std::string& path, int width, int parts) {
  std::vector<char> block = ReadVersionBlock(path);
  if (block.empty()) return "";
  WORD* translation = nullptr;
  UINT size = 0;
  if (!VersionQuery(block, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
      translation == nullptr || size < 2 * sizeof(WORD)) {
    return "";
  }
  const std::string query =
      "\\StringFileInfo\\" + HexDigits(translation[0], 4, false) + HexDigits(translation[1], 4, false) + "\\ProductVersion";
  char* value = nullptr;
  if (!VersionQuery(block, query.c_str(), reinterpret_cast<void**>(&value), &size) || value == nullptr) return "";
  // size counts characters, the closing NUL included when present.
  std::string text(value, size);
  text = text.substr(0, text.find('\0'));
  return Normalised(ReplaceChar(text, ',', '.'), width, parts);
}

std::string GetKernelVersion() { return GetProductVersion(GetSystemDir(true) + "kernel32.dll", 1, 4); }

std::string GetExeName(bool nameOnly) {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      std::string path(buffer.data(), n);
      return nameOnly ? FileNameOnly(path, false) : path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetExeDir(bool addBackslash) { return SetTrailingBackslash(PathDirectory(GetExeName(false)), addBackslash); }

std::string GetWindowsDir(bool addBackslash) { return DirectoryQuery(QueryWindowsDir, addBackslash); }
std::string GetSystemDir(bool addBackslash) { return DirectoryQuery(QuerySystemDir, addBackslash); }
std::string GetTempDir(bool addBackslash) { return DirectoryQuery(QueryTempPath, addBackslash); }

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

namespace {

std::string CurrentVersionKey() {
  return IsWinNT() ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
                   : "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
}

}  // namespace

std::string GetRegisteredOwner() {
  std::string owner = Trim(ReadRegString(CurrentVersionKey(), "RegisteredOwner", "", IsWindows64()));
  return owner.empty() ? GetUserName() : owner;
}

std::string GetRegisteredOrganization() {
  return Trim(ReadRegString(CurrentVersionKey(), "RegisteredOrganization", "", IsWindows64()));
}

std::string GetAccountDomain(const std::string& account) {
  if (account.empty()) return "";
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  LookupAccountNameA(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0 || domainSize == 0) return "";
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
    DWORD n = GetEnvironmentVariableA("DVX", value, sizeof value);
    g_isDeveloperMode = (n == 3 && std::string(value) == "947") ? 1 : 0;
  }
  return g_isDeveloperMode == 1;
}

int GetScreenDpiY() {
  static int dpi = [] {
    HDC screen = GetDC(nullptr);
    int value = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return value;
  }();
  return dpi;
}

int PointsToPixels(int points) { return MulDiv(points, GetScreenDpiY(), 72); }

void CenterInWorkArea(int width, int height, int& x, int& y) {
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  CenterInArea(area.left, area.top, area.right, area.bottom, width, height, x, y);
}

HWND GetTopOwner(HWND window) {
  HWND top = window;
  while (top != nullptr) {
    HWND owner = GetWindow(top, GW_OWNER);
    if (owner == nullptr) break;
    top = owner;
  }
  return top;
}

std::string GetWindowClassName(HWND window) {
  if (window == nullptr) return "";
  std::vector<char> buffer(1025, '\0');
  int n = GetClassNameA(window, buffer.data(), int(buffer.size()));
  return n > 0 ? std::string(buffer.data(), size_t(n)) : "";
}

std::string GetWindowTextOf(HWND window) {
  if (window == nullptr) return "";
  std::vector<char> buffer(102401, '\0');
  int n = GetWindowTextA(window, buffer.data(), int(buffer.size()));
  return n > 0 ? std::string(buffer.data(), size_t(n)) : "";
}

bool ShellOpen(const std::string& file, const std::string& parameters, int showState) {
  HINSTANCE result = ShellExecuteA(GetDesktopWindow(), nullptr, file.c_str(),
                                   parameters.empty() ? nullptr : parameters.c_str(), nullptr, showState);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

void SetAutoPlaySuppression(bool on) { g_autoPlayMessage = on ? RegisterWindowMessageA("QueryCancelAutoPlay") : 0; }

UINT GetAutoPlayMessage() { return g_autoPlayMessage; }

namespace {

bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

// Start-up, before the program's main code runs: the path helpers learn the
// code page's lead bytes, and the libraries are loaded.
struct StartupLoader {
  StartupLoader() {
    SetLeadBytePredicate(IsAnsiLeadByte);
    LoadStartupLibraries();
  }
} g_startupLoader;

}  // namespace
