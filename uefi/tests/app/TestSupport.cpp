// Helpers shared by the test application's check groups.
#include "TestApp.h"

#include "../../UefiLayer/Protocol/SimpleFileSystem.h"

// Block size of the pattern images; MatchesPattern uses it to split a buffer offset into a block
// number and an offset within that block.
const UINT32 kPatternBlock = 512;

const EFI_GUID kManagedControllerGuid = {0x4B30BA9B, 0x88A9, 0x4B67, {0x88, 0x27, 0x59, 0x03, 0x8B, 0x8E, 0xFB, 0xA9}};
const EFI_GUID kPassThruAliasGuid = {0x5F4E59C5, 0x1E8A, 0x49DB, {0xB5, 0x3C, 0xE5, 0xC6, 0x95, 0xE8, 0x17, 0xFF}};
const EFI_GUID kVendorInfoGuid = {0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};
const EFI_GUID kTestTagGuid = {0x29D0AE80, 0xB6D6, 0x449D, {0x82, 0xCA, 0xCF, 0x2B, 0xCC, 0xE3, 0xB6, 0x00}};

// Offsets 0 to 7 give the LBA little-endian, one byte each, so LBA 0x0102 gives 0x02, 0x01 and
// then zeros. Later offsets use the formula truncated to a byte: LBA 3, offset 10 gives 3*13 +
// 10*7 + 1 = 110.
UINT8 PatternByte(UINT64 lba, UINTN offset) {
  if (offset < 8) return (UINT8)(lba >> (8 * offset));
  return (UINT8)(lba * 13 + offset * 7 + 1);
}

// FALSE (and the first bad offset) when Buffer does not hold the blocks
// starting at Lba.
BOOLEAN MatchesPattern(const UINT8 *Buffer, UINT64 Lba, UINTN Bytes, UINTN *BadOffset) {
  // Bytes need not be a whole number of blocks. Byte i is checked against block Lba + i/512 at
  // offset i%512, so i = 1030 is checked against block Lba+2, offset 6. Only the first mismatch is
  // stored, and BadOffset is left untouched when every byte matches.
  for (UINTN i = 0; i < Bytes; i++) {
    if (Buffer[i] != PatternByte(Lba + i / kPatternBlock, i % kPatternBlock)) {
      *BadOffset = i;
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  VOID *interface = nullptr;
  // Only presence is tested; the interface pointer is discarded.
  return !EFI_ERROR(gBS->HandleProtocol(Handle, Guid, &interface));
}

UINTN CountHandles(const EFI_GUID *Guid) {
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  // LocateHandleBuffer allocates the handle array, which is freed as soon as it is counted. A
  // failed lookup counts as 0.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &count, &handles))) return 0;
  FreePool(handles);
  return count;
}

// Children that opened the controller's PCI I/O by child controller.
UINTN ChildHandles(EFI_HANDLE Controller, EFI_HANDLE *First) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0, children = 0;
  // Cleared first, so the caller sees nullptr on failure or when no child opened the PCI I/O.
  if (First != nullptr) *First = nullptr;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &entries, &count))) return 0;
  for (UINTN i = 0; i < count; i++) {
    // Every open entry with the child-controller attribute counts, so a child with several such
    // entries counts more than once here; ChildHandleList counts repeats once.
    if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      if (children == 0 && First != nullptr) *First = entries[i].ControllerHandle;
      children++;
    }
  }
  FreePool(entries);
  return children;
}

// Free conventional memory in pages, from the firmware's memory map.
UINT64 FreePages(UINT8 *MapBuffer, UINTN MapCapacity) {
  // size goes in as the buffer's capacity and comes back as the map's length. A map larger than
  // MapCapacity makes GetMemoryMap fail, and the result is then 0.
  UINTN size = MapCapacity, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  if (EFI_ERROR(gBS->GetMemoryMap(&size, (EFI_MEMORY_DESCRIPTOR *)MapBuffer, &key, &descriptorSize, &version))) {
    return 0;
  }
  UINT64 pages = 0;
  // Steps by the descriptor size the firmware reports, which may exceed
  // sizeof(EFI_MEMORY_DESCRIPTOR), and stops before any partial descriptor at the end.
  for (UINTN offset = 0; offset + descriptorSize <= size; offset += descriptorSize) {
    const EFI_MEMORY_DESCRIPTOR *d = (const EFI_MEMORY_DESCRIPTOR *)(MapBuffer + offset);
    if (d->Type == EfiConventionalMemory) pages += d->NumberOfPages;
  }
  return pages;
}

EFI_STATUS ConnectWith(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  // A null-terminated list holding one driver handle limits the connection to that driver.
  // Recursive FALSE leaves any new children unconnected.
  EFI_HANDLE drivers[2] = {Driver, nullptr};
  return gBS->ConnectController(Controller, drivers, Remaining, FALSE);
}

EFI_STATUS LoadDriver(EFI_HANDLE ImageHandle, const CHAR16 *FileName, EFI_HANDLE *Driver) {
  EFI_LOADED_IMAGE_PROTOCOL *self = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&self);
  if (EFI_ERROR(status)) return status;
  // The path names the file on the volume the application itself was loaded from.
  EFI_DEVICE_PATH_PROTOCOL *path = FileDevicePath(self->DeviceHandle, FileName);
  if (path == nullptr) return EFI_OUT_OF_RESOURCES;
  // The path is needed only while loading, so it is freed before the image starts. A load failure
  // returns without starting anything.
  status = gBS->LoadImage(FALSE, ImageHandle, path, nullptr, 0, Driver);
  FreePool(path);
  if (EFI_ERROR(status)) return status;
  return gBS->StartImage(*Driver, nullptr, nullptr);
}



VOID PrepareCommand(Command *C, UINT8 Opcode, UINT32 Nsid, UINT8 Queue, VOID *Buffer, UINT32 Length) {
  // Zeroing the whole struct leaves every command dword, flag and completion field not set below
  // at 0.
  ZeroMem(C, sizeof(*C));
  C->Cmd.Cdw0 = Opcode;
  C->Cmd.Nsid = Nsid;
  // The packet's timeout is in 100 ns units under the UEFI spec, so 50,000,000 is five seconds.
  C->Packet.CommandTimeout = 50000000;
  C->Packet.TransferBuffer = Buffer;
  C->Packet.TransferLength = Length;
  C->Packet.QueueType = Queue;
  // The packet points into C itself, so C must stay in place until the pass-through call returns.
  C->Packet.NvmeCmd = &C->Cmd;
  C->Packet.NvmeCompletion = &C->Completion;
}

EFI_STATUS Identify(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru, UINT32 Nsid, UINT32 Cns, UINT8 *Buffer) {
  Command c;
  // Opcode 0x06 is the NVMe admin Identify. Every structure it returns is 4096 bytes, so Buffer
  // must hold that many.
  PrepareCommand(&c, 0x06, Nsid, NVME_ADMIN_QUEUE, Buffer, 4096);
  // CDW10_VALID makes the pass-through send Cdw10, and Cns there selects which structure comes
  // back.
  c.Cmd.Flags = CDW10_VALID;
  c.Cmd.Cdw10 = Cns;
  // With no event the call blocks, so Buffer is filled by the time it returns.
  return PassThru->PassThru(PassThru, Nsid, &c.Packet, nullptr);
}

EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThruOf(EFI_HANDLE Controller) {
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *passThru = nullptr;
  // Stays nullptr when the controller carries no NVMe pass-through.
  gBS->HandleProtocol(Controller, &gEfiNvmExpressPassThruProtocolGuid, (VOID **)&passThru);
  return passThru;
}


UINTN ChildHandleList(EFI_HANDLE Controller, EFI_HANDLE *Children, UINTN Capacity) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0, children = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &entries, &count))) return 0;
  for (UINTN i = 0; i < count; i++) {
    if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
    BOOLEAN seen = FALSE;
    // Only the handles stored so far are searched for a repeat.
    for (UINTN j = 0; j < children && j < Capacity; j++) seen = seen || Children[j] == entries[i].ControllerHandle;
    if (seen) continue;
    // Past Capacity, children are counted but not stored, so a return above Capacity shows the
    // list was cut short.
    if (children < Capacity) Children[children] = entries[i].ControllerHandle;
    children++;
  }
  FreePool(entries);
  return children;
}

UINT32 NamespaceIdOf(EFI_HANDLE Child) {
  EFI_DEVICE_PATH_PROTOCOL *node = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Child, &gEfiDevicePathProtocolGuid, (VOID **)&node))) return 0;
  for (; !IsDevicePathEnd(node); node = NextDevicePathNode(node)) {
    if (node->Type == MESSAGING_DEVICE_PATH && node->SubType == MSG_NVME_NAMESPACE_DP) {
      // The namespace id follows the node's 4-byte header and is read little-endian.
      return ReadLe32((const UINT8 *)node + 4);
    }
    // A node shorter than its own header would not advance the walk, so the search ends here with
    // 0.
    if (DevicePathNodeLength(node) < 4) break;
  }
  return 0;
}

EFI_HANDLE FindNvmeControllerInSlot(UINTN Device) {
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  EFI_HANDLE found = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &count, &handles))) return nullptr;
  for (UINTN i = 0; i < count; i++) {
    EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gEfiPciIoProtocolGuid, (VOID **)&pciIo))) continue;
    UINTN segment, bus, device, function;
    pciIo->GetLocation(pciIo, &segment, &bus, &device, &function);
    UINT8 classCode[3] = {0, 0, 0};
    // Config bytes 9 to 11 hold the programming interface, subclass and base class; 02/08/01 is
    // NVM Express under mass storage.
    pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, 9, 3, classCode);
    // Only the device number is compared. The loop visits every handle, so with several matches
    // the last one in handle order is returned.
    if (classCode[0] == 0x02 && classCode[1] == 0x08 && classCode[2] == 0x01 && device == Device) found = handles[i];
  }
  FreePool(handles);
  return found;
}

EFI_HANDLE FindNvmeController(UINTN Index) {
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  EFI_HANDLE found = nullptr;
  UINTN seen = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &count, &handles))) return nullptr;
  for (UINTN i = 0; i < count && found == nullptr; i++) {
    EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gEfiPciIoProtocolGuid, (VOID **)&pciIo))) continue;
    UINT8 classCode[3] = {0, 0, 0};
    pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, 9, 3, classCode);
    // seen advances only for NVMe functions, so Index 0 picks the first NVMe function in handle
    // order.
    if (classCode[0] == 0x02 && classCode[1] == 0x08 && classCode[2] == 0x01 && seen++ == Index) found = handles[i];
  }
  FreePool(handles);
  return found;
}

UINTN ReadFileFrom(EFI_HANDLE Volume, const CHAR16 *Name, VOID *Buffer, UINTN Capacity) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&fs))) return 0;
  EFI_FILE_PROTOCOL *root = nullptr, *file = nullptr;
  if (EFI_ERROR(fs->OpenVolume(fs, &root))) return 0;
  UINTN size = 0;
  // A missing file leaves size at 0, the same result as an empty file or a failed read.
  if (!EFI_ERROR(root->Open(root, &file, Name, EFI_FILE_MODE_READ, 0))) {
    // Read takes the capacity in size and returns the count read there, so a longer file is cut at
    // Capacity.
    size = Capacity;
    if (EFI_ERROR(file->Read(file, &size, Buffer))) size = 0;
    file->Close(file);
  }
  root->Close(root);
  return size;
}

UINT64 ReadTimeStamp() {
  UINT32 low, high;
  // rdtsc puts the counter's low half in EAX and its high half in EDX.
  __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high));
  return ((UINT64)high << 32) | low;
}
