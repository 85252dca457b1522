// Identifiers of the firmware interfaces the project consumes or produces.
#pragma once

#include "UefiBase.h"

// Each identifier is declared here and defined once elsewhere. It is passed by address to boot
// services, as DevicePathLib does with the device path one in HandleProtocol.
extern const EFI_GUID gEfiLoadedImageProtocolGuid;
extern const EFI_GUID gEfiDevicePathProtocolGuid;
extern const EFI_GUID gEfiPciIoProtocolGuid;
extern const EFI_GUID gEfiPciRootBridgeIoProtocolGuid;
extern const EFI_GUID gEfiDriverBindingProtocolGuid;
extern const EFI_GUID gEfiComponentNameProtocolGuid;
// Component Name 2 has the same layout as Component Name. Only this identifier tells an RFC 4646
// publication apart from an ISO 639-2 one.
extern const EFI_GUID gEfiComponentName2ProtocolGuid;
extern const EFI_GUID gEfiDriverSupportedEfiVersionProtocolGuid;
extern const EFI_GUID gEfiDriverDiagnosticsProtocolGuid;
extern const EFI_GUID gEfiDriverDiagnostics2ProtocolGuid;
extern const EFI_GUID gEfiDriverHealthProtocolGuid;
extern const EFI_GUID gEfiNvmExpressPassThruProtocolGuid;
extern const EFI_GUID gEfiBlockIoProtocolGuid;
extern const EFI_GUID gEfiBlockIo2ProtocolGuid;
extern const EFI_GUID gEfiDiskInfoProtocolGuid;
// Not a protocol: this is a value compared against the Interface field of the disk information
// protocol.
extern const EFI_GUID gEfiDiskInfoNvmeInterfaceGuid;
extern const EFI_GUID gEfiStorageSecurityCommandProtocolGuid;
extern const EFI_GUID gEfiHiiDatabaseProtocolGuid;
extern const EFI_GUID gEfiHiiStringProtocolGuid;
extern const EFI_GUID gEfiHiiConfigRoutingProtocolGuid;
extern const EFI_GUID gEfiHiiConfigAccessProtocolGuid;
extern const EFI_GUID gEfiHiiPlatformSetupFormsetGuid;
extern const EFI_GUID gEfiSimpleFileSystemProtocolGuid;
