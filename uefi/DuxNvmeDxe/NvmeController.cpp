// Bringing a controller up (and down), and the admin commands the driver
// builds itself.
#include "DuxNvmeDxe.h"

static EFI_STATUS ReadRegister32(CONTROLLER_CONTEXT *Context, UINT32 Offset, UINT32 *Value) {
  return Context->PciIo->Mem.Read(Context->PciIo, EfiPciIoWidthUint32, NVME_BAR, Offset, 1, Value);
}

static EFI_STATUS WriteRegister32(CONTROLLER_CONTEXT *Context, UINT32 Offset, UINT32 Value) {
  return Context->PciIo->Mem.Write(Context->PciIo, EfiPciIoWidthUint32, NVME_BAR, Offset, 1, &Value);
}

// 64-bit registers are written as two 32-bit halves, low half first.
static EFI_STATUS WriteRegister64(CONTROLLER_CONTEXT *Context, UINT32 Offset, UINT64 Value) {
  EFI_STATUS status = WriteRegister32(Context, Offset, (UINT32)Value);
  if (EFI_ERROR(status)) return status;
  return WriteRegister32(Context, Offset + 4, (UINT32)(Value >> 32));
}

// Polls CSTS.RDY every millisecond until it equals Ready, for at most
// CAP.TO x 500 polls (CAP.TO counts 500 ms units; 0 is taken as 1).
static EFI_STATUS WaitForReady(CONTROLLER_CONTEXT *Context, BOOLEAN Ready) {
  UINT32 timeoutUnits = NVME_CAP_TO(Context->Cap);
  if (timeoutUnits == 0) timeoutUnits = 1;
  UINT32 polls = timeoutUnits * NVME_READY_POLLS_PER_TO;
  for (UINT32 i = 0;; i++) {
    UINT32 csts = 0;
    EFI_STATUS status = ReadRegister32(Context, NVME_CSTS_OFFSET, &csts);
    if (EFI_ERROR(status)) return status;
    if (((csts & NVME_CSTS_READY) != 0) == (Ready != FALSE)) return EFI_SUCCESS;
    if (i >= polls) return EFI_TIMEOUT;
    gBS->Stall(NVME_READY_POLL_US);
  }
}

EFI_STATUS NvmeControllerDisable(CONTROLLER_CONTEXT *Context) {
  UINT32 cc = 0;
  EFI_STATUS status = ReadRegister32(Context, NVME_CC_OFFSET, &cc);
  if (EFI_ERROR(status)) return status;
  cc &= ~NVME_CC_ENABLE;
  status = WriteRegister32(Context, NVME_CC_OFFSET, cc);
  if (EFI_ERROR(status)) return status;
  return WaitForReady(Context, FALSE);
}

// How long the shutdown may take, in microseconds.
static UINT32 ShutdownBoundUs(const CONTROLLER_CONTEXT *Context) {
  UINT32 rtd3e = Context->IdentifyController != nullptr ? ReadLe32(Context->IdentifyController + NVME_ID_RTD3E) : 0;
  if (rtd3e == 0) return NVME_SHUTDOWN_DEFAULT_US;
  return rtd3e < NVME_SHUTDOWN_MAX_US ? rtd3e : NVME_SHUTDOWN_MAX_US;
}

EFI_STATUS NvmeControllerShutdown(CONTROLLER_CONTEXT *Context) {
  Context->ShutDown = TRUE;
  UINT32 csts = 0;
  EFI_STATUS status = ReadRegister32(Context, NVME_CSTS_OFFSET, &csts);
  if (EFI_ERROR(status)) return status;
  // Not running (never brought up, or stopped after a time-out): there is
  // nothing in flight to tell it about.
  if ((csts & NVME_CSTS_READY) == 0) return EFI_SUCCESS;
  UINT32 cc = 0;
  status = ReadRegister32(Context, NVME_CC_OFFSET, &cc);
  if (EFI_ERROR(status)) return status;
  status = WriteRegister32(Context, NVME_CC_OFFSET, (cc & ~NVME_CC_SHN_MASK) | NVME_CC_SHN_NORMAL);
  if (EFI_ERROR(status)) return status;
  const UINT32 polls = ShutdownBoundUs(Context) / NVME_SHUTDOWN_POLL_US;
  for (UINT32 i = 0;; i++) {
    status = ReadRegister32(Context, NVME_CSTS_OFFSET, &csts);
    if (EFI_ERROR(status)) return status;
    if ((csts & NVME_CSTS_SHST_MASK) == NVME_CSTS_SHST_COMPLETE) return EFI_SUCCESS;
    if (i >= polls) return EFI_TIMEOUT;
    gBS->Stall(NVME_SHUTDOWN_POLL_US);
  }
}

static EFI_STATUS EnablePciDevice(CONTROLLER_CONTEXT *Context) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  UINT64 current = 0;
  EFI_STATUS status = pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &current);
  if (EFI_ERROR(status)) return status;
  if (!Context->PciAttributesSaved) {
    // Kept so that Stop can leave the function as it found it.
    Context->OriginalPciAttributes = current;
    Context->PciAttributesSaved = TRUE;
  }
  UINT64 supported = 0;
  status = pciIo->Attributes(pciIo, EfiPciIoAttributeOperationSupported, 0, &supported);
  if (EFI_ERROR(status)) return status;
  supported &= EFI_PCI_DEVICE_ENABLE;
  status = pciIo->Attributes(pciIo, EfiPciIoAttributeOperationEnable, supported, nullptr);
  if (EFI_ERROR(status)) return status;

  // Completions are polled; the controller must not raise interrupts.
  UINT16 command = 0;
  status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command);
  if (EFI_ERROR(status)) return status;
  command |= PCI_COMMAND_INTERRUPT_DISABLE;
  return pciIo->Pci.Write(pciIo, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command);
}

static EFI_STATUS ReadCapabilities(CONTROLLER_CONTEXT *Context) {
  UINT32 low = 0, high = 0;
  EFI_STATUS status = ReadRegister32(Context, NVME_CAP_OFFSET, &low);
  if (EFI_ERROR(status)) return status;
  status = ReadRegister32(Context, NVME_CAP_OFFSET + 4, &high);
  if (EFI_ERROR(status)) return status;
  Context->Cap = (UINT64)low | ((UINT64)high << 32);
  if (NVME_CAP_CSS4(Context->Cap) != NVME_CAP_CSS_NVM_ONLY) return EFI_UNSUPPORTED;
  // Queue pages and PRP entries are laid out for 4 KiB memory pages.
  if (NVME_CAP_MPSMIN(Context->Cap) != 0) return EFI_UNSUPPORTED;
  // An I/O queue of one entry holds no command at all.
  if (NVME_CAP_MQES(Context->Cap) < 1) return EFI_UNSUPPORTED;
  // Every doorbell must lie inside BAR 0, or a command could be taken and
  // never told: PCI I/O refuses an access past the BAR, which a read of the
  // last doorbell (reads do nothing) finds out.
  UINT32 lastDoorbell = NVME_DOORBELL_BASE + (2 * NVME_IO_QUEUE_ID + 1) * (4u << NVME_CAP_DSTRD(Context->Cap));
  UINT32 ignored = 0;
  if (EFI_ERROR(ReadRegister32(Context, lastDoorbell, &ignored))) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

static EFI_STATUS EnableController(CONTROLLER_CONTEXT *Context) {
  EFI_STATUS status = WriteRegister32(Context, NVME_AQA_OFFSET, NVME_AQA_4_ENTRIES);
  if (!EFI_ERROR(status)) status = WriteRegister64(Context, NVME_ASQ_OFFSET, Context->Queues[0].SubmissionBus);
  if (!EFI_ERROR(status)) status = WriteRegister64(Context, NVME_ACQ_OFFSET, Context->Queues[0].CompletionBus);
  if (!EFI_ERROR(status)) {
    status = WriteRegister32(Context, NVME_CC_OFFSET, NVME_CC_ENABLE | NVME_CC_IOSQES_64 | NVME_CC_IOCQES_16);
  }
  if (EFI_ERROR(status)) return status;
  return WaitForReady(Context, TRUE);
}

// Sends one of the driver's own admin commands and waits for it.
static EFI_STATUS SendAdminCommand(CONTROLLER_CONTEXT *Context, UINT8 Opcode, UINT32 NamespaceId, UINT8 Flags,
                                   UINT32 Cdw10, UINT32 Cdw11, VOID *Buffer, UINT32 Length) {
  EFI_NVM_EXPRESS_COMMAND command;
  EFI_NVM_EXPRESS_COMPLETION completion;
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet;
  ZeroMem(&command, sizeof(command));
  ZeroMem(&completion, sizeof(completion));
  ZeroMem(&packet, sizeof(packet));
  command.Cdw0 = (UINT32)Opcode | ((UINT32)Context->AdminCommandId++ << NVME_CID_SHIFT);
  command.Nsid = NamespaceId;
  command.Flags = Flags;
  command.Cdw10 = Cdw10;
  command.Cdw11 = Cdw11;
  packet.CommandTimeout = NVME_COMMAND_TIMEOUT;
  packet.TransferBuffer = Buffer;
  packet.TransferLength = Length;
  packet.QueueType = NVME_ADMIN_QUEUE;
  packet.NvmeCmd = &command;
  packet.NvmeCompletion = &completion;
  return Context->PassThru.PassThru(&Context->PassThru, NamespaceId, &packet, nullptr);
}

static EFI_STATUS CreateIoQueues(CONTROLLER_CONTEXT *Context) {
  NVME_QUEUE *io = &Context->Queues[NVME_IO_QUEUE_ID];
  const UINT32 sizeAndId = ((UINT32)(io->Entries - 1) << 16) | NVME_IO_QUEUE_ID;
  // Physically contiguous, interrupts off.
  EFI_STATUS status = SendAdminCommand(Context, NVME_ADMIN_CREATE_IO_CQ, 0, CDW10_VALID | CDW11_VALID, sizeAndId, 1,
                                       (VOID *)(UINTN)io->CompletionBus, 0);
  if (EFI_ERROR(status)) return status;
  // Bound to completion queue 1, physically contiguous.
  return SendAdminCommand(Context, NVME_ADMIN_CREATE_IO_SQ, 0, CDW10_VALID | CDW11_VALID, sizeAndId,
                          ((UINT32)NVME_IO_QUEUE_ID << 16) | 1, (VOID *)(UINTN)io->SubmissionBus, 0);
}

// The identify data are read into a fresh buffer and only then copied
// over the kept one: the form and the names point into the kept data, and
// a failed re-identify (after a Reset or a time-out) must leave them whole.
static EFI_STATUS IdentifyController(CONTROLLER_CONTEXT *Context) {
  UINT8 *fresh = (UINT8 *)AllocateZeroPool(NVME_IDENTIFY_SIZE);
  if (fresh == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = SendAdminCommand(Context, NVME_ADMIN_IDENTIFY, 0, CDW10_VALID, 1, 0, fresh, NVME_IDENTIFY_SIZE);
  if (EFI_ERROR(status)) {
    FreePool(fresh);
    return EFI_NOT_FOUND;
  }
  if (Context->IdentifyController == nullptr) {
    Context->IdentifyController = fresh;
  } else {
    CopyMem(Context->IdentifyController, fresh, NVME_IDENTIFY_SIZE);
    FreePool(fresh);
  }
  return EFI_SUCCESS;
}

static EFI_STATUS BringUp(CONTROLLER_CONTEXT *Context) {
  EFI_STATUS status = EnablePciDevice(Context);
  if (EFI_ERROR(status)) return status;
  status = ReadCapabilities(Context);
  if (EFI_ERROR(status)) return status;
  Context->AdminCommandId = 0;
  status = NvmeControllerDisable(Context);
  if (EFI_ERROR(status)) return status;
  // Whatever was still on the queues is lost with them.
  NvmeAbortInFlight(Context, EFI_ABORTED);
  NvmeResetQueues(Context);
  status = EnableController(Context);
  if (EFI_ERROR(status)) return status;
  status = CreateIoQueues(Context);
  if (EFI_ERROR(status)) return status;
  return IdentifyController(Context);
}

EFI_STATUS NvmeControllerInit(CONTROLLER_CONTEXT *Context) {
  if (Context->ShutDown || Context->Failed) return EFI_DEVICE_ERROR;
  // A controller that did not come up takes no I/O: the next command tries
  // the bring-up again, and if it never gets ready, a few times at most.
  Context->NeedsReinitialisation = FALSE;
  EFI_STATUS status = BringUp(Context);
  if (status == EFI_TIMEOUT) {
    if (Context->FailedBringUps < NVME_BRING_UP_ATTEMPTS) Context->FailedBringUps++;
    status = EFI_DEVICE_ERROR;
  } else if (!EFI_ERROR(status)) {
    Context->FailedBringUps = 0;
  }
  if (EFI_ERROR(status)) Context->NeedsReinitialisation = TRUE;
  return status;
}

EFI_STATUS NvmeEnsureRunning(CONTROLLER_CONTEXT *Context) {
  // No command reaches a controller that was told of the shutdown.
  if (Context->ShutDown || Context->Failed) return EFI_DEVICE_ERROR;
  if (!Context->NeedsReinitialisation) return EFI_SUCCESS;
  if (Context->FailedBringUps >= NVME_BRING_UP_ATTEMPTS) return EFI_DEVICE_ERROR;
  return NvmeControllerInit(Context);
}

VOID NvmeCutBusMaster(CONTROLLER_CONTEXT *Context) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  UINT16 command = 0;
  if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command))) return;
  command &= (UINT16)~PCI_COMMAND_BUS_MASTER;
  pciIo->Pci.Write(pciIo, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command);
}

// Waits, Stall by Stall, until the controller posted a completion for each
// command in flight on the queue (without taking them: their owners'
// bookkeeping may not run now); FALSE when the bound passed first.
static BOOLEAN WaitQueuePosted(CONTROLLER_CONTEXT *Context, UINT32 QueueId, UINT32 BoundUs) {
  const NVME_QUEUE *queue = &Context->Queues[QueueId];
  for (UINT32 waited = 0;; waited += NVME_SHUTDOWN_POLL_US) {
    UINT16 posted = 0;
    UINT16 head = queue->CompletionHead;
    UINT8 phase = queue->Phase;
    while (posted < queue->InFlight) {
      const volatile NVME_COMPLETION_ENTRY *entry = (const volatile NVME_COMPLETION_ENTRY *)queue->CompletionHost + head;
      if (NVME_STATUS_PHASE(entry->Status) == phase) break;
      posted++;
      head = (UINT16)((head + 1) % queue->Entries);
      if (head == 0) phase ^= 1;
    }
    if (posted >= queue->InFlight) return TRUE;
    if (waited >= BoundUs) return FALSE;
    gBS->Stall(NVME_SHUTDOWN_POLL_US);
  }
}

// One admin command without data, polled with Stall for a bounded time.
static EFI_STATUS RunPolledAdminCommand(CONTROLLER_CONTEXT *Context, UINT8 Opcode, UINT32 Cdw10, UINT32 BoundUs) {
  NVME_COMMAND *command = NvmeTakeCommand(Context, NVME_ADMIN_QUEUE_ID);
  if (command == nullptr) return EFI_NOT_READY;
  ZeroMem(&command->Entry, sizeof(command->Entry));
  command->Entry.Opcode = Opcode;
  command->Entry.CommandId = Context->AdminCommandId++;
  command->Entry.Cdw10 = Cdw10;
  EFI_STATUS status = NvmeSubmitCommand(Context, command);
  for (UINT32 waited = 0; !EFI_ERROR(status) && command->State != NvmeCommandDone;
       waited += NVME_SHUTDOWN_POLL_US) {
    NvmeReapCompletions(Context, NVME_ADMIN_QUEUE_ID);
    if (command->State == NvmeCommandDone) break;
    if (waited >= BoundUs) status = EFI_TIMEOUT;
    else gBS->Stall(NVME_SHUTDOWN_POLL_US);
  }
  if (!EFI_ERROR(status)) status = command->Status;
  // A command left on the queue ends when the controller is disabled.
  if (command->State != NvmeCommandInFlight) NvmeFreeCommand(command);
  return status;
}

VOID NvmeControllerHandOver(CONTROLLER_CONTEXT *Context) {
  UINT32 csts = 0;
  BOOLEAN running = !Context->ShutDown && !Context->Failed && !Context->NeedsReinitialisation &&
                    !EFI_ERROR(ReadRegister32(Context, NVME_CSTS_OFFSET, &csts)) && (csts & NVME_CSTS_READY) != 0;
  if (running) {
    const UINT32 boundUs = ShutdownBoundUs(Context);
    WaitQueuePosted(Context, NVME_IO_QUEUE_ID, boundUs);
    // Deleting the submission queue ends what is still in it.
    if (!EFI_ERROR(RunPolledAdminCommand(Context, NVME_ADMIN_DELETE_IO_SQ, NVME_IO_QUEUE_ID, boundUs))) {
      RunPolledAdminCommand(Context, NVME_ADMIN_DELETE_IO_CQ, NVME_IO_QUEUE_ID, boundUs);
    }
  }
  NvmeControllerShutdown(Context);
  // Finished or timed out, the controller must not touch memory again.
  UINT32 cc = 0;
  if (!EFI_ERROR(ReadRegister32(Context, NVME_CC_OFFSET, &cc)) && (cc & NVME_CC_ENABLE) != 0) {
    WriteRegister32(Context, NVME_CC_OFFSET, cc & ~NVME_CC_ENABLE);
    WaitForReady(Context, FALSE);
  }
  NvmeCutBusMaster(Context);
}

EFI_STATUS NvmeIdentifyNamespace(CONTROLLER_CONTEXT *Context, UINT32 NamespaceId, VOID *Buffer) {
  return SendAdminCommand(Context, NVME_ADMIN_IDENTIFY, NamespaceId, CDW10_VALID, 0, 0, Buffer, NVME_IDENTIFY_SIZE);
}

EFI_STATUS NvmeReadSmartLog(CONTROLLER_CONTEXT *Context, VOID *Buffer) {
  return SendAdminCommand(Context, NVME_ADMIN_GET_LOG_PAGE, NVME_ALL_NAMESPACES,
                          CDW10_VALID | CDW11_VALID | CDW12_VALID, NVME_SMART_LOG_CDW10, 0, Buffer,
                          NVME_SMART_LOG_SIZE);
}

UINT32 NvmeNamespaceCount(const CONTROLLER_CONTEXT *Context) {
  if (Context->IdentifyController == nullptr) return 0;
  UINT32 count = ReadLe32(Context->IdentifyController + NVME_ID_NN);
  return count > NVME_LAST_NAMESPACE_ID ? NVME_LAST_NAMESPACE_ID : count;
}
