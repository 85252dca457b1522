// Image entry and unload, the interfaces on the image handle, and the
// table of controllers this image manages.
#include "DuxNvmeDxe.h"

const CHAR8 gModuleName[] = "DuxNvmeDxe0113";

// Identifies the interface that each controller managed by this image carries. Unload finds the
// controllers to disconnect by looking for this GUID.
const EFI_GUID gDuxManagedControllerGuid = {0x4B30BA9B, 0x88A9, 0x4B67, {0x88, 0x27, 0x59, 0x03, 0x8B, 0x8E, 0xFB, 0xA9}};
const EFI_GUID gDuxPassThruAliasGuid = {0x5F4E59C5, 0x1E8A, 0x49DB, {0xB5, 0x3C, 0xE5, 0xC6, 0x95, 0xE8, 0x17, 0xFF}};
const EFI_GUID gDuxVendorInfoProtocolGuid = {0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};
const EFI_GUID gDuxDriverTestTagGuid = {0x29D0AE80, 0xB6D6, 0x449D, {0x82, 0xCA, 0xCF, 0x2B, 0xCC, 0xE3, 0xB6, 0x00}};
const EFI_GUID gDuxFormSetGuid = {0x71F61AC9, 0xBDD7, 0x41AC, {0xBD, 0x3F, 0xA4, 0x7E, 0xDB, 0xD3, 0xF3, 0xDA}};

// The image and binding handles start out null. ModuleEntry fills them in before the binding is
// installed.
EFI_DRIVER_BINDING_PROTOCOL gDuxDriverBinding = {DuxNvmeSupported, DuxNvmeStart, DuxNvmeStop, DUX_DRIVER_VERSION,
                                                 nullptr, nullptr};

// These language lists serve both the name and the diagnostics interfaces. The older forms take
// three-letter codes and the 2 forms take RFC 4646 codes.
static CHAR8 kIso639Languages[] = "eng";
static CHAR8 kRfc4646Languages[] = "en";

EFI_COMPONENT_NAME_PROTOCOL gDuxComponentName = {DuxGetDriverName, DuxGetControllerName, kIso639Languages};
EFI_COMPONENT_NAME2_PROTOCOL gDuxComponentName2 = {DuxGetDriverName, DuxGetControllerName, kRfc4646Languages};
// FirmwareVersion starts at zero. ModuleEntry sets it just before this interface is installed.
EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL gDuxSupportedEfiVersion = {sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL),
                                                                    0};
EFI_DRIVER_DIAGNOSTICS_PROTOCOL gDuxDriverDiagnostics = {DuxRunDiagnostics, kIso639Languages};
EFI_DRIVER_DIAGNOSTICS2_PROTOCOL gDuxDriverDiagnostics2 = {DuxRunDiagnostics, kRfc4646Languages};
EFI_DRIVER_HEALTH_PROTOCOL gDuxDriverHealth = {DuxGetHealthStatus, DuxHealthRepair};
DRIVER_TEST_TAG gDuxDriverTestTag;

// A slot is free when its Controller is null. gManagedControllerCount counts the occupied slots,
// so it stays between 0 and DUX_MAX_CONTROLLERS.
MANAGED_CONTROLLER_SLOT gManagedControllers[DUX_MAX_CONTROLLERS];
UINT32 gManagedControllerCount = 0;

// Stores the pair in the lowest-indexed free slot and counts it. Returns FALSE once the count has
// reached DUX_MAX_CONTROLLERS. For example, with slots 0 and 2 taken, slot 1 is filled.
BOOLEAN AddManagedController(EFI_HANDLE Controller, CONTROLLER_CONTEXT *Context) {
  if (gManagedControllerCount >= DUX_MAX_CONTROLLERS) return FALSE;
  for (UINT32 i = 0; i < DUX_MAX_CONTROLLERS; i++) {
    if (gManagedControllers[i].Controller == nullptr) {
      gManagedControllers[i].Controller = Controller;
      gManagedControllers[i].Context = Context;
      gManagedControllerCount++;
      return TRUE;
    }
  }
  return FALSE;
}

// Matches by context, not by handle, and clears only the first occupied slot that matches. A
// context that is not in the table leaves both the table and the count unchanged.
VOID RemoveManagedController(CONTROLLER_CONTEXT *Context) {
  for (UINT32 i = 0; i < DUX_MAX_CONTROLLERS; i++) {
    if (gManagedControllers[i].Controller != nullptr && gManagedControllers[i].Context == Context) {
      gManagedControllers[i].Controller = nullptr;
      gManagedControllers[i].Context = nullptr;
      gManagedControllerCount--;
      return;
    }
  }
}

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)SystemTable;
  EFI_LOADED_IMAGE_PROTOCOL *loadedImage = nullptr;
  // The Unload hook must be placed on the loaded image so that the firmware can unload this driver
  // later.
  EFI_STATUS status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&loadedImage);
  ASSERT_EFI_ERROR(status);
  loadedImage->Unload = DuxNvmeUnload;

  gDuxDriverBinding.ImageHandle = ImageHandle;
  gDuxDriverBinding.DriverBindingHandle = ImageHandle;
  EFI_HANDLE handle = ImageHandle;
  // handle starts as ImageHandle, so the interfaces are installed on the image handle itself
  // rather than on a new handle.
  status = gBS->InstallMultipleProtocolInterfaces(&handle, &gEfiDriverBindingProtocolGuid, &gDuxDriverBinding,
                                                  &gEfiComponentNameProtocolGuid, &gDuxComponentName,
                                                  &gEfiComponentName2ProtocolGuid, &gDuxComponentName2, nullptr);
  ASSERT_EFI_ERROR(status);

  // Zeroing clears Reserved, so only the signature and the value carry data.
  ZeroMem(&gDuxDriverTestTag, sizeof(gDuxDriverTestTag));
  CopyMem(gDuxDriverTestTag.Signature, "GQV_TEST", 8);
  gDuxDriverTestTag.Value = 4;
  gDuxSupportedEfiVersion.FirmwareVersion = DUX_FIRMWARE_VERSION;

  // The status of this second install becomes the image's entry status.
  return gBS->InstallMultipleProtocolInterfaces(
      &handle, &gEfiDriverSupportedEfiVersionProtocolGuid, &gDuxSupportedEfiVersion, &gEfiDriverDiagnosticsProtocolGuid,
      &gDuxDriverDiagnostics, &gEfiDriverDiagnostics2ProtocolGuid, &gDuxDriverDiagnostics2,
      &gEfiDriverHealthProtocolGuid, &gDuxDriverHealth, &gDuxDriverTestTagGuid, &gDuxDriverTestTag, nullptr);
}

EFI_STATUS EFIAPI DuxNvmeUnload(EFI_HANDLE ImageHandle) {
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  // Finds every handle that carries the managed-controller interface. If the lookup fails, the
  // disconnect step is skipped.
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, &gDuxManagedControllerGuid, nullptr, &count, &handles);
  if (!EFI_ERROR(status)) {
    for (UINTN i = 0; i < count; i++) {
      // Passing ImageHandle detaches only this driver, which runs its Stop. On the first failure
      // Unload returns at once: controllers already disconnected stay disconnected, and every
      // interface stays installed.
      status = gBS->DisconnectController(handles[i], ImageHandle, nullptr);
      if (EFI_ERROR(status)) {
        FreePool(handles);
        return status;
      }
    }
    FreePool(handles);
  }

  // The two component-name interfaces are not in this list. They are removed one by one below, and
  // only after this call succeeds.
  status = gBS->UninstallMultipleProtocolInterfaces(
      ImageHandle, &gEfiDriverBindingProtocolGuid, &gDuxDriverBinding, &gEfiDriverSupportedEfiVersionProtocolGuid,
      &gDuxSupportedEfiVersion, &gEfiDriverDiagnosticsProtocolGuid, &gDuxDriverDiagnostics,
      &gEfiDriverDiagnostics2ProtocolGuid, &gDuxDriverDiagnostics2, &gEfiDriverHealthProtocolGuid, &gDuxDriverHealth,
      &gDuxDriverTestTagGuid, &gDuxDriverTestTag, nullptr);
  if (EFI_ERROR(status)) {
    // Our code is about to be freed; refusing keeps the firmware from
    // calling into released memory through what is still installed.
    return status;
  }

  // Each name interface is removed only if it is found, and the results are ignored. Unload
  // reports success either way.
  VOID *interface = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiComponentNameProtocolGuid, &interface))) {
    gBS->UninstallProtocolInterface(ImageHandle, &gEfiComponentNameProtocolGuid, interface);
  }
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiComponentName2ProtocolGuid, &interface))) {
    gBS->UninstallProtocolInterface(ImageHandle, &gEfiComponentName2ProtocolGuid, interface);
  }
  return EFI_SUCCESS;
}
