// The NVM Express pass-thru of a controller: the checks of a packet before
// its command runs (CommandWait.cpp) on the admin or I/O queue, and the
// namespace helpers.
#include "DuxNvmeDxe.h"

namespace {

// Zero alignment and null buffers pass here; the length checks below deal with null buffers. With
// IoAlign 4, a buffer at 0x1002 leaves remainder 2 and fails.
BOOLEAN IsAligned(const VOID *Buffer, UINT32 Alignment) {
  return Alignment == 0 || Buffer == nullptr || ((UINTN)Buffer % Alignment) == 0;
}

}  // namespace

// Checks the packet, then runs its command to completion at raised TPL. The Event argument is
// ignored, so a caller asking for non-blocking I/O also waits here.
EFI_STATUS EFIAPI NvmePassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event) {
  (void)Event;  // every call blocks
  if (This == nullptr || Packet == nullptr || Packet->NvmeCmd == nullptr || Packet->NvmeCompletion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Packet->QueueType != NVME_ADMIN_QUEUE && Packet->QueueType != NVME_IO_QUEUE) return EFI_INVALID_PARAMETER;
  CONTROLLER_CONTEXT *context = CONTEXT_FROM_PASS_THRU(This);
  // The context is recovered from the protocol's address, so a protocol that is not embedded in a
  // controller context shows up as a wrong signature.
  if (context->Signature != CONTROLLER_CONTEXT_SIGNATURE || This->Mode == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_NVM_EXPRESS_PASS_THRU_MODE *mode = This->Mode;
  if ((mode->Attributes &
       (EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsAligned(Packet->TransferBuffer, mode->IoAlign) || !IsAligned(Packet->MetadataBuffer, mode->IoAlign)) {
    return EFI_INVALID_PARAMETER;
  }
  // A length without a buffer would send the controller to address 0.
  if ((Packet->TransferLength != 0 && Packet->TransferBuffer == nullptr) ||
      (Packet->MetadataLength != 0 && Packet->MetadataBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // The argument and the command's Nsid must agree; a mismatch is rejected, and neither value
  // overrides the other.
  if (NamespaceId != Packet->NvmeCmd->Nsid) return EFI_INVALID_PARAMETER;

  // The queues are shared with the Block I/O 2 poll, which runs at
  // TPL_CALLBACK.
  EFI_TPL oldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS status = NvmeRunCommand(context, Packet);
  gBS->RestoreTPL(oldTpl);
  // A new format changes the medium under the namespace devices.
  if (!EFI_ERROR(status) && Packet->QueueType == NVME_ADMIN_QUEUE &&
      (Packet->NvmeCmd->Cdw0 & 0xFF) == NVME_ADMIN_FORMAT_NVM) {
    RefreshNamespaceMedia(context, NamespaceId);
  }
  return status;
}

// Tears down in order: outstanding async requests, then kept PRP pages, then the wait timer.
// Nulling the timer makes a second call close nothing.
VOID ReleasePassThruCache(CONTROLLER_CONTEXT *Context) {
  ReleaseAsyncRequests(Context);
  NvmeReleaseKeptPrpPages(Context);
  if (Context->WaitTimer != nullptr) gBS->CloseEvent(Context->WaitTimer);
  Context->WaitTimer = nullptr;
}

// The all-namespaces value starts the walk at 1, and any other value must not exceed the count.
// With three namespaces, 3 gives next 4 and EFI_NOT_FOUND, while 5 gives EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI NvmeGetNextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId) {
  if (This == nullptr || NamespaceId == nullptr) return EFI_INVALID_PARAMETER;
  CONTROLLER_CONTEXT *context = CONTEXT_FROM_PASS_THRU(This);
  UINT32 count = NvmeNamespaceCount(context);
  UINT32 next;
  if (*NamespaceId == NVME_ALL_NAMESPACES) {
    next = 1;
  } else {
    if (*NamespaceId > count) return EFI_INVALID_PARAMETER;
    next = *NamespaceId + 1;
  }
  if (next > count) return EFI_NOT_FOUND;

  // Identifying the candidate confirms it before it is returned. An allocation failure reads as
  // EFI_NOT_FOUND, and *NamespaceId stays unchanged on any failure.
  VOID *identify = AllocateZeroPool(NVME_IDENTIFY_SIZE);
  if (identify == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS status = NvmeIdentifyNamespace(context, next, identify);
  FreePool(identify);
  if (EFI_ERROR(status)) return status;
  *NamespaceId = next;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NvmeGetNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   UINT32 *NamespaceId) {
  if (This == nullptr || DevicePath == nullptr || NamespaceId == nullptr) return EFI_INVALID_PARAMETER;
  // A node of another kind is EFI_UNSUPPORTED, while an NVMe namespace node with a bad length or
  // an out-of-range id is EFI_NOT_FOUND.
  if (DevicePath->Type != MESSAGING_DEVICE_PATH || DevicePath->SubType != MSG_NVME_NAMESPACE_DP) {
    return EFI_UNSUPPORTED;
  }
  // The length is checked before the node's body is read.
  if (DevicePathNodeLength(DevicePath) != sizeof(NVME_NAMESPACE_DEVICE_PATH)) return EFI_NOT_FOUND;
  UINT32 id = ReadLe32(&((const NVME_NAMESPACE_DEVICE_PATH *)DevicePath)->NamespaceId);
  if (id == 0 || id > NvmeNamespaceCount(CONTEXT_FROM_PASS_THRU(This))) return EFI_NOT_FOUND;
  *NamespaceId = id;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NvmeBuildDevicePath(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                      EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (This == nullptr || DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  if (NamespaceId == 0 || NamespaceId > NvmeNamespaceCount(CONTEXT_FROM_PASS_THRU(This))) return EFI_NOT_FOUND;
  // Builds one zeroed namespace node from pool with a zero UUID, and the caller receives the
  // allocation.
  NVME_NAMESPACE_DEVICE_PATH *node = (NVME_NAMESPACE_DEVICE_PATH *)AllocateZeroPool(sizeof(NVME_NAMESPACE_DEVICE_PATH));
  if (node == nullptr) return EFI_OUT_OF_RESOURCES;
  node->Header.Type = MESSAGING_DEVICE_PATH;
  node->Header.SubType = MSG_NVME_NAMESPACE_DP;
  SetDevicePathNodeLength(&node->Header, sizeof(NVME_NAMESPACE_DEVICE_PATH));
  node->NamespaceId = NamespaceId;
  node->NamespaceUuid = 0;
  *DevicePath = &node->Header;
  return EFI_SUCCESS;
}
