// Questions a driver asks the handle database about the controllers it
// manages.
#pragma once

#include "UefiTables.h"

// EFI_SUCCESS when DriverBindingHandle holds ProtocolGuid on Controller by
// driver; EFI_UNSUPPORTED otherwise.
EFI_STATUS TestManagedDevice(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverBindingHandle, const EFI_GUID *ProtocolGuid);
// EFI_SUCCESS when ChildHandle opened ProtocolGuid of ControllerHandle by
// child controller; EFI_UNSUPPORTED otherwise.
EFI_STATUS TestChildHandle(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const EFI_GUID *ProtocolGuid);
// TRUE when Handle is a handle the firmware knows (carries any protocol).
BOOLEAN IsValidHandle(EFI_HANDLE Handle);
