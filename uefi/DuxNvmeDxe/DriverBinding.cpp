// Supported, Start and Stop of the driver binding.
#include "DuxNvmeDxe.h"

// Accepts a controller only when the remaining path is absent, an end node or a single NVMe
// namespace node, both protocols can be opened by this driver, and the class code and IDs match.
// Each open made here is closed again before returning.
EFI_STATUS EFIAPI DuxNvmeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (RemainingDevicePath != nullptr && !IsDevicePathEnd(RemainingDevicePath)) {
    if (RemainingDevicePath->Type != MESSAGING_DEVICE_PATH || RemainingDevicePath->SubType != MSG_NVME_NAMESPACE_DP ||
        DevicePathNodeLength(RemainingDevicePath) != sizeof(NVME_NAMESPACE_DEVICE_PATH)) {
      return EFI_UNSUPPORTED;
    }
  }

  EFI_DEVICE_PATH_PROTOCOL *parentPath = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&parentPath,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // EFI_ALREADY_STARTED means this driver already holds the handle; success lets Start add more
  // namespace devices.
  if (status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;
  gBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);

  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo, This->DriverBindingHandle,
                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;

  UINT8 classCode[3] = {0, 0, 0};
  // Bytes 0, 1 and 2 are the programming interface, subclass and base class, in configuration
  // space order.
  status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, PCI_CLASS_CODE_OFFSET, sizeof(classCode), classCode);
  if (!EFI_ERROR(status)) {
    if (classCode[0] != PCI_IF_NVM_EXPRESS || classCode[1] != PCI_SUBCLASS_NVM || classCode[2] != PCI_CLASS_MASS_STORAGE) {
      status = EFI_UNSUPPORTED;
    } else {
      UINT32 ids = 0;
      // One dword read yields the vendor ID in the low 16 bits and the device ID in the high 16.
      status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, PCI_VENDOR_ID_OFFSET, 1, &ids);
      if (!EFI_ERROR(status) && !IsAcceptedDevice((UINT16)ids, (UINT16)(ids >> 16))) status = EFI_UNSUPPORTED;
    }
  }
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return status;
}

// Everything Start acquired for a new controller, released in reverse
// order. Each step checks whether its resource was acquired.
VOID ReleaseNewController(CONTROLLER_CONTEXT *Context) {
  // The exit boot services event goes first, so the hand-over cannot run on a context being torn
  // down.
  if (Context->ExitBootServicesEvent != nullptr) {
    gBS->CloseEvent(Context->ExitBootServicesEvent);
    Context->ExitBootServicesEvent = nullptr;
  }
  if (Context->QueueMapping != nullptr) {
    // The controller may already hold the queue addresses: stop it first.
    NvmeControllerDisable(Context);
    Context->PciIo->Unmap(Context->PciIo, Context->QueueMapping);
    Context->QueueMapping = nullptr;
  }
  ReleasePassThruCache(Context);
  if (Context->QueueMemory != nullptr) {
    Context->PciIo->FreeBuffer(Context->PciIo, NVME_QUEUE_PAGES, Context->QueueMemory);
    Context->QueueMemory = nullptr;
  }
  if (Context->PciAttributesSaved) {
    // A controller that would not stop keeps no way to memory.
    UINT64 attributes = Context->OriginalPciAttributes;
    if (Context->Failed) attributes &= ~EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
    Context->PciIo->Attributes(Context->PciIo, EfiPciIoAttributeOperationSet, attributes, nullptr);
  }
  FreeNameTable(Context->ControllerNameTable);
  Context->ControllerNameTable = nullptr;
  FreePool(Context->IdentifyController);
  Context->IdentifyController = nullptr;
  // The context itself is freed last; callers must not use it afterwards.
  FreePool(Context);
}

// The operating system takes over next: the drive must hear of it
// before power may go away.
static VOID EFIAPI ShutDownAtExitBootServices(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  // Runs at TPL_NOTIFY from the event created in Start, with the controller's context as its
  // argument.
  NvmeControllerHandOver((CONTROLLER_CONTEXT *)Context);
}

// Drops both BY_DRIVER opens Start made on the controller handle.
static VOID CloseControllerOpens(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  gBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
}

// Gets NVME_QUEUE_PAGES of pages through PCI I/O and maps them as a common buffer, so CPU and
// controller share the queues. On failure whatever was obtained stays in QueueMemory and
// QueueMapping for ReleaseNewController to undo.
EFI_STATUS AllocateQueueMemory(CONTROLLER_CONTEXT *Context) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  EFI_STATUS status = pciIo->AllocateBuffer(pciIo, AllocateAnyPages, EfiBootServicesData, NVME_QUEUE_PAGES,
                                            &Context->QueueMemory, 0);
  if (EFI_ERROR(status)) {
    Context->QueueMemory = nullptr;
    return status;
  }
  UINTN bytes = NVME_QUEUE_BYTES;
  status = pciIo->Map(pciIo, EfiPciIoOperationBusMasterCommonBuffer, Context->QueueMemory, &bytes, &Context->QueueBus,
                      &Context->QueueMapping);
  if (EFI_ERROR(status)) {
    Context->QueueMapping = nullptr;
    return status;
  }
  // A partial mapping would leave queue pages the controller cannot reach.
  if (bytes < NVME_QUEUE_BYTES) return EFI_OUT_OF_RESOURCES;
  // Zeroed only once the full mapping has succeeded.
  ZeroMem(Context->QueueMemory, NVME_QUEUE_BYTES);
  return EFI_SUCCESS;
}

// Fills identity, handles and the pass-thru protocol; Mode points back into the context, so the
// protocol is valid only as long as the context lives.
VOID FillContext(CONTROLLER_CONTEXT *Context, EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                 EFI_PCI_IO_PROTOCOL *PciIo, EFI_DEVICE_PATH_PROTOCOL *ParentPath) {
  Context->Signature = CONTROLLER_CONTEXT_SIGNATURE;
  Context->ControllerHandle = Controller;
  Context->ImageHandle = This->ImageHandle;
  Context->DriverBindingHandle = This->DriverBindingHandle;
  Context->PciIo = PciIo;
  Context->ParentDevicePath = ParentPath;
  Context->PassThruMode.Attributes = EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL |
                                     EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL |
                                     EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM;
  // Transfer buffers must start on 4-byte boundaries.
  Context->PassThruMode.IoAlign = 4;
  Context->PassThruMode.NvmeVersion = 0x00010100;
  Context->PassThru.Mode = &Context->PassThruMode;
  Context->PassThru.PassThru = NvmePassThru;
  Context->PassThru.GetNextNamespace = NvmeGetNextNamespace;
  Context->PassThru.BuildDevicePath = NvmeBuildDevicePath;
  Context->PassThru.GetNamespace = NvmeGetNamespace;
  InitVendorInfo(&Context->VendorInfo);
}

// With no remaining path each namespace GetNextNamespace reports gets a device, at most
// DUX_MAX_NAMESPACE_WALK of them; an end node creates none; any other path creates the one
// namespace it names, when GetNamespace resolves it.
static VOID CreateNamespaceDevices(CONTROLLER_CONTEXT *Context, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *passThru = &Context->PassThru;
  if (RemainingDevicePath == nullptr) {
    // Starting from NVME_ALL_NAMESPACES makes GetNextNamespace return the first namespace.
    UINT32 namespaceId = NVME_ALL_NAMESPACES;
    // Every id up to the reported count costs an identify command; a
    // controller claiming billions of namespaces must not stall the boot.
    for (UINT32 walked = 0; walked < DUX_MAX_NAMESPACE_WALK; walked++) {
      if (EFI_ERROR(passThru->GetNextNamespace(passThru, &namespaceId))) break;
      CreateNamespaceDevice(Context, namespaceId);
    }
  } else if (!IsDevicePathEnd(RemainingDevicePath)) {
    UINT32 namespaceId = 0;
    if (!EFI_ERROR(passThru->GetNamespace(passThru, RemainingDevicePath, &namespaceId))) {
      CreateNamespaceDevice(Context, namespaceId);
    }
  }
}

// Takes a controller in order: device path and PCI I/O opens, queue memory, context, controller
// init, name, exit boot services event, then the protocols; a failure releases the context and
// both opens. After that it joins the managed list, gets namespace devices and the form, and Start
// succeeds whatever InstallDriveForm returns.
EFI_STATUS EFIAPI DuxNvmeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *parentPath = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&parentPath,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) return status;
  // Remembered so a failure below closes the device path only when this call opened it.
  BOOLEAN pathWasOurs = status == EFI_ALREADY_STARTED;

  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo, This->DriverBindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  // A PCI I/O this driver already holds means the controller is managed; its context is found
  // through the managed-controller protocol.
  if (status == EFI_ALREADY_STARTED) {
    // Already managed: only add the namespace devices asked for.
    CONTROLLER_CONTEXT *context = nullptr;
    status = gBS->OpenProtocol(Controller, &gDuxManagedControllerGuid, (VOID **)&context, This->DriverBindingHandle,
                               Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(status)) return status;
    CreateNamespaceDevices(context, RemainingDevicePath);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(status)) {
    // Do not keep the device path we just opened for a controller we
    // are not taking.
    if (!pathWasOurs) gBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
    return status;
  }

  // DUX_MAX_CONTROLLERS bounds how many controllers are taken at once.
  if (gManagedControllerCount >= DUX_MAX_CONTROLLERS) {
    CloseControllerOpens(This, Controller);
    return EFI_OUT_OF_RESOURCES;
  }

  CONTROLLER_CONTEXT *context = (CONTROLLER_CONTEXT *)AllocateZeroPool(sizeof(CONTROLLER_CONTEXT));
  if (context == nullptr) {
    CloseControllerOpens(This, Controller);
    return EFI_OUT_OF_RESOURCES;
  }
  // AllocateQueueMemory reads Context->PciIo, so it is set before FillContext.
  context->PciIo = pciIo;

  status = AllocateQueueMemory(context);
  if (!EFI_ERROR(status)) {
    FillContext(context, This, Controller, pciIo, parentPath);
    status = NvmeControllerInit(context);
  }
  if (!EFI_ERROR(status)) status = BuildControllerName(context);
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, ShutDownAtExitBootServices, context,
                              &context->ExitBootServicesEvent);
    if (EFI_ERROR(status)) context->ExitBootServicesEvent = nullptr;
  }
  if (!EFI_ERROR(status)) {
    EFI_HANDLE handle = Controller;
    // One pass-thru instance is installed under both the standard and the alias GUID; the context
    // itself is the managed-controller interface that Start and Stop look up.
    status = gBS->InstallMultipleProtocolInterfaces(
        &handle, &gDuxManagedControllerGuid, context, &gDuxPassThruAliasGuid, &context->PassThru,
        &gEfiNvmExpressPassThruProtocolGuid, &context->PassThru, &gDuxVendorInfoProtocolGuid, &context->VendorInfo,
        nullptr);
  }
  if (EFI_ERROR(status)) {
    // ReleaseNewController copes with a partly built context, as each of its steps checks its own
    // resource.
    ReleaseNewController(context);
    CloseControllerOpens(This, Controller);
    return status;
  }
  AddManagedController(Controller, context);

  CreateNamespaceDevices(context, RemainingDevicePath);
  InstallDriveForm(context);
  return EFI_SUCCESS;
}

// Stops the whole controller; when no managed context carrying the signature is found, only the
// opens are closed and the result is still success.
static EFI_STATUS StopController(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  CONTROLLER_CONTEXT *context = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gDuxManagedControllerGuid, (VOID **)&context,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(status) && context != nullptr && context->Signature == CONTROLLER_CONTEXT_SIGNATURE) {
    status = gBS->UninstallMultipleProtocolInterfaces(
        Controller, &gDuxManagedControllerGuid, context, &gDuxPassThruAliasGuid, &context->PassThru,
        &gEfiNvmExpressPassThruProtocolGuid, &context->PassThru, &gDuxVendorInfoProtocolGuid, &context->VendorInfo,
        nullptr);
    if (EFI_ERROR(status)) {
      // Someone still uses the pass-thru: freeing the context now would
      // leave them calling into freed memory. Stay started.
      return status;
    }
    // Only once the protocols are gone: form, managed list, then hardware and memory.
    RemoveDriveForm(context);
    RemoveManagedController(context);
    // The Block I/O 2 poll shares the queues; it runs at TPL_CALLBACK.
    EFI_TPL oldTpl = gBS->RaiseTPL(TPL_CALLBACK);
    NvmeControllerShutdown(context);
    ReleaseNewController(context);
    gBS->RestoreTPL(oldTpl);
  }
  CloseControllerOpens(This, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DuxNvmeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                              EFI_HANDLE *ChildHandleBuffer) {
  // Zero children means stop the controller itself; otherwise only the listed namespace devices
  // are destroyed and the controller stays started.
  if (NumberOfChildren == 0) return StopController(This, Controller);

  CONTROLLER_CONTEXT *context = nullptr;
  gBS->OpenProtocol(Controller, &gDuxManagedControllerGuid, (VOID **)&context, This->DriverBindingHandle, Controller,
                    EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  BOOLEAN allStopped = TRUE;
  for (UINTN i = 0; i < NumberOfChildren; i++) {
    // Every child is tried; a single failure makes the result EFI_DEVICE_ERROR.
    if (ChildHandleBuffer == nullptr || !DestroyNamespaceDevice(context, ChildHandleBuffer[i])) allStopped = FALSE;
  }
  return allStopped ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
