/*
 * Answers driver-model questions by asking boot services about protocol opens on handles.
 * TestManagedDevice tries a by-driver open and takes EFI_ALREADY_STARTED to mean this agent
 * already holds the protocol. TestChildHandle scans a controller's open records for a
 * child-controller open by the given handle. IsValidHandle treats any successful protocol listing
 * as proof the handle exists. Each buffer the firmware returns is freed before returning.
 */
#include "DriverModelLib.h"

#include "MemoryAllocation.h"
#include "UefiGlobals.h"

EFI_STATUS TestManagedDevice(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverBindingHandle, const EFI_GUID *ProtocolGuid) {
  VOID *interface = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(ControllerHandle, ProtocolGuid, &interface, DriverBindingHandle, ControllerHandle,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(status)) {
    // We could open it, so nobody (including us) held it: not managed.
    gBS->CloseProtocol(ControllerHandle, ProtocolGuid, DriverBindingHandle, ControllerHandle);
    return EFI_UNSUPPORTED;
  }
  // A by-driver open by the same agent fails with EFI_ALREADY_STARTED. Access denied because
  // another driver holds it, and every other error, are reported as unsupported.
  return status == EFI_ALREADY_STARTED ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS TestChildHandle(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const EFI_GUID *ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  EFI_STATUS status = gBS->OpenProtocolInformation(ControllerHandle, ProtocolGuid, &entries, &count);
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  status = EFI_UNSUPPORTED;
  for (UINTN i = 0; i < count; i++) {
    // A record counts only if it names ChildHandle as controller and carries the
    // by-child-controller attribute. A plain by-driver open made by the child does not count.
    if (entries[i].ControllerHandle == ChildHandle && (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      status = EFI_SUCCESS;
      break;
    }
  }
  FreePool(entries);
  return status;
}

BOOLEAN IsValidHandle(EFI_HANDLE Handle) {
  if (Handle == nullptr) return FALSE;
  EFI_GUID **protocols = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &protocols, &count))) return FALSE;
  // Only whether the listing succeeded matters, so the protocol array is freed unread.
  FreePool(protocols);
  return TRUE;
}
