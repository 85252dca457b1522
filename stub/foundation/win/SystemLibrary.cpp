/*
 * Keeps library loads out of user-writable folders. RestrictDllSearch narrows the loader's default
 * search, and LoadSystemLibrary loads by an absolute path built from GetSystemDirectoryA.
 * GetDllProc and LoadStartupLibraries build on that loader. Both start-up functions latch a static
 * flag, so repeated calls do nothing.
 */
#include "foundation/win/SystemLibrary.h"

#include <string>

namespace {

// Values of the loader's search flags, fixed by the system.
constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryFn = BOOL(WINAPI*)(LPCSTR);

// Binds kernel32 entries by name so the program still starts where they are missing; the result is
// null then.
template <typename Fn>
Fn KernelEntry(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

std::string SystemFolder() {
  char buffer[MAX_PATH + 1] = {0};
  UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
  // Empty on failure or when the folder would not fit in MAX_PATH characters.
  return (n == 0 || n >= MAX_PATH) ? std::string() : std::string(buffer, n);
}

}  // namespace

void RestrictDllSearch() {
  static bool done = false;
  if (done) return;
  done = true;
  if (auto restrict = KernelEntry<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories")) {
    // If the call fails, the code falls through to SetDllDirectoryA as well.
    if (restrict(kSearchSystem32)) return;
  }
  // Older systems: at least the current folder leaves the search.
  if (auto setDirectory = KernelEntry<SetDllDirectoryFn>("SetDllDirectoryA")) setDirectory("");
}

HMODULE LoadSystemLibrary(const char* name) {
  const std::string folder = SystemFolder();
  if (folder.empty() || name == nullptr || *name == '\0') return nullptr;
  const std::string path = folder + (folder.back() == '\\' ? "" : "\\") + name;
  // SetErrorMode returns the old mode; the second call keeps the old flags and adds the
  // suppression.
  UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  SetErrorMode(previous | SEM_NOOPENFILEERRORBOX);
  // With this flag, the library's own imports are searched from its System32 folder.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  SetErrorMode(previous);
  return module;
}

FARPROC GetDllProc(const char* library, const char* entry) {
  HMODULE module = LoadSystemLibrary(library);
  // The loaded module is never freed here, so the returned address stays valid.
  return module ? GetProcAddress(module, entry) : nullptr;
}

void LoadStartupLibraries() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const char* name : {"shell32.dll", "USP10.dll", "MSLS31.dll", "RICHED32.DLL"}) LoadSystemLibrary(name);
}
