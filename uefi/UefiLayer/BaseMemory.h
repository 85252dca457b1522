// Memory and GUID helpers that need no firmware service.
#pragma once

#include "UefiBase.h"

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B);

// Little-endian field access for on-the-wire structures; safe at any
// alignment.
UINT16 ReadLe16(const VOID *Address);
UINT32 ReadLe32(const VOID *Address);
UINT64 ReadLe64(const VOID *Address);
VOID WriteLe16(VOID *Address, UINT16 Value);
VOID WriteLe32(VOID *Address, UINT32 Value);
VOID WriteLe64(VOID *Address, UINT64 Value);
