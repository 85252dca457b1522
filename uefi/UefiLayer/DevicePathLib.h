// Walking, measuring and building device paths. Results of the building
// functions are pool allocations owned by the caller.
#pragma once

#include "Protocol/DevicePath.h"

UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length);
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node);
VOID SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node);
// Size in bytes including the end node; 0 for a null path or a node whose
// length is below the header size (a malformed path).
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Path (may be null: treated as empty) followed by one node and an end node.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node);
// Device path of the given handle followed by a file node for FileName.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
