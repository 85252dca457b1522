// Block I/O 2: the asynchronous form of block I/O. A request with a token
// whose event is set returns at once; the device sets the token's status
// and signals its event when the request is done.
#pragma once

#include "BlockIo.h"

struct EFI_BLOCK_IO2_TOKEN {
  EFI_EVENT Event;  // null: the request blocks
  EFI_STATUS TransactionStatus;
};

struct EFI_BLOCK_IO2_PROTOCOL;
struct EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_STATUS(EFIAPI *Reset)(EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadBlocksEx)(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                                   UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteBlocksEx)(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                    EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *FlushBlocksEx)(EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token);
};
