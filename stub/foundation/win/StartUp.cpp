/*
 * Runs the start-up steps in a fixed order, so the DLL search is restricted before any library can
 * be loaded.
 */
#include "foundation/win/StartUp.h"

#include <windows.h>

#include "foundation/Files.h"
#include "foundation/win/IniWin.h"
#include "foundation/win/SystemLibrary.h"

namespace {

bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

}  // namespace

void StartUp() {
  RestrictDllSearch();
  SetLeadBytePredicate(IsAnsiLeadByte);
  StartIniReads();
  LoadStartupLibraries();
}
