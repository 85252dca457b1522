// Submitting commands to a queue pair and taking their completions: the
// command slots, the submission tail and its doorbell, the completion
// head, its phase and its (lazily rung) doorbell.
#include "DuxNvmeDxe.h"

namespace {

UINT32 DoorbellOffset(const CONTROLLER_CONTEXT *Context, UINT32 Queue, BOOLEAN Completion) {
  UINT32 stride = 4u << NVME_CAP_DSTRD(Context->Cap);
  return NVME_DOORBELL_BASE + (2 * Queue + (Completion ? 1 : 0)) * stride;
}

EFI_STATUS RingDoorbell(CONTROLLER_CONTEXT *Context, UINT32 Queue, BOOLEAN Completion, UINT32 Value) {
  return Context->PciIo->Mem.Write(Context->PciIo, EfiPciIoWidthUint32, NVME_BAR,
                                   DoorbellOffset(Context, Queue, Completion), 1, &Value);
}

// The slot a completion names, or null for an identifier we did not send.
NVME_COMMAND *CommandOf(CONTROLLER_CONTEXT *Context, UINT32 QueueId, UINT16 CommandId) {
  NVME_COMMAND *command = nullptr;
  if (QueueId == NVME_ADMIN_QUEUE_ID) {
    // The one admin command, if this names it: a stale or repeated entry
    // of the one before must not end it.
    if (CommandId == Context->AdminCommand.Entry.CommandId) command = &Context->AdminCommand;
  } else if (CommandId < Context->Queues[NVME_IO_QUEUE_ID].Entries - 1) {
    command = &Context->IoCommands[CommandId];
  }
  return command != nullptr && command->State == NvmeCommandInFlight ? command : nullptr;
}

VOID Finish(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command, EFI_STATUS Status) {
  NvmeReleaseCommandDma(Context, Command);
  Command->Status = Status;
  Command->State = NvmeCommandDone;
  Context->Queues[Command->QueueId].InFlight--;
  if (Command->Done != nullptr) Command->Done(Context, Command);
}

}  // namespace

VOID NvmeResetQueues(CONTROLLER_CONTEXT *Context) {
  UINT8 *host = (UINT8 *)Context->QueueMemory;
  UINT32 ioEntries = NVME_CAP_MQES(Context->Cap) + 1;
  if (ioEntries > NVME_IO_QUEUE_MAX_ENTRIES) ioEntries = NVME_IO_QUEUE_MAX_ENTRIES;
  for (UINT32 q = 0; q < 2; q++) {
    NVME_QUEUE *queue = &Context->Queues[q];
    queue->SubmissionHost = host + (2 * q) * EFI_PAGE_SIZE;
    queue->SubmissionBus = Context->QueueBus + (2 * q) * EFI_PAGE_SIZE;
    queue->CompletionHost = host + (2 * q + 1) * EFI_PAGE_SIZE;
    queue->CompletionBus = Context->QueueBus + (2 * q + 1) * EFI_PAGE_SIZE;
    queue->Entries = (UINT16)(q == NVME_ADMIN_QUEUE_ID ? NVME_ADMIN_QUEUE_ENTRIES : ioEntries);
    ZeroMem(queue->CompletionHost, queue->Entries * sizeof(NVME_COMPLETION_ENTRY));
    queue->SubmissionTail = 0;
    queue->CompletionHead = 0;
    queue->Phase = 0;
    queue->InFlight = 0;
    queue->HeadUnreported = 0;
  }
}

NVME_COMMAND *NvmeTakeCommand(CONTROLLER_CONTEXT *Context, UINT32 QueueId) {
  NVME_COMMAND *command = nullptr;
  if (QueueId == NVME_ADMIN_QUEUE_ID) {
    if (Context->AdminCommand.State == NvmeCommandFree) command = &Context->AdminCommand;
  } else {
    UINT32 slots = Context->Queues[NVME_IO_QUEUE_ID].Entries - 1u;
    for (UINT32 i = 0; i < slots && command == nullptr; i++) {
      if (Context->IoCommands[i].State == NvmeCommandFree) command = &Context->IoCommands[i];
    }
  }
  if (command == nullptr) return nullptr;
  command->State = NvmeCommandTaken;
  command->QueueId = (UINT16)QueueId;
  command->Done = nullptr;
  command->Owner = nullptr;
  return command;
}

VOID NvmeFreeCommand(NVME_COMMAND *Command) { Command->State = NvmeCommandFree; }

EFI_STATUS NvmeSubmitCommand(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command) {
  const UINT32 queueId = Command->QueueId;
  NVME_QUEUE *queue = &Context->Queues[queueId];
  // I/O commands go out under their slot's index; the caller's identifier
  // comes back in the completion.
  Command->CallerCommandId = Command->Entry.CommandId;
  if (queueId == NVME_IO_QUEUE_ID) Command->Entry.CommandId = (UINT16)(Command - Context->IoCommands);
  // Every command in flight needs a completion slot the controller knows
  // to be free: tell it the head before it could run short.
  EFI_STATUS status = EFI_SUCCESS;
  if (queue->HeadUnreported != 0 && queue->InFlight + queue->HeadUnreported + 1u > queue->Entries - 1u) {
    status = RingDoorbell(Context, queueId, TRUE, queue->CompletionHead);
    if (!EFI_ERROR(status)) queue->HeadUnreported = 0;
  }
  if (!EFI_ERROR(status)) {
    const UINT16 tail = queue->SubmissionTail;
    CopyMem((NVME_SUBMISSION_ENTRY *)queue->SubmissionHost + tail, &Command->Entry, sizeof(NVME_SUBMISSION_ENTRY));
    queue->SubmissionTail = (UINT16)((tail + 1) % queue->Entries);
    status = RingDoorbell(Context, queueId, FALSE, queue->SubmissionTail);
    // Not told, the controller does not fetch the entry: the slot is ours.
    if (EFI_ERROR(status)) queue->SubmissionTail = tail;
  }
  if (EFI_ERROR(status)) {
    NvmeReleaseCommandDma(Context, Command);
    return status;
  }
  Command->State = NvmeCommandInFlight;
  queue->InFlight++;
  return EFI_SUCCESS;
}

UINTN NvmeReapCompletions(CONTROLLER_CONTEXT *Context, UINT32 QueueId) {
  NVME_QUEUE *queue = &Context->Queues[QueueId];
  UINTN reaped = 0;
  // One round of the queue at most: a device that keeps rewriting phase
  // bits must not hold the caller here.
  while (reaped < queue->Entries) {
    volatile NVME_COMPLETION_ENTRY *entry =
        (volatile NVME_COMPLETION_ENTRY *)queue->CompletionHost + queue->CompletionHead;
    UINT16 statusWord = entry->Status;
    // The controller flips the phase bit when it posts the entry.
    if (NVME_STATUS_PHASE(statusWord) == queue->Phase) break;
    queue->CompletionHead = (UINT16)((queue->CompletionHead + 1) % queue->Entries);
    if (queue->CompletionHead == 0) queue->Phase ^= 1;
    queue->HeadUnreported++;
    reaped++;
    NVME_COMMAND *command = CommandOf(Context, QueueId, entry->CommandId);
    if (command == nullptr) continue;  // not ours (or already given up): nothing waits for it
    CopyMem(&command->Completion, (const VOID *)entry, sizeof(NVME_COMPLETION_ENTRY));
    command->Completion.CommandId = command->CallerCommandId;
    BOOLEAN failed = NVME_STATUS_TYPE(statusWord) != 0 || NVME_STATUS_CODE(statusWord) != 0;
    Finish(Context, command, failed ? EFI_DEVICE_ERROR : EFI_SUCCESS);
  }
  return reaped;
}

VOID NvmeAbortInFlight(CONTROLLER_CONTEXT *Context, EFI_STATUS Status) {
  for (UINTN i = 0; i <= NVME_IO_COMMAND_SLOTS; i++) {
    NVME_COMMAND *command = i == NVME_IO_COMMAND_SLOTS ? &Context->AdminCommand : &Context->IoCommands[i];
    if (command->State != NvmeCommandInFlight) continue;
    ZeroMem(&command->Completion, sizeof(command->Completion));
    Finish(Context, command, Status);
  }
}
