// The program's load-configuration directory, which the linker (or, for a
// linker that does not, tools/pe_load_config.py) points the image at. It is
// here for one field: the system
// resolves the imports of the libraries the program imports (user32's,
// shell32's, ...) from System32 only, not from the program's folder, which
// a user can write (a Downloads folder). Those loads happen before any code
// of ours runs, so RestrictDllSearch cannot cover them.
#include <windows.h>

#include <cstddef>

namespace {

// The structure's fields up to the security cookie, the size the system
// expects of 32-bit programs; no cookie and no safe exception handler table,
// so the system applies none of their checks.
struct LoadConfiguration {
  DWORD Size;
  DWORD TimeDateStamp;
  WORD MajorVersion;
  WORD MinorVersion;
  DWORD GlobalFlagsClear;
  DWORD GlobalFlagsSet;
  DWORD CriticalSectionDefaultTimeout;
  DWORD DeCommitFreeBlockThreshold;
  DWORD DeCommitTotalFreeThreshold;
  DWORD LockPrefixTable;
  DWORD MaximumAllocationSize;
  DWORD VirtualMemoryThreshold;
  DWORD ProcessHeapFlags;
  DWORD ProcessAffinityMask;
  WORD CSDVersion;
  WORD DependentLoadFlags;
  DWORD EditList;
  DWORD SecurityCookie;
};
static_assert(sizeof(LoadConfiguration) == 0x40, "the size of 32-bit programs");
static_assert(offsetof(LoadConfiguration, DependentLoadFlags) == 0x36, "the system's layout");

constexpr WORD kSearchSystem32 = 0x800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
// Only reported by the system; lets the build find the structure.
constexpr DWORD kMarker = 0x4746434C;

}  // namespace

extern "C" __attribute__((used)) const LoadConfiguration _load_config_used = {
    sizeof(LoadConfiguration), kMarker, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kSearchSystem32, 0, 0};
