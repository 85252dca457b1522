// Pool allocation from boot-services data. Every function returns null on
// failure; FreePool ignores null.
#pragma once

#include "UefiBase.h"

VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Source);
VOID FreePool(VOID *Buffer);
