// The address the firmware jumps to (the linker's entry symbol). There is
// no runtime to start: record the tables and hand over to the module.
#include "UefiGlobals.h"

extern "C" EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  return ModuleEntry(ImageHandle, SystemTable);
}
