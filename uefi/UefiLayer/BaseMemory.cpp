#include "BaseMemory.h"

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *d = (UINT8 *)Destination;
  const UINT8 *s = (const UINT8 *)Source;
  if (d == s || Length == 0) return Destination;
  if (d < s || d >= s + Length) {
    for (UINTN i = 0; i < Length; i++) d[i] = s[i];
  } else {
    for (UINTN i = Length; i > 0; i--) d[i - 1] = s[i - 1];
  }
  return Destination;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  volatile UINT8 *p = (volatile UINT8 *)Buffer;
  for (UINTN i = 0; i < Length; i++) p[i] = Value;
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *a = (const UINT8 *)A;
  const UINT8 *b = (const UINT8 *)B;
  for (UINTN i = 0; i < Length; i++) {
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
