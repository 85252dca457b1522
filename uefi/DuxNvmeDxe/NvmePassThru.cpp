// The NVM Express pass-thru of a controller: synchronous commands on the
// admin or I/O queue, and the namespace helpers.
#include "DuxNvmeDxe.h"

namespace {

// DMA resources of one command, released together whatever happened.
struct COMMAND_MAPPINGS {
  VOID *Data;
  VOID *Metadata;
  VOID *PrpList;
  VOID *PrpListHost;
  UINTN PrpListPages;
  BOOLEAN UsesPrpPage;  // the context's kept page, not PrpList
  EFI_EVENT Timer;
  BOOLEAN UsesWaitTimer;  // the context's kept timer, not closed here
};

VOID ReleaseCommandMappings(CONTROLLER_CONTEXT *Context, COMMAND_MAPPINGS *Mappings) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  if (Mappings->Data != nullptr) pciIo->Unmap(pciIo, Mappings->Data);
  if (Mappings->Metadata != nullptr) pciIo->Unmap(pciIo, Mappings->Metadata);
  if (Mappings->PrpList != nullptr) pciIo->Unmap(pciIo, Mappings->PrpList);
  if (Mappings->PrpListHost != nullptr) pciIo->FreeBuffer(pciIo, Mappings->PrpListPages, Mappings->PrpListHost);
  if (Mappings->UsesPrpPage) Context->PrpPageBusy = FALSE;
  if (Mappings->UsesWaitTimer) {
    gBS->SetTimer(Mappings->Timer, TimerCancel, 0);
    Context->WaitTimerBusy = FALSE;
  } else if (Mappings->Timer != nullptr) {
    gBS->CloseEvent(Mappings->Timer);
  }
}

// The kept PRP-list page, mapped on first use; null when it is taken or
// cannot be had (the caller then allocates its own).
UINT64 *TakePrpPage(CONTROLLER_CONTEXT *Context, EFI_PHYSICAL_ADDRESS *Bus) {
  if (Context->PrpPageBusy) return nullptr;
  if (Context->PrpPageHost == nullptr) {
    EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
    VOID *host = nullptr;
    if (EFI_ERROR(pciIo->AllocateBuffer(pciIo, AllocateAnyPages, EfiBootServicesData, 1, &host, 0))) return nullptr;
    UINTN bytes = EFI_PAGE_SIZE;
    VOID *mapping = nullptr;
    EFI_STATUS status =
        pciIo->Map(pciIo, EfiPciIoOperationBusMasterCommonBuffer, host, &bytes, &Context->PrpPageBus, &mapping);
    if (EFI_ERROR(status) || bytes < EFI_PAGE_SIZE) {
      if (!EFI_ERROR(status)) pciIo->Unmap(pciIo, mapping);
      pciIo->FreeBuffer(pciIo, 1, host);
      return nullptr;
    }
    Context->PrpPageHost = host;
    Context->PrpPageMapping = mapping;
  }
  Context->PrpPageBusy = TRUE;
  *Bus = Context->PrpPageBus;
  return (UINT64 *)Context->PrpPageHost;
}

// The kept wait timer, created on first use; null when it is taken.
EFI_EVENT TakeWaitTimer(CONTROLLER_CONTEXT *Context) {
  if (Context->WaitTimerBusy) return nullptr;
  if (Context->WaitTimer == nullptr &&
      EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Context->WaitTimer))) {
    Context->WaitTimer = nullptr;
    return nullptr;
  }
  Context->WaitTimerBusy = TRUE;
  return Context->WaitTimer;
}

EFI_STATUS MapWhole(EFI_PCI_IO_PROTOCOL *PciIo, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *Host, UINTN Length,
                    EFI_PHYSICAL_ADDRESS *Bus, VOID **Mapping) {
  UINTN mapped = Length;
  EFI_STATUS status = PciIo->Map(PciIo, Operation, Host, &mapped, Bus, Mapping);
  if (EFI_ERROR(status)) {
    *Mapping = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  if (mapped < Length) {
    PciIo->Unmap(PciIo, *Mapping);
    *Mapping = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Builds a chained PRP list of Entries data-page addresses starting at
// FirstPage (page aligned), and returns its bus address.
EFI_STATUS BuildPrpList(CONTROLLER_CONTEXT *Context, EFI_PHYSICAL_ADDRESS FirstPage, UINTN Entries,
                        COMMAND_MAPPINGS *Mappings, EFI_PHYSICAL_ADDRESS *ListBus) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  UINTN pages = PrpListPageCount(Entries);
  UINT64 *slots = pages == 1 ? TakePrpPage(Context, ListBus) : nullptr;
  if (slots != nullptr) {
    Mappings->UsesPrpPage = TRUE;
  } else {
    VOID *host = nullptr;
    EFI_STATUS status = pciIo->AllocateBuffer(pciIo, AllocateAnyPages, EfiBootServicesData, pages, &host, 0);
    if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
    Mappings->PrpListHost = host;
    Mappings->PrpListPages = pages;
    status = MapWhole(pciIo, EfiPciIoOperationBusMasterCommonBuffer, host, EFI_PAGES_TO_SIZE(pages), ListBus,
                      &Mappings->PrpList);
    if (EFI_ERROR(status)) return status;
    slots = (UINT64 *)host;
  }
  ZeroMem(slots, EFI_PAGES_TO_SIZE(pages));

  EFI_PHYSICAL_ADDRESS dataPage = FirstPage;
  UINTN remaining = Entries;
  for (UINTN page = 0; page < pages; page++) {
    UINT64 *pageSlots = slots + page * NVME_PRP_SLOTS_PER_PAGE;
    BOOLEAN last = page + 1 == pages;
    UINTN onThisPage = last ? remaining : NVME_PRP_DATA_PER_CHAINED_PAGE;
    for (UINTN i = 0; i < onThisPage; i++) {
      pageSlots[i] = dataPage;
      dataPage += EFI_PAGE_SIZE;
    }
    remaining -= onThisPage;
    if (!last) pageSlots[NVME_PRP_SLOTS_PER_PAGE - 1] = *ListBus + (page + 1) * EFI_PAGE_SIZE;
  }
  return EFI_SUCCESS;
}

UINT32 DoorbellOffset(const CONTROLLER_CONTEXT *Context, UINT32 Queue, BOOLEAN Completion) {
  UINT32 stride = 4u << NVME_CAP_DSTRD(Context->Cap);
  return NVME_DOORBELL_BASE + (2 * Queue + (Completion ? 1 : 0)) * stride;
}

BOOLEAN IsAligned(const VOID *Buffer, UINT32 Alignment) {
  return Alignment == 0 || Buffer == nullptr || ((UINTN)Buffer % Alignment) == 0;
}

}  // namespace

UINTN PrpListPageCount(UINTN Entries) {
  UINTN full = Entries / NVME_PRP_DATA_PER_CHAINED_PAGE;
  UINTN rest = Entries % NVME_PRP_DATA_PER_CHAINED_PAGE;
  if (full == 0) return 1;
  // A single entry beyond full chained pages takes the last page's
  // chain slot, which that page does not need.
  if (rest == 0 || rest == 1) return full;
  return full + 1;
}

EFI_STATUS EFIAPI NvmePassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event) {
  (void)Event;  // every call blocks
  if (This == nullptr || Packet == nullptr || Packet->NvmeCmd == nullptr || Packet->NvmeCompletion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Packet->QueueType != NVME_ADMIN_QUEUE && Packet->QueueType != NVME_IO_QUEUE) return EFI_INVALID_PARAMETER;
  CONTROLLER_CONTEXT *context = CONTEXT_FROM_PASS_THRU(This);
  if (context->Signature != CONTROLLER_CONTEXT_SIGNATURE || This->Mode == nullptr) return EFI_INVALID_PARAMETER;
  if (context->ShutDown) return EFI_DEVICE_ERROR;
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
  if (NamespaceId != Packet->NvmeCmd->Nsid) return EFI_INVALID_PARAMETER;

  if (context->NeedsReinitialisation && EFI_ERROR(NvmeControllerInit(context))) return EFI_DEVICE_ERROR;

  EFI_PCI_IO_PROTOCOL *pciIo = context->PciIo;
  const EFI_NVM_EXPRESS_COMMAND *command = Packet->NvmeCmd;
  const UINT32 queueId = Packet->QueueType;
  NVME_QUEUE *queue = &context->Queues[queueId];
  const UINT8 opcode = (UINT8)(command->Cdw0 & 0xFF);
  COMMAND_MAPPINGS mappings = {nullptr, nullptr, nullptr, nullptr, 0, FALSE, nullptr, FALSE};

  NVME_SUBMISSION_ENTRY entry;
  ZeroMem(&entry, sizeof(entry));
  entry.Opcode = opcode;
  entry.Flags = (UINT8)((command->Cdw0 >> 8) & 0x3);
  entry.CommandId = (UINT16)(command->Cdw0 >> NVME_CID_SHIFT);
  entry.Nsid = command->Nsid;
  entry.Prp1 = (UINT64)(UINTN)Packet->TransferBuffer;

  // Queue-creation commands carry bus addresses of our own queue pages.
  BOOLEAN createsQueue =
      queueId == NVME_ADMIN_QUEUE && (opcode == NVME_ADMIN_CREATE_IO_SQ || opcode == NVME_ADMIN_CREATE_IO_CQ);
  EFI_STATUS status = EFI_SUCCESS;
  if ((opcode & 0x3) != 0 && !createsQueue) {
    EFI_PCI_IO_PROTOCOL_OPERATION operation =
        (opcode & 0x1) != 0 ? EfiPciIoOperationBusMasterRead : EfiPciIoOperationBusMasterWrite;
    if (Packet->TransferLength != 0) {
      EFI_PHYSICAL_ADDRESS bus = 0;
      status = MapWhole(pciIo, operation, Packet->TransferBuffer, Packet->TransferLength, &bus, &mappings.Data);
      entry.Prp1 = bus;
      entry.Prp2 = 0;
    }
    if (!EFI_ERROR(status) && Packet->MetadataLength != 0) {
      EFI_PHYSICAL_ADDRESS bus = 0;
      status = MapWhole(pciIo, operation, Packet->MetadataBuffer, Packet->MetadataLength, &bus, &mappings.Metadata);
      entry.MetadataPointer = bus;
    }
  }

  if (!EFI_ERROR(status)) {
    UINT64 offset = entry.Prp1 & EFI_PAGE_MASK;
    UINT64 total = offset + Packet->TransferLength;
    EFI_PHYSICAL_ADDRESS secondPage = (entry.Prp1 + EFI_PAGE_SIZE) & ~(UINT64)EFI_PAGE_MASK;
    if (total > 2 * EFI_PAGE_SIZE) {
      UINTN entries = (UINTN)((total + EFI_PAGE_MASK) / EFI_PAGE_SIZE) - 1;
      EFI_PHYSICAL_ADDRESS listBus = 0;
      status = BuildPrpList(context, secondPage, entries, &mappings, &listBus);
      if (EFI_ERROR(status)) status = EFI_OUT_OF_RESOURCES;
      entry.Prp2 = listBus;
    } else if (total > EFI_PAGE_SIZE) {
      entry.Prp2 = secondPage;
    }
  }

  if (!EFI_ERROR(status)) {
    const UINT32 *source = &command->Cdw10;
    UINT32 *target = &entry.Cdw10;
    for (UINT32 i = 0; i < 6; i++) {
      if ((command->Flags & (CDW10_VALID << i)) != 0) target[i] = source[i];
    }
  }

  // The timer exists before the command is submitted: a command the
  // driver could not wait for would leave the queue out of step.
  BOOLEAN bounded = Packet->CommandTimeout != 0;
  if (!EFI_ERROR(status) && bounded) {
    mappings.Timer = TakeWaitTimer(context);
    if (mappings.Timer != nullptr) {
      mappings.UsesWaitTimer = TRUE;
    } else {
      status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &mappings.Timer);
      if (EFI_ERROR(status)) mappings.Timer = nullptr;
    }
    if (!EFI_ERROR(status)) status = gBS->SetTimer(mappings.Timer, TimerRelative, Packet->CommandTimeout);
  }
  if (EFI_ERROR(status)) {
    ReleaseCommandMappings(context, &mappings);
    return status;
  }

  // Submit.
  NVME_SUBMISSION_ENTRY *slot = (NVME_SUBMISSION_ENTRY *)queue->SubmissionHost + queue->SubmissionTail;
  CopyMem(slot, &entry, sizeof(entry));
  volatile NVME_COMPLETION_ENTRY *completion =
      (volatile NVME_COMPLETION_ENTRY *)queue->CompletionHost + queue->CompletionHead;
  queue->SubmissionTail = (UINT16)((queue->SubmissionTail + 1) % NVME_QUEUE_ENTRIES);
  ZeroMem((VOID *)completion, sizeof(NVME_COMPLETION_ENTRY));
  completion->Status = queue->Phase;
  UINT32 tail = queue->SubmissionTail;
  status = pciIo->Mem.Write(pciIo, EfiPciIoWidthUint32, NVME_BAR, DoorbellOffset(context, queueId, FALSE), 1, &tail);

  // Wait: the controller flips the phase bit when it posts the entry.
  // A CommandTimeout of 0 waits without limit.
  if (!EFI_ERROR(status)) {
    for (;;) {
      if (NVME_STATUS_PHASE(completion->Status) != queue->Phase) break;
      if (bounded && gBS->CheckEvent(mappings.Timer) == EFI_SUCCESS) {
        status = NVME_STATUS_PHASE(completion->Status) != queue->Phase ? EFI_SUCCESS : EFI_TIMEOUT;
        break;
      }
    }
  }
  EFI_STATUS doorbellStatus = status;

  queue->CompletionHead = (UINT16)((queue->CompletionHead + 1) % NVME_QUEUE_ENTRIES);
  UINT16 statusWord = completion->Status;
  if (!EFI_ERROR(status) && (NVME_STATUS_TYPE(statusWord) != 0 || NVME_STATUS_CODE(statusWord) != 0)) {
    status = EFI_DEVICE_ERROR;
  }
  CopyMem(Packet->NvmeCompletion, (const VOID *)completion, sizeof(NVME_COMPLETION_ENTRY));
  if (queue->CompletionHead == 0) queue->Phase ^= 1;
  if (status == EFI_TIMEOUT) {
    // The command may still be carried out later, into memory its caller
    // is about to reuse: stop the controller before the buffers go. (Its
    // completion head is not rung: the controller never posted the entry.)
    NvmeControllerDisable(context);
    context->NeedsReinitialisation = TRUE;
  } else {
    UINT32 head = queue->CompletionHead;
    EFI_STATUS headStatus =
        pciIo->Mem.Write(pciIo, EfiPciIoWidthUint32, NVME_BAR, DoorbellOffset(context, queueId, TRUE), 1, &head);
    if (!EFI_ERROR(doorbellStatus) && !EFI_ERROR(status) && EFI_ERROR(headStatus)) status = headStatus;
  }
  ReleaseCommandMappings(context, &mappings);
  return status;
}

VOID ReleasePassThruCache(CONTROLLER_CONTEXT *Context) {
  if (Context->PrpPageMapping != nullptr) Context->PciIo->Unmap(Context->PciIo, Context->PrpPageMapping);
  if (Context->PrpPageHost != nullptr) Context->PciIo->FreeBuffer(Context->PciIo, 1, Context->PrpPageHost);
  Context->PrpPageMapping = nullptr;
  Context->PrpPageHost = nullptr;
  if (Context->WaitTimer != nullptr) gBS->CloseEvent(Context->WaitTimer);
  Context->WaitTimer = nullptr;
}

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
