// Waiting for a command: polling its queue's completions, bounded by a
// timer, and what a time-out leaves behind. Also the whole synchronous
// run of one command (build, submit, wait, complete), and of a transfer
// whose commands are on the queue together.
#include "DuxNvmeDxe.h"

namespace {

BOOLEAN TimerFired(EFI_EVENT Timer) { return Timer != nullptr && gBS->CheckEvent(Timer) == EFI_SUCCESS; }

}  // namespace

VOID NvmeGiveUpOnController(CONTROLLER_CONTEXT *Context) {
  if (EFI_ERROR(NvmeControllerDisable(Context))) {
    // Still running, it could finish a command into a buffer we are about
    // to hand back: its way to memory goes first, and it stays out of
    // service.
    NvmeCutBusMaster(Context);
    Context->Failed = TRUE;
  }
  NvmeAbortInFlight(Context, EFI_DEVICE_ERROR);
  Context->NeedsReinitialisation = TRUE;
}

EFI_EVENT NvmeTakeWaitTimer(CONTROLLER_CONTEXT *Context, BOOLEAN *Kept) {
  *Kept = FALSE;
  if (!Context->WaitTimerBusy) {
    if (Context->WaitTimer == nullptr &&
        EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Context->WaitTimer))) {
      Context->WaitTimer = nullptr;
      return nullptr;
    }
    Context->WaitTimerBusy = TRUE;
    *Kept = TRUE;
    return Context->WaitTimer;
  }
  EFI_EVENT timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer))) return nullptr;
  return timer;
}

VOID NvmeGiveWaitTimer(CONTROLLER_CONTEXT *Context, EFI_EVENT Timer, BOOLEAN Kept) {
  if (Timer == nullptr) return;
  gBS->SetTimer(Timer, TimerCancel, 0);
  if (Kept) {
    Context->WaitTimerBusy = FALSE;
  } else {
    gBS->CloseEvent(Timer);
  }
}

EFI_STATUS NvmeWaitCommand(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command, EFI_EVENT Timer) {
  const UINT32 queueId = Command->QueueId;
  for (;;) {
    NvmeReapCompletions(Context, queueId);
    if (Command->State == NvmeCommandDone) return Command->Status;
    if (TimerFired(Timer)) {
      NvmeReapCompletions(Context, queueId);
      if (Command->State == NvmeCommandDone) return Command->Status;
      // The completion entry the command would have had is handed back
      // as it is, and the head moves past it.
      NVME_QUEUE *queue = &Context->Queues[queueId];
      CopyMem(&Command->Completion, (const NVME_COMPLETION_ENTRY *)queue->CompletionHost + queue->CompletionHead,
              sizeof(NVME_COMPLETION_ENTRY));
      queue->CompletionHead = (UINT16)((queue->CompletionHead + 1) % queue->Entries);
      if (queue->CompletionHead == 0) queue->Phase ^= 1;
      NVME_COMPLETION_ENTRY seen = Command->Completion;
      NvmeGiveUpOnController(Context);
      Command->Completion = seen;
      return EFI_TIMEOUT;
    }
  }
}

EFI_STATUS NvmeRunCommand(CONTROLLER_CONTEXT *Context, const EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet) {
  if (EFI_ERROR(NvmeEnsureRunning(Context))) return EFI_DEVICE_ERROR;
  const UINT32 queueId = Packet->QueueType;

  // The timer is armed before anything is submitted: a command the driver
  // could not wait for would leave the queue out of step. A CommandTimeout
  // of 0 waits without limit.
  EFI_EVENT timer = nullptr;
  BOOLEAN kept = FALSE;
  if (Packet->CommandTimeout != 0) {
    timer = NvmeTakeWaitTimer(Context, &kept);
    if (timer == nullptr) return EFI_OUT_OF_RESOURCES;
    EFI_STATUS status = gBS->SetTimer(timer, TimerRelative, Packet->CommandTimeout);
    if (EFI_ERROR(status)) {
      NvmeGiveWaitTimer(Context, timer, kept);
      return status;
    }
  }

  // A full queue (Block I/O 2 requests in flight) frees a slot as soon as
  // one of them completes.
  // Entries that free nothing (a lying device) do not hold off the timer.
  NVME_COMMAND *command = NvmeTakeCommand(Context, queueId);
  while (command == nullptr) {
    NvmeReapCompletions(Context, queueId);
    command = NvmeTakeCommand(Context, queueId);
    if (command == nullptr && TimerFired(timer)) {
      NvmeGiveWaitTimer(Context, timer, kept);
      return EFI_TIMEOUT;
    }
  }

  EFI_STATUS status = NvmeBuildCommand(Context, command, Packet);
  if (EFI_ERROR(status)) {
    NvmeFreeCommand(command);
    NvmeGiveWaitTimer(Context, timer, kept);
    return status;
  }
  status = NvmeSubmitCommand(Context, command);
  if (EFI_ERROR(status)) {
    ZeroMem(&command->Completion, sizeof(command->Completion));
  } else {
    status = NvmeWaitCommand(Context, command, timer);
  }
  CopyMem(Packet->NvmeCompletion, &command->Completion, sizeof(NVME_COMPLETION_ENTRY));
  NvmeFreeCommand(command);
  NvmeGiveWaitTimer(Context, timer, kept);
  return status;
}

EFI_STATUS NvmeRunTransfer(NAMESPACE_DEVICE *Device, BOOLEAN Write, EFI_LBA Lba, UINTN Blocks, VOID *Buffer) {
  CONTROLLER_CONTEXT *context = Device->Controller;
  if (EFI_ERROR(NvmeEnsureRunning(context))) return EFI_DEVICE_ERROR;
  const UINT32 blockSize = Device->Media.BlockSize;
  const UINT32 maxBlocks = MaxBlocksPerCommand(context->Cap, context->IdentifyController[NVME_ID_MDTS], blockSize);

  // Each wait is bounded by the command time-out from the previous
  // completion; the timer is armed before anything is submitted.
  BOOLEAN kept = FALSE;
  EFI_EVENT timer = NvmeTakeWaitTimer(context, &kept);
  if (timer == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = gBS->SetTimer(timer, TimerRelative, NVME_COMMAND_TIMEOUT);
  if (EFI_ERROR(status)) {
    NvmeGiveWaitTimer(context, timer, kept);
    return status;
  }

  NVME_COMMAND *outstanding[NVME_IO_COMMAND_SLOTS];  // oldest first, as a ring
  UINTN first = 0, count = 0;
  UINT8 *cursor = (UINT8 *)Buffer;
  BOOLEAN failed = FALSE;
  for (;;) {
    // As many commands as there are free slots go out together.
    while (Blocks > 0 && !failed && count < NVME_IO_COMMAND_SLOTS) {
      NVME_COMMAND *command = NvmeTakeCommand(context, NVME_IO_QUEUE_ID);
      if (command == nullptr) break;
      UINT32 blocks = Blocks > maxBlocks ? maxBlocks : (UINT32)Blocks;
      EFI_NVM_EXPRESS_COMMAND nvmeCommand;
      EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet;
      FillTransferPacket(Device, Write, Lba, blocks, cursor, &packet, &nvmeCommand);
      EFI_STATUS built = NvmeBuildCommand(context, command, &packet);
      if (EFI_ERROR(built)) {
        NvmeFreeCommand(command);
        status = built;
        failed = TRUE;
        break;
      }
      EFI_STATUS submitted = NvmeSubmitCommand(context, command);
      if (EFI_ERROR(submitted)) {
        // Not on the queue; those before it still are and are waited for.
        NvmeFreeCommand(command);
        status = submitted;
        failed = TRUE;
        break;
      }
      outstanding[(first + count) % NVME_IO_COMMAND_SLOTS] = command;
      count++;
      Blocks -= blocks;
      Lba += blocks;
      cursor += (UINTN)blocks * blockSize;
    }
    if (count == 0) {
      if (Blocks == 0 || failed) break;
      // The queue is full of Block I/O 2 commands: take their completions.
      UINT16 inFlight = context->Queues[NVME_IO_QUEUE_ID].InFlight;
      NvmeReapCompletions(context, NVME_IO_QUEUE_ID);
      if (context->Queues[NVME_IO_QUEUE_ID].InFlight == inFlight && TimerFired(timer)) {
        status = EFI_TIMEOUT;
        break;
      }
      continue;
    }
    NVME_COMMAND *oldest = outstanding[first];
    EFI_STATUS done = NvmeWaitCommand(context, oldest, timer);
    NvmeFreeCommand(oldest);
    first = (first + 1) % NVME_IO_COMMAND_SLOTS;
    count--;
    // The first failure is the transfer's; nothing more goes out, also
    // when a later command already failed.
    if (EFI_ERROR(done) && !failed) {
      status = done;
      failed = TRUE;
    }
    for (UINTN i = 0; i < count && !failed; i++) {
      NVME_COMMAND *later = outstanding[(first + i) % NVME_IO_COMMAND_SLOTS];
      if (later->State == NvmeCommandDone && EFI_ERROR(later->Status)) {
        status = later->Status;
        failed = TRUE;
      }
    }
    if (count != 0 || Blocks != 0) {
      EFI_STATUS armed = gBS->SetTimer(timer, TimerRelative, NVME_COMMAND_TIMEOUT);
      if (EFI_ERROR(armed) && !failed) {
        NvmeGiveUpOnController(context);
        status = armed;
        failed = TRUE;
      }
    }
  }
  NvmeGiveWaitTimer(context, timer, kept);
  return status;
}
