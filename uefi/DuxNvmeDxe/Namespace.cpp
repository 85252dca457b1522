// One child handle per active namespace: device path, block I/O (and
// Block I/O 2, BlockIo2.cpp), disk information and, when the controller
// has the security commands, storage security. Security commands go
// through the controller's pass-thru; reads, writes and flushes straight
// to its command path.
#include "DuxNvmeDxe.h"

namespace {

// Holds what SendCommand copies into the NVMe command and pass-thru packet; CommandId ends up in
// CDW0 above the opcode.
struct IO_COMMAND {
  UINT8 Opcode;
  UINT8 QueueType;
  UINT32 NamespaceId;
  UINT16 CommandId;
  UINT8 Flags;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  VOID *Buffer;
  UINT32 Length;
  UINT64 Timeout;
};

// Builds a zeroed command, completion and packet on the stack and hands them to the controller's
// own pass-thru with no event. The call therefore blocks until the command ends, which keeps the
// stack storage valid for its whole life.
EFI_STATUS SendCommand(CONTROLLER_CONTEXT *Context, const IO_COMMAND &Io) {
  EFI_NVM_EXPRESS_COMMAND command;
  EFI_NVM_EXPRESS_COMPLETION completion;
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet;
  ZeroMem(&command, sizeof(command));
  ZeroMem(&completion, sizeof(completion));
  ZeroMem(&packet, sizeof(packet));
  command.Cdw0 = (UINT32)Io.Opcode | ((UINT32)Io.CommandId << NVME_CID_SHIFT);
  command.Nsid = Io.NamespaceId;
  command.Flags = Io.Flags;
  command.Cdw10 = Io.Cdw10;
  command.Cdw11 = Io.Cdw11;
  command.Cdw12 = Io.Cdw12;
  packet.CommandTimeout = Io.Timeout;
  packet.TransferBuffer = Io.Buffer;
  packet.TransferLength = Io.Length;
  packet.QueueType = Io.QueueType;
  packet.NvmeCmd = &command;
  packet.NvmeCompletion = &completion;
  return Context->PassThru.PassThru(&Context->PassThru, Io.NamespaceId, &packet, nullptr);
}

}  // namespace

// The order of the checks decides which status wins. A stale MediaId reports EFI_MEDIA_CHANGED
// even with a null buffer, and a zero size succeeds without any look at Lba. Example: BlockSize
// 512, LastBlock 999, Lba 998 and BufferSize 2048 give 4 blocks; 3 > 999 - 998, so the call is
// invalid.
EFI_STATUS CheckTransfer(const EFI_BLOCK_IO_MEDIA *Media, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                         VOID *Buffer) {
  if (MediaId != Media->MediaId) return EFI_MEDIA_CHANGED;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (BufferSize == 0) return EFI_SUCCESS;
  if (BufferSize % Media->BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  // Exact, because the remainder was checked to be zero above.
  UINT64 blocks = BufferSize / Media->BlockSize;
  // Written so that no sum can wrap around.
  if (Lba > Media->LastBlock || blocks - 1 > Media->LastBlock - Lba) return EFI_INVALID_PARAMETER;
  // Alignment is enforced only above 1. FillMedia sets 4, so buffer addresses must be multiples of
  // 4.
  if (Media->IoAlign > 1 && ((UINTN)Buffer % Media->IoAlign) != 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Builds a read or write for the caller to submit. The 64-bit LBA is split into CDW10 (low) and
// CDW11 (high), and CDW12 carries the zero-based block count in 16 bits, so Blocks must be
// 1..65536 (8 blocks give 7). Blocks * BlockSize must also fit the 32-bit TransferLength, which
// MaxBlocksPerCommand's caps provide.
VOID FillTransferPacket(NAMESPACE_DEVICE *Device, BOOLEAN Write, EFI_LBA Lba, UINT32 Blocks, VOID *Buffer,
                        EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_NVM_EXPRESS_COMMAND *Command) {
  ZeroMem(Command, sizeof(*Command));
  ZeroMem(Packet, sizeof(*Packet));
  Command->Cdw0 = Write ? NVME_IO_WRITE : NVME_IO_READ;
  Command->Nsid = Device->NamespaceId;
  Command->Flags = CDW10_VALID | CDW11_VALID | CDW12_VALID;
  Command->Cdw10 = (UINT32)Lba;
  Command->Cdw11 = (UINT32)(Lba >> 32);
  Command->Cdw12 = (Blocks - 1) & 0xFFFF;
  Packet->CommandTimeout = NVME_COMMAND_TIMEOUT;
  Packet->TransferBuffer = Buffer;
  Packet->TransferLength = Blocks * Device->Media.BlockSize;
  Packet->QueueType = NVME_IO_QUEUE;
  Packet->NvmeCmd = Command;
}

// Stopping devices are refused before any checks. A zero-size request returns after validation
// without reaching the controller. The block count is exact because CheckTransfer demanded whole
// blocks.
EFI_STATUS TransferBlocksBlocking(NAMESPACE_DEVICE *Device, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                  VOID *Buffer, BOOLEAN Write) {
  if (Device->Stopping) return EFI_DEVICE_ERROR;
  EFI_STATUS status = CheckTransfer(&Device->Media, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(status) || BufferSize == 0) return status;
  // At TPL_CALLBACK no callback-level notification, such as a Block I/O 2 completion, can run and
  // use the controller while this transfer does.
  EFI_TPL oldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  status = NvmeRunTransfer(Device, Write, Lba, BufferSize / Device->Media.BlockSize, Buffer);
  gBS->RestoreTPL(oldTpl);
  return status;
}

EFI_STATUS FlushBlocking(NAMESPACE_DEVICE *Device) {
  if (Device->Stopping) return EFI_DEVICE_ERROR;
  // A flush covers the writes that completed before it: the Block I/O 2
  // writes asked for earlier end first.
  DrainAsyncRequests(Device->Controller, nullptr);
  EFI_NVM_EXPRESS_COMMAND command;
  EFI_NVM_EXPRESS_COMPLETION completion;
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet;
  ZeroMem(&command, sizeof(command));
  ZeroMem(&packet, sizeof(packet));
  command.Cdw0 = NVME_IO_FLUSH;
  command.Nsid = Device->NamespaceId;
  packet.CommandTimeout = NVME_COMMAND_TIMEOUT;
  packet.QueueType = NVME_IO_QUEUE;
  packet.NvmeCmd = &command;
  packet.NvmeCompletion = &completion;
  // Raised for the same reason as the transfers: no callback-level notification may reach the
  // controller during the flush.
  EFI_TPL oldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS status = NvmeRunCommand(Device->Controller, &packet);
  gBS->RestoreTPL(oldTpl);
  return status;
}

// Every bring-up failure, including a refused or timed-out one, is folded into EFI_DEVICE_ERROR.
EFI_STATUS ResetNamespaceController(NAMESPACE_DEVICE *Device) {
  // Block I/O 2 requests not yet on the queue are dropped; those on it end
  // when the bring-up stops the controller. Both report EFI_ABORTED.
  if (Device->Stopping) return EFI_DEVICE_ERROR;
  EFI_TPL oldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  AbortWaitingRequests(Device->Controller, EFI_ABORTED);
  EFI_STATUS status = NvmeControllerInit(Device->Controller);
  gBS->RestoreTPL(oldTpl);
  return EFI_ERROR(status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

namespace {

// ExtendedVerification changes nothing. Every reset re-runs the whole controller bring-up, so it
// affects every namespace sharing Device->Controller.
EFI_STATUS EFIAPI BlockIoReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  (void)ExtendedVerification;
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return ResetNamespaceController(DEVICE_FROM_BLOCK_IO(This));
}

// This is checked before DEVICE_FROM_BLOCK_IO derives the device from it.
EFI_STATUS ReadOrWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer,
                       BOOLEAN Write) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return TransferBlocksBlocking(DEVICE_FROM_BLOCK_IO(This), MediaId, Lba, BufferSize, Buffer, Write);
}

EFI_STATUS EFIAPI BlockIoReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                    VOID *Buffer) {
  return ReadOrWrite(This, MediaId, Lba, BufferSize, Buffer, FALSE);
}

EFI_STATUS EFIAPI BlockIoWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                     VOID *Buffer) {
  return ReadOrWrite(This, MediaId, Lba, BufferSize, Buffer, TRUE);
}

EFI_STATUS EFIAPI BlockIoFlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return FlushBlocking(DEVICE_FROM_BLOCK_IO(This));
}

EFI_STATUS EFIAPI DiskInfoInquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  (void)This;
  (void)Data;
  (void)Size;
  return EFI_NOT_FOUND;
}

// *Size is checked before Data, so a caller passing *Size 0 learns the needed NVME_IDENTIFY_SIZE
// even with a null Data. The data copied are this namespace's identify data, not the controller's.
EFI_STATUS EFIAPI DiskInfoIdentify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  if (This == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  if (*Size < NVME_IDENTIFY_SIZE) {
    *Size = NVME_IDENTIFY_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  CopyMem(Data, DEVICE_FROM_DISK_INFO(This)->IdentifyNamespace, NVME_IDENTIFY_SIZE);
  *Size = NVME_IDENTIFY_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskInfoSenseData(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size, UINT8 *Number) {
  (void)This;
  (void)Data;
  (void)Size;
  (void)Number;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DiskInfoWhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel, UINT32 *Device) {
  (void)This;
  (void)Channel;
  (void)Device;
  return EFI_UNSUPPORTED;
}

// Sent on the admin queue with namespace 0 and command id 0. CDW10 carries the protocol id in bits
// 31:24 and the byte-swapped protocol-specific data in bits 23:8; CDW11 and the transfer length
// are both Size.
EFI_STATUS SecurityCommand(NAMESPACE_DEVICE *Device, UINT8 Opcode, UINT64 Timeout, UINT8 ProtocolId,
                           UINT16 ProtocolSpecificData, UINTN Size, VOID *Buffer) {
  IO_COMMAND io = {};
  io.Opcode = Opcode;
  io.QueueType = NVME_ADMIN_QUEUE;
  io.NamespaceId = 0;
  io.CommandId = 0;
  io.Flags = CDW10_VALID | CDW11_VALID;
  // Example: 0x1234 becomes 0x3412, and with protocol id 1 CDW10 is 0x01341200.
  UINT16 swapped = (UINT16)((ProtocolSpecificData >> 8) | (ProtocolSpecificData << 8));
  io.Cdw10 = ((UINT32)ProtocolId << 24) | ((UINT32)swapped << 8);
  io.Cdw11 = (UINT32)Size;
  io.Buffer = Buffer;
  io.Length = (UINT32)Size;
  io.Timeout = Timeout;
  return SendCommand(Device->Controller, io);
}

// A zero-size buffer is rejected here, unlike in SendData. On success the whole PayloadBufferSize
// is reported as transferred, not a count taken from the completion; on failure 0 is reported.
EFI_STATUS EFIAPI SecurityReceiveData(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                      UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData,
                                      UINTN PayloadBufferSize, VOID *PayloadBuffer, UINTN *PayloadTransferSize) {
  if (This == nullptr || PayloadBuffer == nullptr || PayloadTransferSize == nullptr || PayloadBufferSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The command's transfer length is a 32-bit field.
  if (PayloadBufferSize > 0xFFFFFFFFull) return EFI_INVALID_PARAMETER;
  NAMESPACE_DEVICE *device = DEVICE_FROM_STORAGE_SECURITY(This);
  if (device->Stopping) return EFI_DEVICE_ERROR;
  // Same order as the block paths: stopping first, then a stale MediaId, then absent media.
  if (MediaId != device->Media.MediaId) return EFI_MEDIA_CHANGED;
  if (!device->Media.MediaPresent) return EFI_NO_MEDIA;
  EFI_STATUS status = SecurityCommand(device, NVME_ADMIN_SECURITY_RECEIVE, Timeout, SecurityProtocolId,
                                      SecurityProtocolSpecificData, PayloadBufferSize, PayloadBuffer);
  *PayloadTransferSize = EFI_ERROR(status) ? 0 : PayloadBufferSize;
  return status;
}

EFI_STATUS EFIAPI SecuritySendData(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                   UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData,
                                   UINTN PayloadBufferSize, VOID *PayloadBuffer) {
  // A null buffer is allowed only with size 0, which sends the command with no data.
  if (This == nullptr || (PayloadBuffer == nullptr && PayloadBufferSize != 0)) return EFI_INVALID_PARAMETER;
  if (PayloadBufferSize > 0xFFFFFFFFull) return EFI_INVALID_PARAMETER;
  NAMESPACE_DEVICE *device = DEVICE_FROM_STORAGE_SECURITY(This);
  if (device->Stopping) return EFI_DEVICE_ERROR;
  if (MediaId != device->Media.MediaId) return EFI_MEDIA_CHANGED;
  if (!device->Media.MediaPresent) return EFI_NO_MEDIA;
  return SecurityCommand(device, NVME_ADMIN_SECURITY_SEND, Timeout, SecurityProtocolId, SecurityProtocolSpecificData,
                         PayloadBufferSize, PayloadBuffer);
}

// Fills the media from the identify data; FALSE when the data describe no
// usable namespace (format index beyond the table, block size outside
// 512 B..64 KiB, size 0, metadata). Our commands carry no metadata
// pointer, so a format with metadata, separate or interleaved with the
// data (extended blocks), would have the device move it to address 0 or
// past the caller's buffer.
BOOLEAN FillMedia(NAMESPACE_DEVICE *Device) {
  // Nothing here changes MediaId, so the increment in RefreshNamespaceMedia survives a later
  // FillMedia.
  const UINT8 *identify = Device->IdentifyNamespace;
  const UINT8 flbas = identify[NVME_NS_FLBAS];
  // Up to 64 formats: the index's high bits sit above the metadata bit.
  UINT8 formatIndex = (UINT8)((flbas & NVME_NS_FLBAS_INDEX_LOW) | ((flbas & NVME_NS_FLBAS_INDEX_HIGH) >> 1));
  // NLBAF 3 means formats 0..3, so formatIndex must be below 4.
  UINT8 formatCount = (UINT8)(identify[NVME_NS_NLBAF] + 1);  // zero-based
  if (formatIndex >= formatCount) return FALSE;
  // Each LBA format descriptor is 4 bytes, so index 2 starts 8 bytes into the table.
  const UINT8 *format = identify + NVME_NS_LBAF + 4 * formatIndex;
  if (ReadLe16(format + NVME_LBAF_MS) != 0) return FALSE;
  UINT8 lbaDataSize = format[NVME_LBAF_LBADS];
  // LBADS is a power of two: 9 gives 512 bytes, 12 gives 4096 and 16 gives 65536.
  if (lbaDataSize < 9 || lbaDataSize > 16) return FALSE;
  UINT64 size = ReadLe64(identify + NVME_NS_NSZE);
  if (size == 0) return FALSE;

  EFI_BLOCK_IO_MEDIA *media = &Device->Media;
  media->RemovableMedia = FALSE;
  media->MediaPresent = TRUE;
  media->LogicalPartition = FALSE;
  media->ReadOnly = FALSE;
  const UINT8 *identifyController = Device->Controller->IdentifyController;
  media->WriteCaching = (identifyController[NVME_ID_VWC] & NVME_ID_VWC_PRESENT) != 0;
  media->BlockSize = 1u << lbaDataSize;
  media->IoAlign = 4;
  // NSZE 1,000,000 blocks gives LastBlock 999,999.
  media->LastBlock = size - 1;
  media->LowestAlignedLba = 0;
  media->LogicalBlocksPerPhysicalBlock = 1;
  return TRUE;
}

VOID FillInterfaces(NAMESPACE_DEVICE *Device) {
  // Revision 0x20001 is Block I/O revision 2.1, whose media fields LowestAlignedLba and
  // LogicalBlocksPerPhysicalBlock FillMedia sets. StorageSecurity is filled for every device but
  // installed only when the controller supports it.
  Device->BlockIo.Revision = 0x20001;
  Device->BlockIo.Media = &Device->Media;
  Device->BlockIo.Reset = BlockIoReset;
  Device->BlockIo.ReadBlocks = BlockIoReadBlocks;
  Device->BlockIo.WriteBlocks = BlockIoWriteBlocks;
  Device->BlockIo.FlushBlocks = BlockIoFlushBlocks;
  FillBlockIo2(Device);
  Device->DiskInfo.Interface = gEfiDiskInfoNvmeInterfaceGuid;
  Device->DiskInfo.Inquiry = DiskInfoInquiry;
  Device->DiskInfo.Identify = DiskInfoIdentify;
  Device->DiskInfo.SenseData = DiskInfoSenseData;
  Device->DiskInfo.WhichIde = DiskInfoWhichIde;
  Device->StorageSecurity.ReceiveData = SecurityReceiveData;
  Device->StorageSecurity.SendData = SecuritySendData;
}

// LocateDevicePath matches the longest existing prefix. Only a match that leaves nothing but the
// end node counts, so a handle holding just the parent path does not.
BOOLEAN DevicePathExists(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *remaining = Path;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &remaining, &handle);
  return !EFI_ERROR(status) && IsDevicePathEnd(remaining);
}

VOID FreeDevice(NAMESPACE_DEVICE *Device) {
  FreePool(Device->DevicePath);
  FreeNameTable(Device->NameTable);
  FreePool(Device);
}

// The name is serial, model and the low 32 bits of EUI64 in hex. It is registered as "eng" for
// Component Name (ISO 639-2, TRUE) and "en" for Component Name 2 (FALSE), so both protocols can
// find it.
EFI_STATUS BuildNamespaceName(NAMESPACE_DEVICE *Device) {
  const UINT8 *identify = Device->Controller->IdentifyController;
  CHAR8 serial[NVME_ID_SERIAL_LEN + 1];
  CHAR8 model[NVME_ID_MODEL_LEN + 1];
  CopyTrimmedField(serial, identify + NVME_ID_SERIAL, NVME_ID_SERIAL_LEN);
  CopyTrimmedField(model, identify + NVME_ID_MODEL, NVME_ID_MODEL_LEN);
  UnicodeSPrint(Device->Name, sizeof(Device->Name), u"%a-%a-%x", serial, model, (UINT32)Device->Eui64);
  EFI_STATUS status = AddName("eng", gDuxComponentName.SupportedLanguages, &Device->NameTable, Device->Name, TRUE);
  if (EFI_ERROR(status)) return status;
  return AddName("en", gDuxComponentName2.SupportedLanguages, &Device->NameTable, Device->Name, FALSE);
}

}  // namespace

// MDTS 0 reports no limit. Otherwise the limit in bytes is 2^(12 + MPSMIN + MDTS). With MPSMIN 0
// and MDTS 5 that is 128 KiB, or 256 blocks of 512 bytes.
UINT32 MaxBlocksPerCommand(UINT64 Cap, UINT8 Mdts, UINT32 BlockSize) {
  UINT64 blocks;
  if (Mdts == 0) {
    blocks = NVME_MAX_BLOCKS_NO_MDTS;
  } else {
    UINT32 shift = 12 + NVME_CAP_MPSMIN(Cap) + Mdts;
    // An absurd MDTS is no reason to overflow: beyond 2^40 bytes the
    // command's own block-count field is the limit anyway.
    UINT64 bytes = shift >= 40 ? (1ull << 40) : (1ull << shift);
    blocks = bytes / BlockSize;
  }
  if (blocks > NVME_MAX_BLOCKS_PER_COMMAND) blocks = NVME_MAX_BLOCKS_PER_COMMAND;
  // The byte count of one command must fit the packet's 32-bit length.
  if (blocks * BlockSize > 0xFFFFFFFFull) blocks = 0xFFFFFFFFull / BlockSize;
  // Callers always get at least one block. For example, MDTS 1 allows 8 KiB, which is 0 blocks of
  // 64 KiB, so the result becomes 1.
  if (blocks == 0) blocks = 1;
  return (UINT32)blocks;
}

EFI_STATUS CreateNamespaceDevice(CONTROLLER_CONTEXT *Context, UINT32 NamespaceId) {
  // Ids run from 1 to the controller's namespace count; 0 and larger ids are refused.
  if (NamespaceId == 0 || NamespaceId > NvmeNamespaceCount(Context)) return EFI_INVALID_PARAMETER;
  UINT8 *identify = (UINT8 *)AllocateZeroPool(NVME_IDENTIFY_SIZE);
  if (identify == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = NvmeIdentifyNamespace(Context, NamespaceId, identify);
  // Identify failures keep their status, and a namespace reporting zero capacity becomes
  // EFI_NOT_FOUND.
  if (EFI_ERROR(status) || ReadLe64(identify + NVME_NS_NCAP) == 0) {
    FreePool(identify);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }

  NAMESPACE_DEVICE *device = (NAMESPACE_DEVICE *)AllocateZeroPool(sizeof(NAMESPACE_DEVICE));
  if (device == nullptr) {
    FreePool(identify);
    return EFI_OUT_OF_RESOURCES;
  }
  // The data are copied into the device's own array, so the temporary buffer can go.
  CopyMem(device->IdentifyNamespace, identify, NVME_IDENTIFY_SIZE);
  FreePool(identify);
  device->Signature = NAMESPACE_DEVICE_SIGNATURE;
  device->NamespaceId = NamespaceId;
  device->Eui64 = ReadLe64(device->IdentifyNamespace + NVME_NS_EUI64);
  device->ControllerHandle = Context->ControllerHandle;
  device->DriverBindingHandle = Context->DriverBindingHandle;
  device->Controller = Context;
  if (!FillMedia(device)) {
    FreeDevice(device);
    return EFI_UNSUPPORTED;
  }
  FillInterfaces(device);

  EFI_DEVICE_PATH_PROTOCOL *node = nullptr;
  // The node comes from the pass-thru and is freed once AppendDevicePathNode has built the full
  // path from it.
  status = Context->PassThru.BuildDevicePath(&Context->PassThru, NamespaceId, &node);
  if (EFI_ERROR(status)) {
    FreeDevice(device);
    return status;
  }
  device->DevicePath = AppendDevicePathNode(Context->ParentDevicePath, node);
  FreePool(node);
  if (device->DevicePath == nullptr) {
    FreeDevice(device);
    return EFI_OUT_OF_RESOURCES;
  }
  // A namespace that already has a child with this path is not created twice and reports
  // EFI_ALREADY_STARTED.
  if (DevicePathExists(device->DevicePath)) {
    FreeDevice(device);
    return EFI_ALREADY_STARTED;
  }

  // DeviceHandle is still null from the zeroed pool, so the install creates a new handle.
  status =
      gBS->InstallMultipleProtocolInterfaces(&device->DeviceHandle, &gEfiDevicePathProtocolGuid, device->DevicePath,
                                             &gEfiBlockIoProtocolGuid, &device->BlockIo, &gEfiBlockIo2ProtocolGuid,
                                             &device->BlockIo2, &gEfiDiskInfoProtocolGuid, &device->DiskInfo, nullptr);
  if (EFI_ERROR(status)) {
    FreeDevice(device);
    return status;
  }

  if ((ReadLe16(Context->IdentifyController + NVME_ID_OACS) & NVME_ID_OACS_SECURITY) != 0) {
    status = gBS->InstallProtocolInterface(&device->DeviceHandle, &gEfiStorageSecurityCommandProtocolGuid,
                                           EFI_NATIVE_INTERFACE, &device->StorageSecurity);
    // Removes the four interfaces just installed, so a failed security install leaves no partial
    // child behind.
    if (EFI_ERROR(status)) {
      gBS->UninstallMultipleProtocolInterfaces(device->DeviceHandle, &gEfiDevicePathProtocolGuid, device->DevicePath,
                                               &gEfiBlockIoProtocolGuid, &device->BlockIo, &gEfiBlockIo2ProtocolGuid,
                                               &device->BlockIo2, &gEfiDiskInfoProtocolGuid, &device->DiskInfo,
                                               nullptr);
      FreeDevice(device);
      return status;
    }
    // Remembered so that DestroyNamespaceDevice knows to uninstall it.
    device->StorageSecurityInstalled = TRUE;
  }

  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  // Opening PCI I/O by child controller records this handle as a child of the controller;
  // DestroyNamespaceDevice closes that open first.
  gBS->OpenProtocol(Context->ControllerHandle, &gEfiPciIoProtocolGuid, (VOID **)&pciIo, Context->DriverBindingHandle,
                    device->DeviceHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  BuildNamespaceName(device);
  // The device is pushed onto the head of the controller's singly linked list.
  device->NextDevice = Context->Devices;
  Context->Devices = device;
  return EFI_SUCCESS;
}

// NVME_ALL_NAMESPACES matches every device. MediaId is bumped before the re-identify, so even a
// failed refresh invalidates old ids. A failure clears only MediaPresent and keeps the other media
// fields.
VOID RefreshNamespaceMedia(CONTROLLER_CONTEXT *Context, UINT32 NamespaceId) {
  for (NAMESPACE_DEVICE *device = Context->Devices; device != nullptr; device = device->NextDevice) {
    if (NamespaceId != NVME_ALL_NAMESPACES && device->NamespaceId != NamespaceId) continue;
    // Whatever a caller knew of the medium is stale now.
    device->Media.MediaId++;
    UINT8 *identify = (UINT8 *)AllocateZeroPool(NVME_IDENTIFY_SIZE);
    BOOLEAN usable = identify != nullptr && !EFI_ERROR(NvmeIdentifyNamespace(Context, device->NamespaceId, identify));
    if (usable) {
      CopyMem(device->IdentifyNamespace, identify, NVME_IDENTIFY_SIZE);
      usable = FillMedia(device);
    }
    FreePool(identify);
    if (!usable) device->Media.MediaPresent = FALSE;
    // Reinstalling both Block I/O interfaces in place notifies their consumers that the media
    // changed.
    gBS->ReinstallProtocolInterface(device->DeviceHandle, &gEfiBlockIoProtocolGuid, &device->BlockIo,
                                    &device->BlockIo);
    gBS->ReinstallProtocolInterface(device->DeviceHandle, &gEfiBlockIo2ProtocolGuid, &device->BlockIo2,
                                    &device->BlockIo2);
  }
}

// Returns FALSE when the handle is not this controller's namespace child or when its interfaces
// cannot be removed; in that case the device stays listed and whole.
BOOLEAN DestroyNamespaceDevice(CONTROLLER_CONTEXT *Context, EFI_HANDLE Child) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
  // GET_PROTOCOL with no controller handle records no open.
  EFI_STATUS status = gBS->OpenProtocol(Child, &gEfiBlockIoProtocolGuid, (VOID **)&blockIo,
                                        gDuxDriverBinding.DriverBindingHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return FALSE;
  NAMESPACE_DEVICE *device = DEVICE_FROM_BLOCK_IO(blockIo);
  // The signature check rejects Block I/O interfaces not embedded in a NAMESPACE_DEVICE, and the
  // controller check leaves children of other controllers alone.
  if (device->Signature != NAMESPACE_DEVICE_SIGNATURE || device->Controller != Context) return FALSE;
  EFI_HANDLE controller = device->ControllerHandle;
  EFI_HANDLE driver = device->DriverBindingHandle;

  gBS->CloseProtocol(controller, &gEfiPciIoProtocolGuid, driver, Child);
  status = gBS->UninstallMultipleProtocolInterfaces(
      Child, &gEfiDevicePathProtocolGuid, device->DevicePath, &gEfiBlockIoProtocolGuid, &device->BlockIo,
      &gEfiBlockIo2ProtocolGuid, &device->BlockIo2, &gEfiDiskInfoProtocolGuid, &device->DiskInfo, nullptr);
  // The security interface is removed only after the others are gone. If that removal fails, the
  // others are put back.
  if (!EFI_ERROR(status) && device->StorageSecurityInstalled) {
    status = gBS->UninstallProtocolInterface(Child, &gEfiStorageSecurityCommandProtocolGuid, &device->StorageSecurity);
    if (EFI_ERROR(status)) {
      // Put the block interfaces back so the child stays whole.
      gBS->InstallMultipleProtocolInterfaces(&Child, &gEfiDevicePathProtocolGuid, device->DevicePath,
                                             &gEfiBlockIoProtocolGuid, &device->BlockIo, &gEfiBlockIo2ProtocolGuid,
                                             &device->BlockIo2, &gEfiDiskInfoProtocolGuid, &device->DiskInfo, nullptr);
    }
  }
  // Reopens PCI I/O by child, restoring the relation closed above before reporting failure.
  if (EFI_ERROR(status)) {
    EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
    gBS->OpenProtocol(controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo, driver, Child,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return FALSE;
  }
  // The drivers above stopped with their requests ended; a caller left
  // holding an interface may still have some, or ask for more from their
  // notifications. No request may outlive its device: it takes no new
  // one, then those it has end.
  device->Stopping = TRUE;
  // Stopping is set before the drain, so transfers, flushes, resets and security calls made from
  // notifications during it are refused by their Stopping checks.
  DrainAsyncRequests(Context, device);
  // Walking links rather than nodes lets the head and inner nodes unlink the same way; a device
  // not found leaves the list unchanged.
  for (NAMESPACE_DEVICE **link = &Context->Devices; *link != nullptr; link = &(*link)->NextDevice) {
    if (*link == device) {
      *link = device->NextDevice;
      break;
    }
  }
  FreeDevice(device);
  return TRUE;
}

EFI_STATUS GetNamespaceName(EFI_HANDLE Child, const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                            BOOLEAN Iso639Language, CHAR16 **Name) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Child, &gEfiBlockIoProtocolGuid, (VOID **)&blockIo,
                                        gDuxDriverBinding.DriverBindingHandle, Child, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  NAMESPACE_DEVICE *device = DEVICE_FROM_BLOCK_IO(blockIo);
  // The signature guards DEVICE_FROM_BLOCK_IO against a Block I/O installed by another driver; the
  // lookup then uses the table BuildNamespaceName filled.
  if (device->Signature != NAMESPACE_DEVICE_SIGNATURE) return EFI_UNSUPPORTED;
  return LookupName(Language, SupportedLanguages, device->NameTable, Name, Iso639Language);
}
