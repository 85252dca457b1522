/*
 * Decides whether this process runs under WOW64 with every kernel32 and advapi32 entry the program
 * needs there. Each answer is cached in a byte that starts at 0xFF. IsWindows64 stores 0 before
 * testing, so any failed step leaves false cached for later calls.
 */
#include "foundation/win/Win64.h"

#include <windows.h>

#include "foundation/win/SystemLibrary.h"

namespace {

constexpr unsigned char kUnknown = 0xFF;

// Looks only at already loaded libraries, since GetModuleHandleA loads nothing; a library not yet
// loaded reads as missing, and that answer is cached.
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

}  // namespace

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
  // A process that is not under WOW64, such as one on 32-bit Windows, stops here with false.
  if (!isWow64Process(GetCurrentProcess(), &wow64) || !wow64) return false;
  if (g_hasRedirectionCalls == kUnknown) {
    // These local caches only feed the combined g_hasRedirectionCalls answer.
    unsigned char disable = kUnknown, revert = kUnknown;
    g_hasRedirectionCalls = (HasEntry(disable, "kernel32.dll", "Wow64DisableWow64FsRedirection") &&
                             HasEntry(revert, "kernel32.dll", "Wow64RevertWow64FsRedirection"))
                                ? 1
                                : 0;
  }
  if (g_hasRedirectionCalls != 1) return false;
  unsigned char wow64Dir = kUnknown, deleteKeyEx = kUnknown;
  if (!HasEntry(wow64Dir, "kernel32.dll", "GetSystemWow64DirectoryA")) return false;
  // Loads advapi32 from System32 when it is not yet loaded, so HasEntry can see RegDeleteKeyExA.
  if (GetModuleHandleA("advapi32.dll") == nullptr) LoadSystemLibrary("advapi32.dll");
  if (!HasEntry(deleteKeyEx, "advapi32.dll", "RegDeleteKeyExA")) return false;
  g_isWindows64 = 1;
  return true;
}

