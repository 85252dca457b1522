// The tables and handle every module of this project works with, set once
// by the image entry before the module's own entry runs.
#pragma once

#include "UefiTables.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// Each module defines its entry and its name (used in debug output).
EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
extern const CHAR8 gModuleName[];
