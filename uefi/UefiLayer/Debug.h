// Debug and assertion output. Lines go to the debug port (the legacy
// serial port in the firmware) prefixed with the module name.
#pragma once

#include "UefiBase.h"

#define DEBUG_INFO 0x00000040u
#define DEBUG_ERROR 0x80000000u

VOID DebugPrint(UINTN Level, const CHAR8 *Format, ...);
// Reports a failed assertion and stops the module (never returns).
[[noreturn]] VOID DebugAssert(const CHAR8 *File, UINTN Line, const CHAR8 *Description);

#define ASSERT(expr) \
  do { \
    if (!(expr)) DebugAssert(__FILE__, __LINE__, #expr); \
  } while (0)
#define ASSERT_EFI_ERROR(status) \
  do { \
    if (EFI_ERROR(status)) DebugAssert(__FILE__, __LINE__, "!EFI_ERROR (" #status ")"); \
  } while (0)

// Implemented per platform: the serial port in the firmware, stderr on the
// host. Writes Length bytes.
VOID DebugPortWrite(const CHAR8 *Text, UINTN Length);
[[noreturn]] VOID DebugPortHalt();
