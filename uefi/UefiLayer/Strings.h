// Length, comparison and copy of NUL-terminated ASCII and UTF-16 texts.
#pragma once

#include "UefiBase.h"

UINTN AsciiStrLen(const CHAR8 *String);
UINTN StrLen(const CHAR16 *String);
UINTN StrSize(const CHAR16 *String);  // bytes including the terminator
INTN AsciiStrCmp(const CHAR8 *A, const CHAR8 *B);
INTN StrCmp(const CHAR16 *A, const CHAR16 *B);
INTN StrnCmp(const CHAR16 *A, const CHAR16 *B, UINTN Length);
// Compares Length characters, folding ASCII letters only.
BOOLEAN AsciiStrnEqualNoCase(const CHAR8 *A, const CHAR8 *B, UINTN Length);
// First occurrence of Needle in Haystack, or null.
const CHAR16 *StrStr(const CHAR16 *Haystack, const CHAR16 *Needle);
// Compares Length characters of UTF-16 texts, folding ASCII letters only;
// stops early (unequal) at a terminator in either.
BOOLEAN StrnEqualNoCase(const CHAR16 *A, const CHAR16 *B, UINTN Length);
// Copies at most Capacity-1 characters and always terminates (Capacity > 0).
VOID StrCopyBounded(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source);

// Copies a fixed-length, space-padded identify field out as ASCII without
// its trailing spaces (and without anything after an embedded NUL).
// Destination holds at least FieldLength + 1 bytes.
VOID CopyTrimmedField(CHAR8 *Destination, const UINT8 *Field, UINTN FieldLength);
// Widens an ASCII text into UTF-16 with at most Capacity-1 characters.
VOID AsciiToUnicodeBounded(CHAR16 *Destination, UINTN Capacity, const CHAR8 *Source);
