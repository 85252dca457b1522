/*
 * Reads, measures and builds device paths stored as packed nodes, each starting with a four-byte
 * header whose length field is read and written little-endian. GetDevicePathSize walks the nodes
 * with NextDevicePathNode until IsDevicePathEnd, and returns 0 for a null path, a node shorter
 * than its header, or a total above kMaxPathSize. The building functions treat that 0 as an empty
 * path. AppendDevicePathNode copies the path without its end node, adds the new node and writes a
 * fresh end node. FileDevicePath builds a media file node and appends it to the handle's path. The
 * caller owns every path these functions return, as a pool allocation.
 */
#include "DevicePathLib.h"

#include "BaseMemory.h"
#include "Guids.h"
#include "MemoryAllocation.h"
#include "Strings.h"
#include "UefiGlobals.h"

// Caps the bytes GetDevicePathSize adds up before it gives up. A path whose end node is never
// reached therefore stops being walked after at most 64 KiB.
static const UINTN kMaxPathSize = 64 * 1024;

UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) { return ReadLe16(Node->Length); }

VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) { WriteLe16(Node->Length, (UINT16)Length); }

EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + DevicePathNodeLength(Node));
}

// Only the end-of-entire-path subtype ends a walk. An end-of-instance node (subtype 0x01) is
// stepped over like any other node, so a multi-instance path is measured whole.
BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

VOID SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return 0;
  UINTN size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *node = Path;
  while (!IsDevicePathEnd(node)) {
    UINTN length = DevicePathNodeLength(node);
    // A node shorter than its header would make NextDevicePathNode step short; a length of 0 would
    // revisit the same node forever. Such a node, or an over-size path, yields 0, the same result
    // as null.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || size + length > kMaxPathSize) return 0;
    size += length;
    node = NextDevicePathNode(node);
  }
  // The end node is added here because the loop stops before counting it. A path of one 6-byte PCI
  // node gives 6 + 4 = 10.
  return size + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN size = GetDevicePathSize(Path);
  if (size == 0) return nullptr;
  return (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool(size, Path);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) return nullptr;
  UINTN nodeLength = DevicePathNodeLength(Node);
  if (nodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  UINTN pathSize = GetDevicePathSize(Path);
  // A pathSize of 0 (null or rejected Path) leaves no prefix, so the result is Node plus an end
  // node. Otherwise the old end node is left out: a 10-byte path gives a prefix of 6.
  UINTN prefix = pathSize == 0 ? 0 : pathSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *result = (UINT8 *)AllocatePool(prefix + nodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (result == nullptr) return nullptr;
  if (prefix != 0) CopyMem(result, Path, prefix);
  CopyMem(result + prefix, Node, nodeLength);
  SetDevicePathEndNode((EFI_DEVICE_PATH_PROTOCOL *)(result + prefix + nodeLength));
  return (EFI_DEVICE_PATH_PROTOCOL *)result;
}

EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  // StrSize counts the terminator, so the node carries a terminated name. A one-character name
  // gives 4 name bytes and an 8-byte node.
  UINTN nameSize = StrSize(FileName);
  UINTN nodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + nameSize;
  UINT8 *node = (UINT8 *)AllocateZeroPool(nodeSize);
  if (node == nullptr) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *header = (EFI_DEVICE_PATH_PROTOCOL *)node;
  header->Type = MEDIA_DEVICE_PATH;
  header->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(header, nodeSize);
  CopyMem(node + sizeof(EFI_DEVICE_PATH_PROTOCOL), FileName, nameSize);

  EFI_DEVICE_PATH_PROTOCOL *devicePath = nullptr;
  // A null Device leaves devicePath null, so the result is the file node alone plus an end node.
  // The handle's path is only read, never freed here.
  if (Device != nullptr) gBS->HandleProtocol(Device, &gEfiDevicePathProtocolGuid, (VOID **)&devicePath);
  EFI_DEVICE_PATH_PROTOCOL *result = AppendDevicePathNode(devicePath, header);
  // The temporary node can be freed because AppendDevicePathNode copied it into the new
  // allocation.
  FreePool(node);
  return result;
}
