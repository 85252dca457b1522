// The child handles the driver made on a controller: those that opened its
// PCI I/O as children. For the host tests and the driver fuzzer alike.
#pragma once
#include <vector>

#include "DuxNvmeDxe/DuxNvmeDxe.h"

inline std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE controller) {
  std::vector<EFI_HANDLE> children;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(controller, &gEfiPciIoProtocolGuid, &entries, &count))) return children;
  for (UINTN i = 0; i < count; i++) {
    if (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) children.push_back(entries[i].ControllerHandle);
  }
  FreePool(entries);
  return children;
}
