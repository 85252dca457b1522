/*
 * Formats debug lines into a 256-byte stack buffer behind a module-name prefix and writes them to
 * the debug port. The level is ignored, and an assertion halts after its line.
 */
#include "Debug.h"

#include "Print.h"
#include "UefiGlobals.h"

static VOID WriteText(const CHAR8 *Text) {
  UINTN n = 0;
  while (Text[n] != 0) n++;
  DebugPortWrite(Text, n);
}

VOID DebugPrint(UINTN Level, const CHAR8 *Format, ...) {
  (void)Level;
  CHAR8 line[256];
  UINTN prefix = AsciiSPrint(line, sizeof(line), "[%a] ", gModuleName);
  va_list marker;
  va_start(marker, Format);
  // The message fills whatever room the prefix leaves.
  AsciiVSPrint(line + prefix, sizeof(line) - prefix, Format, marker);
  va_end(marker);
  WriteText(line);
}

VOID DebugAssert(const CHAR8 *File, UINTN Line, const CHAR8 *Description) {
  CHAR8 line[256];
  AsciiSPrint(line, sizeof(line), "ASSERT [%a] %a(%lu): %a\n", gModuleName, File, (UINT64)Line, Description);
  WriteText(line);
  DebugPortHalt();
}
