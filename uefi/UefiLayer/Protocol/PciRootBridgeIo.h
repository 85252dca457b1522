// PCI root bridge I/O: configuration and memory access below one host
// bridge, addressed by (bus, device, function, register).
#pragma once

#include "../UefiTables.h"

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH {
  EfiPciRootBridgeIoWidthUint8,
  EfiPciRootBridgeIoWidthUint16,
  EfiPciRootBridgeIoWidthUint32,
  EfiPciRootBridgeIoWidthUint64,
  EfiPciRootBridgeIoWidthMaximum = 12
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  VOID *GetAttributes;
  VOID *SetAttributes;
  VOID *Configuration;
  UINT32 SegmentNumber;
};

// Address of a configuration register for Pci.Read/Write.
#define EFI_PCI_ADDRESS(bus, dev, func, reg) \
  ((UINT64)(((UINTN)(bus) << 24) | ((UINTN)(dev) << 16) | ((UINTN)(func) << 8) | ((UINTN)(reg))))
