/*
 * Implements NUL-terminated ASCII and UTF-16 helpers without any library: length, byte size,
 * three-way compare, bounded copy and widen, substring search, and case-insensitive compares that
 * fold only A to Z. Each function walks its text until a terminator or the given bound, and none
 * of them allocates.
 */
#include "Strings.h"

UINTN AsciiStrLen(const CHAR8 *String) {
  UINTN n = 0;
  while (String[n] != 0) n++;
  return n;
}

UINTN StrLen(const CHAR16 *String) {
  UINTN n = 0;
  while (String[n] != 0) n++;
  return n;
}

// Example: "ab" has length 2, so the result is (2 + 1) * 2 = 6 bytes.
UINTN StrSize(const CHAR16 *String) { return (StrLen(String) + 1) * sizeof(CHAR16); }

INTN AsciiStrCmp(const CHAR8 *A, const CHAR8 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  // Both bytes go through UINT8, so characters 0x80 and above sort after ASCII even where char is
  // signed.
  return (INTN)(UINT8)*A - (INTN)(UINT8)*B;
}

INTN StrCmp(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return (INTN)*A - (INTN)*B;
}

INTN StrnCmp(const CHAR16 *A, const CHAR16 *B, UINTN Length) {
  for (UINTN i = 0; i < Length; i++) {
    // Returns at the first difference, or at a terminator that both texts share, where the
    // difference is 0.
    if (A[i] != B[i] || A[i] == 0) return (INTN)A[i] - (INTN)B[i];
  }
  return 0;
}

static CHAR8 FoldAscii(CHAR8 c) { return (c >= 'A' && c <= 'Z') ? (CHAR8)(c - 'A' + 'a') : c; }

BOOLEAN AsciiStrnEqualNoCase(const CHAR8 *A, const CHAR8 *B, UINTN Length) {
  for (UINTN i = 0; i < Length; i++) {
    if (FoldAscii(A[i]) != FoldAscii(B[i])) return FALSE;
    // This is reached only after the folded characters matched, so B ends here too. "Ab" and "aB"
    // therefore match for any Length.
    if (A[i] == 0) return TRUE;
  }
  return TRUE;
}

VOID StrCopyBounded(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source) {
  UINTN i = 0;
  for (; i + 1 < Capacity && Source[i] != 0; i++) Destination[i] = Source[i];
  Destination[i] = 0;
}

VOID CopyTrimmedField(CHAR8 *Destination, const UINT8 *Field, UINTN FieldLength) {
  UINTN length = 0;
  while (length < FieldLength && Field[length] != 0) length++;
  while (length > 0 && Field[length - 1] == ' ') length--;
  for (UINTN i = 0; i < length; i++) Destination[i] = (CHAR8)Field[i];
  Destination[length] = 0;
}

VOID AsciiToUnicodeBounded(CHAR16 *Destination, UINTN Capacity, const CHAR8 *Source) {
  UINTN i = 0;
  for (; i + 1 < Capacity && Source[i] != 0; i++) Destination[i] = (CHAR16)(UINT8)Source[i];
  Destination[i] = 0;
}

const CHAR16 *StrStr(const CHAR16 *Haystack, const CHAR16 *Needle) {
  if (*Needle == 0) return Haystack;
  for (; *Haystack != 0; Haystack++) {
    UINTN i = 0;
    while (Needle[i] != 0 && Haystack[i] == Needle[i]) i++;
    if (Needle[i] == 0) return Haystack;
  }
  return nullptr;
}

static CHAR16 FoldWide(CHAR16 c) { return (c >= u'A' && c <= u'Z') ? (CHAR16)(c - u'A' + u'a') : c; }

BOOLEAN StrnEqualNoCase(const CHAR16 *A, const CHAR16 *B, UINTN Length) {
  for (UINTN i = 0; i < Length; i++) {
    // A terminator in either text ends the comparison, and the texts are equal only if both end
    // here.
    if (A[i] == 0 || B[i] == 0) return A[i] == B[i];
    if (FoldWide(A[i]) != FoldWide(B[i])) return FALSE;
  }
  return TRUE;
}
