// Drive information form of a controller.
//
// Not built yet: this unit records the controller's PCI location and a
// copy of its configuration space (what the form will show) and publishes
// nothing; Start ignores its status.
#include "DuxNvmeDxe.h"

static VOID CopyConfigurationSpace(CONTROLLER_CONTEXT *Context) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  EFI_STATUS status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, ARRAY_SIZE(Context->PciConfig), Context->PciConfig);
  if (status == EFI_UNSUPPORTED) {
    // Host bridges without extended configuration access give the
    // classic 256 bytes only.
    pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, 64, Context->PciConfig);
  }
}

EFI_STATUS InstallDriveForm(CONTROLLER_CONTEXT *Context) {
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  EFI_STATUS status = Context->PciIo->GetLocation(Context->PciIo, &segment, &bus, &device, &function);
  if (EFI_ERROR(status)) return status;
  Context->RoutingId = (UINT16)(bus * 256 + device * 8 + function);
  CopyConfigurationSpace(Context);
  return EFI_UNSUPPORTED;
}

VOID RemoveDriveForm(CONTROLLER_CONTEXT *Context) { (void)Context; }
