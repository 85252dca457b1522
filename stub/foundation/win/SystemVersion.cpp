/*
 * Answers system version questions from one GetVersionExA record computed per process, and reads
 * file version resources through version.dll bound from System32. When the reported major version
 * is at least 6 and the minor at least 3, the major, minor and build are replaced with
 * kernel32.dll's product version. GetKernelVersion obtains that through GetProductVersion,
 * ReadVersionBlock and VersionQuery. The name, flag, NT, XP and Windows 8 checks all derive from
 * the corrected record, while IsServer queries the extended record on every call. The owner texts
 * come from the CurrentVersion key, read in the 64-bit view when IsWindows64 holds.
 */
#include "foundation/win/SystemVersion.h"

#include <vector>

#include "foundation/DelimitedList.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/RegistryWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemLibrary.h"
#include "foundation/win/Win64.h"

namespace {

constexpr unsigned char kUnknown = 0xFF;
// The IsWinXP cache: 0xFF means unread, then 0 or 1.
unsigned char g_isWinXP = kUnknown;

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
  // The three entries are bound once, on first use; any of them may be null.
  static const VersionFunctions functions;
  return functions;
}

// False when the query entry is missing, as well as when the item is absent.
bool VersionQuery(std::vector<char>& block, const char* item, void** value, UINT* size) {
  return Version().query && Version().query(block.data(), item, value, size);
}

// The version block of a file, or empty.
std::vector<char> ReadVersionBlock(const std::string& path) {
  const std::string file = path.empty() ? GetExePath() : path;
  if (!Version().infoSize || !Version().info) return {};
  DWORD ignored = 0;
  DWORD size = Version().infoSize(file.c_str(), &ignored);
  if (size == 0) return {};
  // At least 16384 bytes are allocated even for a smaller block, and the whole buffer size is
  // passed to GetFileVersionInfoA.
  std::vector<char> block(size < 16384 ? 16384 : size, '\0');
  if (!Version().info(file.c_str(), 0, DWORD(block.size()), block.data())) return {};
  return block;
}

// With the defaults (width 1, parts 4), the text passes unchanged; any other width above 1 or
// fewer parts goes through VersionText.
std::string Normalised(const std::string& version, int width, int parts) {
  return (width > 1 || parts < 4) ? VersionText(version, width, parts) : version;
}

}  // namespace

const OSVERSIONINFOA& GetOSVersionInfo() {
  // Computed on the first call. If GetVersionExA fails, the record stays zeroed apart from its
  // size field.
  static OSVERSIONINFOA info = [] {
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    static_assert(sizeof(OSVERSIONINFOA) == 148, "version record size");
    if (!GetVersionExA(&v)) return v;
    OSVersionNumbers reported{v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId};
    // Only major, minor and build are replaced with CorrectOSVersion's result; the platform id and
    // the service-pack text stay as reported.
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
  // For non-NT platforms, the 64-bit and server flags are passed as false without being queried.
  return OSNameFor(numbers, nt && IsWindows64(), nt && IsServer(), v.szCSDVersion);
}

DWORD GetOSFlag() { return GetOSName().flag; }

bool IsWinNT() { return GetOSVersionInfo().dwPlatformId == VER_PLATFORM_WIN32_NT; }

bool IsWinXP() {
  if (g_isWinXP == kUnknown) {
    const OSVERSIONINFOA& v = GetOSVersionInfo();
    // XP is the NT platform at version 5.1.
    g_isWinXP = (IsWinNT() && v.dwMajorVersion == 5 && v.dwMinorVersion == 1) ? 1 : 0;
  }
  return g_isWinXP == 1;
}

bool IsWin8OrLater() {
  const OSVERSIONINFOA& v = GetOSVersionInfo();
  return IsWin8OrLaterFor({v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId});
}

bool IsServer() {
  // A nonzero SM_SERVERR2 counts as a server before the product type is read.
  if (GetSystemMetrics(SM_SERVERR2) != 0) return true;
  OSVERSIONINFOEXA ex = {};
  ex.dwOSVersionInfoSize = sizeof ex;
  static_assert(sizeof(OSVERSIONINFOEXA) == 156, "extended version record size");
  // The extended record is passed through the base type; its larger size field makes GetVersionExA
  // fill wProductType.
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex))) return false;
  return ex.wProductType == VER_NT_DOMAIN_CONTROLLER || ex.wProductType == VER_NT_SERVER;
}

std::string GetExeVersion(const std::string& path, int width, int parts) {
  std::vector<char> block = ReadVersionBlock(path);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  // "\\" asks for the fixed VS_FIXEDFILEINFO root. A missing block, a missing entry or a too-short
  // answer is traced and gives empty.
  if (block.empty() || !VersionQuery(block, "\\", reinterpret_cast<void**>(&fixed), &size) ||
      fixed == nullptr || size < sizeof(VS_FIXEDFILEINFO)) {
    TraceException("no version information in " + (path.empty() ? GetExePath() : path), "Utils.GetExeVersion()", "");
    return "";
  }
  // The two halves hold four 16-bit numbers, high word first. For example, MS 0x00050001 and LS
  // 0x0A280000 give "5.1.2600.0".
  const std::string text = IntToStr(HIWORD(fixed->dwFileVersionMS)) + "." + IntToStr(LOWORD(fixed->dwFileVersionMS)) +
                           "." + IntToStr(HIWORD(fixed->dwFileVersionLS)) + "." + IntToStr(LOWORD(fixed->dwFileVersionLS));
  return Normalised(text, width, parts);
}

std::string GetProductVersion(const std::string& path, int width, int parts) {
  std::vector<char> block = ReadVersionBlock(path);
  if (block.empty()) return "";
  WORD* translation = nullptr;
  UINT size = 0;
  // The first translation pair (language, then code page) selects the string table; fewer than two
  // words gives empty.
  if (!VersionQuery(block, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
      translation == nullptr || size < 2 * sizeof(WORD)) {
    return "";
  }
  // Each word becomes four lowercase hex digits, so language 0x0409 with code page 0x04B0 names
  // the table "040904b0".
  const std::string query = "\\StringFileInfo\\" + HexDigits(translation[0], 4, HexLetters::Lower) +
                            HexDigits(translation[1], 4, HexLetters::Lower) + "\\ProductVersion";
  char* value = nullptr;
  if (!VersionQuery(block, query.c_str(), reinterpret_cast<void**>(&value), &size) || value == nullptr) return "";
  // size counts characters, the closing NUL included when present.
  std::string text(value, size);
  // Everything from the first NUL onward is dropped, so a counted terminator never enters the
  // result.
  text = text.substr(0, text.find('\0'));
  // Commas become dots, so a version written as 6,3,9600,0 reads 6.3.9600.0.
  return Normalised(ReplaceChar(text, ',', '.'), width, parts);
}

// Width 1 and parts 4 leave the four numbers unchanged for CorrectOSVersion.
std::string GetKernelVersion() { return GetProductVersion(GetSystemDir(Backslash::With) + "kernel32.dll", 1, 4); }

namespace {

std::string CurrentVersionKey() {
  // NT systems keep these values under the "Windows NT" key, and others under "Windows".
  return IsWinNT() ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
                   : "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
}

// The owner's names are kept in the 64-bit view where there is one.
RegistryView OwnerView() { return IsWindows64() ? RegistryView::Native64 : RegistryView::Own; }

}  // namespace

std::string GetRegisteredOwner() {
  std::string owner = Trim(ReadRegString(CurrentVersionKey(), "RegisteredOwner", "", OwnerView()));
  // A missing or blank owner falls back to the logged-on user's name.
  return owner.empty() ? GetUserName() : owner;
}

std::string GetRegisteredOrganization() {
  return Trim(ReadRegString(CurrentVersionKey(), "RegisteredOrganization", "", OwnerView()));
}
