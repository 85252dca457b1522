/*
 * Storage for the image handle and firmware tables, null until assigned.
 */
#include "UefiGlobals.h"

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
