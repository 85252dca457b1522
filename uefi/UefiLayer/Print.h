// Small formatter for fixed buffers.
//
// Conversions: %a (ASCII text), %s (UTF-16 text), %c, %d/%i, %u, %x/%X,
// %%; flags '-' and '0', a decimal width, and 'l'/'L' (also "ll") for a
// 64-bit argument. Hexadecimal is always upper case. Without 'l' an integer
// argument is read as 32 bits, so "%x" of a 64-bit value shows its low
// 32 bits. Output is always terminated; what does not fit is dropped.
#pragma once

#include <stdarg.h>

#include "UefiBase.h"

// BufferSize is in bytes, as for the firmware's own print services.
// Both return the number of characters written, without the terminator.
UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);
UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, va_list Marker);
UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker);
