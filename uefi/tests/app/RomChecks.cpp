// The option-ROM run: the firmware found the test driver in the
// controller's ROM, dispatched it during PCI enumeration, and booted the
// Shell script that started this application from a namespace that the
// driver serves. Group "rom".
#include "TestApp.h"

namespace {

// The driver-binding handles that hold the controller's PCI I/O by driver.
UINTN DriversOf(EFI_HANDLE Controller, EFI_HANDLE *Drivers, UINTN Capacity) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0, found = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &entries, &count))) return 0;
  for (UINTN i = 0; i < count; i++) {
    if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) continue;
    if (found < Capacity) Drivers[found] = entries[i].AgentHandle;
    found++;
  }
  FreePool(entries);
  return found;
}

// TRUE when Path begins with all nodes of Prefix (its end node aside).
BOOLEAN StartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Prefix, UINTN *PrefixBytes) {
  *PrefixBytes = GetDevicePathSize(Prefix) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return GetDevicePathSize(Path) > *PrefixBytes && CompareMem(Path, Prefix, *PrefixBytes) == 0;
}

}  // namespace

VOID RunRomChecks(EFI_HANDLE ImageHandle) {
  EFI_HANDLE controller = FindNvmeController(0);
  if (!Report("rom", "controller", controller != nullptr, "")) return;

  EFI_HANDLE drivers[4] = {nullptr, nullptr, nullptr, nullptr};
  UINTN count = DriversOf(controller, drivers, ARRAY_SIZE(drivers));
  Report("rom", "one_driver", count == 1, "%lu drivers hold the controller", (UINT64)count);
  Report("rom", "ours", count >= 1 && HasProtocol(drivers[0], &kTestTagGuid) &&
                            HasProtocol(controller, &kManagedControllerGuid), "");

  // An image from a PCI option ROM is loaded through the controller's
  // path plus an offset range within its ROM.
  EFI_LOADED_IMAGE_PROTOCOL *driverImage = nullptr;
  if (count >= 1) gBS->HandleProtocol(drivers[0], &gEfiLoadedImageProtocolGuid, (VOID **)&driverImage);
  const EFI_DEVICE_PATH_PROTOCOL *file = driverImage != nullptr ? driverImage->FilePath : nullptr;
  Report("rom", "from_option_rom",
         driverImage != nullptr && driverImage->DeviceHandle == controller && file != nullptr &&
             file->Type == MEDIA_DEVICE_PATH && file->SubType == MEDIA_RELATIVE_OFFSET_RANGE_DP,
         "device %a, file node %u/%u", driverImage != nullptr && driverImage->DeviceHandle == controller ? "ok" : "other",
         file != nullptr ? file->Type : 0, file != nullptr ? file->SubType : 0);

  // This application's volume: the controller, one of its namespaces,
  // then the partition.
  EFI_LOADED_IMAGE_PROTOCOL *self = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *volumePath = nullptr, *controllerPath = nullptr;
  gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&self);
  if (self != nullptr) gBS->HandleProtocol(self->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&volumePath);
  gBS->HandleProtocol(controller, &gEfiDevicePathProtocolGuid, (VOID **)&controllerPath);
  UINTN prefix = 0;
  BOOLEAN onNamespace = volumePath != nullptr && controllerPath != nullptr &&
                        StartsWith(volumePath, controllerPath, &prefix);
  const EFI_DEVICE_PATH_PROTOCOL *next = onNamespace ? (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)volumePath + prefix)
                                                     : nullptr;
  Report("rom", "booted_from_namespace",
         next != nullptr && next->Type == MESSAGING_DEVICE_PATH && next->SubType == MSG_NVME_NAMESPACE_DP, "");
}
