/*
 * Freestanding byte-level helpers for copying, filling and comparing memory, and for reading or
 * writing little-endian integers one byte at a time, so host byte order and alignment do not
 * matter. Copy and fill move eight-byte words when the addresses allow.
 */
#include "BaseMemory.h"

// Word-sized accesses through a type that may alias anything.
typedef UINT64 __attribute__((may_alias)) ALIASED_UINT64;

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *d = (UINT8 *)Destination;
  const UINT8 *s = (const UINT8 *)Source;
  if (d == s || Length == 0) return Destination;
  // A forward copy is used unless the destination starts inside the source. With d = s + 2 and
  // Length 5 the backward loop runs, so each source byte is read before it is overwritten.
  if (d < s || d >= s + Length) {
    UINTN i = 0;
    // Words are used only when both addresses are multiples of 8; the byte loop finishes the tail.
    if ((((UINTN)d | (UINTN)s) & 7) == 0) {
      for (; i + 8 <= Length; i += 8) *(ALIASED_UINT64 *)(d + i) = *(const ALIASED_UINT64 *)(s + i);
    }
    for (; i < Length; i++) d[i] = s[i];
  } else {
    for (UINTN i = Length; i > 0; i--) d[i - 1] = s[i - 1];
  }
  return Destination;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *p = (UINT8 *)Buffer;
  UINTN i = 0;
  if (((UINTN)p & 7) == 0) {
    // Multiplying replicates the byte into all eight lanes: 0xAB gives 0xABABABABABABABAB.
    UINT64 word = 0x0101010101010101ull * Value;
    for (; i + 8 <= Length; i += 8) *(ALIASED_UINT64 *)(p + i) = word;
  }
  for (; i < Length; i++) p[i] = Value;
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *a = (const UINT8 *)A;
  const UINT8 *b = (const UINT8 *)B;
  for (UINTN i = 0; i < Length; i++) {
    // The sign comes from the first differing bytes, taken as unsigned.
    if (a[i] != b[i]) return (INTN)a[i] - (INTN)b[i];
  }
  return 0;
}

BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0; }

UINT16 ReadLe16(const VOID *Address) {
  const UINT8 *p = (const UINT8 *)Address;
  return (UINT16)(p[0] | (p[1] << 8));
}

UINT32 ReadLe32(const VOID *Address) {
  const UINT8 *p = (const UINT8 *)Address;
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

UINT64 ReadLe64(const VOID *Address) {
  return (UINT64)ReadLe32(Address) | ((UINT64)ReadLe32((const UINT8 *)Address + 4) << 32);
}

VOID WriteLe16(VOID *Address, UINT16 Value) {
  UINT8 *p = (UINT8 *)Address;
  p[0] = (UINT8)Value;
  p[1] = (UINT8)(Value >> 8);
}

VOID WriteLe32(VOID *Address, UINT32 Value) {
  UINT8 *p = (UINT8 *)Address;
  for (int i = 0; i < 4; i++) p[i] = (UINT8)(Value >> (8 * i));
}

VOID WriteLe64(VOID *Address, UINT64 Value) {
  WriteLe32(Address, (UINT32)Value);
  WriteLe32((UINT8 *)Address + 4, (UINT32)(Value >> 32));
}
