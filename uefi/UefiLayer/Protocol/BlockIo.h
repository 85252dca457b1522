// Block I/O of a storage device, and the two interfaces that usually sit
// beside it on the same handle: disk information and storage security.
#pragma once

#include "../UefiTables.h"

// Both block I/O interfaces share this media description by pointer. LastBlock is the index of the
// final block, so the device holds LastBlock + 1 blocks of BlockSize bytes each.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  // IoAlign is the buffer alignment a transfer needs; 0 or 1 means no requirement.
  UINT32 IoAlign;
  EFI_LBA LastBlock;
  // This field and the one after it are valid only from revision 2 on.
  // OptimalTransferLengthGranularity needs EFI_BLOCK_IO_PROTOCOL_REVISION3.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};

#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x00020031ull

struct EFI_BLOCK_IO_PROTOCOL;
struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_STATUS(EFIAPI *Reset)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // MediaId lets a request made against media that has since been replaced be refused. BufferSize
  // is expected to be a whole number of blocks.
  EFI_STATUS(EFIAPI *ReadBlocks)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteBlocks)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *FlushBlocks)(EFI_BLOCK_IO_PROTOCOL *This);
};

struct EFI_DISK_INFO_PROTOCOL;
struct EFI_DISK_INFO_PROTOCOL {
  // Identifies the bus type of the disk, to be compared against values such as the NVMe identifier
  // in Guids.h.
  EFI_GUID Interface;
  EFI_STATUS(EFIAPI *Inquiry)(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData, UINT32 *InquiryDataSize);
  EFI_STATUS(EFIAPI *Identify)(EFI_DISK_INFO_PROTOCOL *This, VOID *IdentifyData, UINT32 *IdentifyDataSize);
  EFI_STATUS(EFIAPI *SenseData)(EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData, UINT32 *SenseDataSize, UINT8 *SenseDataNumber);
  EFI_STATUS(EFIAPI *WhichIde)(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel, UINT32 *IdeDevice);
};

struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL;
struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL {
  EFI_STATUS(EFIAPI *ReceiveData)(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout, UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData, UINTN PayloadBufferSize, VOID *PayloadBuffer, UINTN *PayloadTransferSize);
  EFI_STATUS(EFIAPI *SendData)(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout, UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData, UINTN PayloadBufferSize, VOID *PayloadBuffer);
};
