/*
 * Wraps the boot-services pool calls: allocations come from boot-services data, a failed status
 * becomes null, and the zeroing and copying variants act only on a successful allocation.
 */
#include "MemoryAllocation.h"

#include "BaseMemory.h"
#include "UefiGlobals.h"

VOID *AllocatePool(UINTN Size) {
  VOID *buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &buffer))) return nullptr;
  return buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *buffer = AllocatePool(Size);
  if (buffer != nullptr) ZeroMem(buffer, Size);
  return buffer;
}

VOID *AllocateCopyPool(UINTN Size, const VOID *Source) {
  VOID *buffer = AllocatePool(Size);
  if (buffer != nullptr) CopyMem(buffer, Source, Size);
  return buffer;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}
