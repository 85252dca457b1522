// Driver diagnostics: argument and ownership checks only; the drive has
// no self-test the driver runs.
#include "DuxNvmeDxe.h"

// Two language formats: gDuxDriverDiagnostics lists concatenated three-letter codes, any other
// instance a ';'-separated list; This is compared by address to choose.
static BOOLEAN LanguageSupported(const EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, const CHAR8 *Language) {
  const CHAR8 *supported = This->SupportedLanguages;
  if (This == &gDuxDriverDiagnostics) {
    // Three-letter codes, compared whole.
    UINTN length = AsciiStrLen(supported);
    if (AsciiStrLen(Language) != 3) return FALSE;
    // Example: in "engfra", "fra" matches at offset 3; stepping by 3 keeps a match from spanning
    // two codes.
    for (UINTN i = 0; i + 3 <= length; i += 3) {
      if (CompareMem(supported + i, Language, 3) == 0) return TRUE;
    }
    return FALSE;
  }
  // ';'-separated list searched for the whole code.
  UINTN languageLength = AsciiStrLen(Language);
  const CHAR8 *item = supported;
  while (*item != 0) {
    UINTN itemLength = 0;
    while (item[itemLength] != 0 && item[itemLength] != ';') itemLength++;
    // Lengths must agree, so in "en-US;fr" the code "en" does not match while "fr" does.
    if (itemLength == languageLength && CompareMem(item, Language, itemLength) == 0) return TRUE;
    item += itemLength;
    if (*item == ';') item++;
  }
  return FALSE;
}

// Checks arguments, language and handles, then that this driver manages the controller and, when a
// child is given, that the child belongs to it; no test runs on the drive, and ErrorType,
// BufferSize and Buffer are never written.
EFI_STATUS EFIAPI DuxRunDiagnostics(EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                    CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer) {
  (void)DiagnosticType;
  if (This == nullptr || ControllerHandle == nullptr || Language == nullptr || ErrorType == nullptr ||
      BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!LanguageSupported(This, Language)) return EFI_UNSUPPORTED;
  if (!IsValidHandle(ControllerHandle)) return EFI_INVALID_PARAMETER;
  if (ChildHandle != nullptr && !IsValidHandle(ChildHandle)) return EFI_INVALID_PARAMETER;

  // The controller must have its device path opened by this driver's binding.
  EFI_STATUS status =
      TestManagedDevice(ControllerHandle, gDuxDriverBinding.DriverBindingHandle, &gEfiDevicePathProtocolGuid);
  if (EFI_ERROR(status)) return status;
  if (ChildHandle != nullptr) {
    // Namespace children hold the controller's PCI I/O by child.
    status = TestChildHandle(ControllerHandle, ChildHandle, &gEfiPciIoProtocolGuid);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}
