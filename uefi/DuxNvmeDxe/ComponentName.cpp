// Driver and controller names for Component Name (ISO 639-2 codes) and
// Component Name 2 (RFC 4646 codes); one pair of functions serves both.
#include "DuxNvmeDxe.h"

// The list ends with a null entry. "eng;en" serves both the ISO 639-2 and the RFC 4646 lookups.
static UNICODE_NAME_ENTRY kDriverNameTable[] = {
    {(CHAR8 *)"eng;en", (CHAR16 *)u"DUVRIN SSD Driver"},
    {nullptr, nullptr},
};

// The Component Name instance is recognised by its address; any other This is handled as Component
// Name 2.
static BOOLEAN IsIso639Instance(const EFI_COMPONENT_NAME_PROTOCOL *This) { return This == &gDuxComponentName; }

EFI_STATUS EFIAPI DuxGetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return LookupName(Language, This->SupportedLanguages, kDriverNameTable, DriverName, IsIso639Instance(This));
}

EFI_STATUS BuildControllerName(CONTROLLER_CONTEXT *Context) {
  CHAR8 model[NVME_ID_MODEL_LEN + 1];
  // The controller name is the trimmed model field of Identify Controller, widened through %a. One
  // table holds it under "eng" and "en"; if the first add fails, the second is not tried.
  CopyTrimmedField(model, Context->IdentifyController + NVME_ID_MODEL, NVME_ID_MODEL_LEN);
  UnicodeSPrint(Context->ControllerName, sizeof(Context->ControllerName), u"%a", model);
  EFI_STATUS status =
      AddName("eng", gDuxComponentName.SupportedLanguages, &Context->ControllerNameTable, Context->ControllerName, TRUE);
  if (EFI_ERROR(status)) return status;
  return AddName("en", gDuxComponentName2.SupportedLanguages, &Context->ControllerNameTable, Context->ControllerName,
                 FALSE);
}

EFI_STATUS EFIAPI DuxGetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                       EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName) {
  if (This == nullptr || ControllerHandle == nullptr || Language == nullptr || ControllerName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Component Name (ISO 639-2) answers a handle that is none with
  // EFI_INVALID_PARAMETER.
  if (IsIso639Instance(This) &&
      (!IsValidHandle(ControllerHandle) || (ChildHandle != nullptr && !IsValidHandle(ChildHandle)))) {
    return EFI_INVALID_PARAMETER;
  }
  // The handle must be a controller this driver manages through PCI I/O; otherwise that test's
  // error is returned.
  EFI_STATUS status = TestManagedDevice(ControllerHandle, gDuxDriverBinding.DriverBindingHandle, &gEfiPciIoProtocolGuid);
  if (EFI_ERROR(status)) return status;
  BOOLEAN iso639 = IsIso639Instance(This);

  // A child handle is named as a namespace, after checking that it is a child of this controller.
  if (ChildHandle != nullptr) {
    status = TestChildHandle(ControllerHandle, ChildHandle, &gEfiPciIoProtocolGuid);
    if (EFI_ERROR(status)) return status;
    return GetNamespaceName(ChildHandle, Language, This->SupportedLanguages, iso639, ControllerName);
  }

  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *passThru = nullptr;
  status = gBS->OpenProtocol(ControllerHandle, &gDuxPassThruAliasGuid, (VOID **)&passThru,
                             gDuxDriverBinding.DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // The pass-thru alias protocol leads back to the controller context; without it the name is
  // unsupported.
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  CONTROLLER_CONTEXT *context = CONTEXT_FROM_PASS_THRU(passThru);
  return LookupName(Language, This->SupportedLanguages, context->ControllerNameTable, ControllerName, iso639);
}
