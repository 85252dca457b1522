// Block I/O 2 of a namespace: requests with a token return at once and are
// carried out by up to one command per I/O queue slot; a periodic poll
// takes their completions, sets the token's status and signals its event.
// Requests that find the queue full wait in a list, first come first
// served. A token or event of null makes the call blocking.
#include "DuxNvmeDxe.h"

enum ASYNC_KIND { AsyncRead, AsyncWrite, AsyncFlush };

struct ASYNC_REQUEST {
  ASYNC_REQUEST *Next;  // in the waiting list
  NAMESPACE_DEVICE *Device;
  EFI_BLOCK_IO2_TOKEN *Token;
  ASYNC_KIND Kind;
  EFI_LBA Lba;
  UINT8 *Cursor;
  UINTN BlocksLeft;   // not yet on the queue (a flush counts one)
  UINT32 InFlight;    // its commands on the queue
  EFI_STATUS Status;  // the first failure
};

namespace {

#define ASYNC_POLL_PERIOD 10000u  // 1 ms in 100 ns units; the firmware's timer tick may be coarser

VOID Finish(ASYNC_REQUEST *Request) {
  Request->Token->TransactionStatus = Request->Status;
  gBS->SignalEvent(Request->Token->Event);
  FreePool(Request);
}

VOID RemoveFirstWaiting(CONTROLLER_CONTEXT *Context) {
  ASYNC_REQUEST *first = Context->WaitingFirst;
  Context->WaitingFirst = first->Next;
  if (Context->WaitingFirst == nullptr) Context->WaitingLast = nullptr;
  first->Next = nullptr;
}

// A command of a request left the queue.
VOID CommandDone(CONTROLLER_CONTEXT *Context, NVME_COMMAND *Command) {
  ASYNC_REQUEST *request = (ASYNC_REQUEST *)Command->Owner;
  NvmeFreeCommand(Command);
  request->InFlight--;
  Context->AsyncInFlight--;
  if (EFI_ERROR(Command->Status) && !EFI_ERROR(request->Status)) {
    request->Status = Command->Status;
    // The rest of a failed request is not sent.
    if (request->BlocksLeft != 0) {
      request->BlocksLeft = 0;
      RemoveFirstWaiting(Context);  // only the first waiting request has commands out
    }
  }
  if (request->InFlight == 0 && request->BlocksLeft == 0) Finish(request);
}

VOID ArmWatchdog(CONTROLLER_CONTEXT *Context) {
  if (Context->Watchdog != nullptr) gBS->SetTimer(Context->Watchdog, TimerRelative, NVME_COMMAND_TIMEOUT);
}

// Puts the next command of the first waiting request on the queue; FALSE
// when that cannot happen now (queue full, a flush waiting for earlier
// commands, nothing waiting).
BOOLEAN SendNext(CONTROLLER_CONTEXT *Context) {
  ASYNC_REQUEST *request = Context->WaitingFirst;
  if (request == nullptr) return FALSE;
  // A flush covers what completed before it: it goes out alone.
  if (request->Kind == AsyncFlush && Context->AsyncInFlight != 0) return FALSE;
  NVME_COMMAND *command = NvmeTakeCommand(Context, NVME_IO_QUEUE_ID);
  if (command == nullptr) return FALSE;

  NAMESPACE_DEVICE *device = request->Device;
  EFI_NVM_EXPRESS_COMMAND nvmeCommand;
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet;
  UINT32 blocks = 1;
  if (request->Kind == AsyncFlush) {
    ZeroMem(&nvmeCommand, sizeof(nvmeCommand));
    ZeroMem(&packet, sizeof(packet));
    nvmeCommand.Cdw0 = NVME_IO_FLUSH;
    nvmeCommand.Nsid = device->NamespaceId;
    packet.QueueType = NVME_IO_QUEUE;
    packet.NvmeCmd = &nvmeCommand;
  } else {
    UINT32 maxBlocks =
        MaxBlocksPerCommand(Context->Cap, Context->IdentifyController[NVME_ID_MDTS], device->Media.BlockSize);
    blocks = request->BlocksLeft > maxBlocks ? maxBlocks : (UINT32)request->BlocksLeft;
    FillTransferPacket(device, request->Kind == AsyncWrite, request->Lba, blocks, request->Cursor, &packet,
                       &nvmeCommand);
  }
  EFI_STATUS status = NvmeBuildCommand(Context, command, &packet);
  if (!EFI_ERROR(status)) {
    command->Done = CommandDone;
    command->Owner = request;
    if (Context->AsyncInFlight == 0) ArmWatchdog(Context);
    status = NvmeSubmitCommand(Context, command);
  }
  if (!EFI_ERROR(status)) {
    request->InFlight++;
    Context->AsyncInFlight++;
  } else {
    // Not on the queue (not built, or the controller could not be told):
    // the request fails, and its rest is not sent.
    NvmeFreeCommand(command);
    if (!EFI_ERROR(request->Status)) request->Status = status;
    blocks = (UINT32)request->BlocksLeft;
  }
  if (request->Kind != AsyncFlush) {
    request->Lba += blocks;
    request->Cursor += (UINTN)blocks * device->Media.BlockSize;
  }
  request->BlocksLeft -= blocks;
  if (request->BlocksLeft == 0) {
    RemoveFirstWaiting(Context);
    if (request->InFlight == 0) Finish(request);
  }
  return TRUE;
}

VOID FailWaiting(CONTROLLER_CONTEXT *Context, EFI_STATUS Status) {
  while (Context->WaitingFirst != nullptr) {
    ASYNC_REQUEST *request = Context->WaitingFirst;
    RemoveFirstWaiting(Context);
    request->BlocksLeft = 0;
    if (!EFI_ERROR(request->Status)) request->Status = Status;
    if (request->InFlight == 0) Finish(request);
  }
}

VOID StopPollWhenIdle(CONTROLLER_CONTEXT *Context) {
  if (Context->Polling && Context->WaitingFirst == nullptr && Context->AsyncInFlight == 0) {
    gBS->SetTimer(Context->PollTimer, TimerCancel, 0);
    if (Context->Watchdog != nullptr) gBS->SetTimer(Context->Watchdog, TimerCancel, 0);
    Context->Polling = FALSE;
  }
}

// Puts waiting requests on the queue while it has room. A stopped
// controller is brought up again only in a caller's call (MayBringUp),
// never from the poll: a bring-up can take minutes.
VOID Pump(CONTROLLER_CONTEXT *Context, BOOLEAN MayBringUp) {
  if (Context->WaitingFirst != nullptr) {
    BOOLEAN usable = !Context->ShutDown && !Context->Failed && !Context->NeedsReinitialisation;
    if (!usable && MayBringUp) usable = !EFI_ERROR(NvmeEnsureRunning(Context));
    if (!usable) FailWaiting(Context, EFI_DEVICE_ERROR);
  }
  while (SendNext(Context)) {
  }
  StopPollWhenIdle(Context);
}

// One poll: completions, the watchdog, then more of the waiting requests.
VOID EFIAPI Poll(EFI_EVENT Event, VOID *NotifyContext) {
  (void)Event;
  CONTROLLER_CONTEXT *context = (CONTROLLER_CONTEXT *)NotifyContext;
  // Only a command of ours that ended is progress, not any entry posted.
  UINT32 inFlight = context->AsyncInFlight;
  NvmeReapCompletions(context, NVME_IO_QUEUE_ID);
  if (context->AsyncInFlight != inFlight) {
    if (context->AsyncInFlight != 0) ArmWatchdog(context);
  } else if (context->AsyncInFlight != 0 && context->Watchdog != nullptr &&
             gBS->CheckEvent(context->Watchdog) == EFI_SUCCESS) {
    // Nothing completed for a whole command time-out.
    NvmeGiveUpOnController(context);
  }
  Pump(context, FALSE);
}

// The poll runs while requests are held; made on first use.
EFI_STATUS StartPoll(CONTROLLER_CONTEXT *Context) {
  if (Context->Polling) return EFI_SUCCESS;
  if (Context->PollTimer == nullptr) {
    EFI_STATUS status =
        gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Poll, Context, &Context->PollTimer);
    if (EFI_ERROR(status)) {
      Context->PollTimer = nullptr;
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (Context->Watchdog == nullptr &&
      EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Context->Watchdog))) {
    Context->Watchdog = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = gBS->SetTimer(Context->PollTimer, TimerPeriodic, ASYNC_POLL_PERIOD);
  if (EFI_ERROR(status)) return status;
  Context->Polling = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS Queue(NAMESPACE_DEVICE *Device, EFI_BLOCK_IO2_TOKEN *Token, ASYNC_KIND Kind, EFI_LBA Lba, UINTN Blocks,
                 VOID *Buffer) {
  CONTROLLER_CONTEXT *context = Device->Controller;
  ASYNC_REQUEST *request = (ASYNC_REQUEST *)AllocateZeroPool(sizeof(ASYNC_REQUEST));
  if (request == nullptr) return EFI_OUT_OF_RESOURCES;
  request->Device = Device;
  request->Token = Token;
  request->Kind = Kind;
  request->Lba = Lba;
  request->Cursor = (UINT8 *)Buffer;
  request->BlocksLeft = Blocks;
  request->Status = EFI_SUCCESS;

  EFI_TPL oldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS status = StartPoll(context);
  if (EFI_ERROR(status)) {
    FreePool(request);
  } else {
    if (context->WaitingLast == nullptr) {
      context->WaitingFirst = request;
    } else {
      context->WaitingLast->Next = request;
    }
    context->WaitingLast = request;
    // Completions already posted make room first.
    NvmeReapCompletions(context, NVME_IO_QUEUE_ID);
    Pump(context, TRUE);
  }
  // An event whose request ended at once is signalled here; its
  // notification runs when the caller's priority comes back.
  gBS->RestoreTPL(oldTpl);
  return status;
}

// A request that needs no command ends at once.
EFI_STATUS SignalDone(EFI_BLOCK_IO2_TOKEN *Token) {
  Token->TransactionStatus = EFI_SUCCESS;
  gBS->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS ReadOrWriteEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                         UINTN BufferSize, VOID *Buffer, BOOLEAN Write) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  NAMESPACE_DEVICE *device = DEVICE_FROM_BLOCK_IO2(This);
  if (Token == nullptr || Token->Event == nullptr) {
    return TransferBlocksBlocking(device, MediaId, Lba, BufferSize, Buffer, Write);
  }
  if (device->Stopping) return EFI_DEVICE_ERROR;
  EFI_STATUS status = CheckTransfer(&device->Media, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(status)) return status;
  if (BufferSize == 0) return SignalDone(Token);
  return Queue(device, Token, Write ? AsyncWrite : AsyncRead, Lba, BufferSize / device->Media.BlockSize, Buffer);
}

EFI_STATUS EFIAPI ReadBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                               UINTN BufferSize, VOID *Buffer) {
  return ReadOrWriteEx(This, MediaId, Lba, Token, BufferSize, Buffer, FALSE);
}

EFI_STATUS EFIAPI WriteBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                                UINTN BufferSize, VOID *Buffer) {
  return ReadOrWriteEx(This, MediaId, Lba, Token, BufferSize, Buffer, TRUE);
}

EFI_STATUS EFIAPI FlushBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  NAMESPACE_DEVICE *device = DEVICE_FROM_BLOCK_IO2(This);
  if (Token == nullptr || Token->Event == nullptr) return FlushBlocking(device);
  if (device->Stopping) return EFI_DEVICE_ERROR;
  return Queue(device, Token, AsyncFlush, 0, 1, nullptr);
}

EFI_STATUS EFIAPI ResetEx(EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  (void)ExtendedVerification;
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return ResetNamespaceController(DEVICE_FROM_BLOCK_IO2(This));
}

}  // namespace

VOID FillBlockIo2(NAMESPACE_DEVICE *Device) {
  Device->BlockIo2.Media = &Device->Media;
  Device->BlockIo2.Reset = ResetEx;
  Device->BlockIo2.ReadBlocksEx = ReadBlocksEx;
  Device->BlockIo2.WriteBlocksEx = WriteBlocksEx;
  Device->BlockIo2.FlushBlocksEx = FlushBlocksEx;
}

VOID AbortWaitingRequests(CONTROLLER_CONTEXT *Context, EFI_STATUS Status) {
  FailWaiting(Context, Status);
  StopPollWhenIdle(Context);
}

namespace {

BOOLEAN HasRequests(const CONTROLLER_CONTEXT *Context, const NAMESPACE_DEVICE *Device) {
  if (Device == nullptr) return Context->WaitingFirst != nullptr || Context->AsyncInFlight != 0;
  for (const ASYNC_REQUEST *request = Context->WaitingFirst; request != nullptr; request = request->Next) {
    if (request->Device == Device) return TRUE;
  }
  for (const NVME_COMMAND &command : Context->IoCommands) {
    if (command.State == NvmeCommandInFlight && command.Done == CommandDone &&
        ((const ASYNC_REQUEST *)command.Owner)->Device == Device) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

VOID DrainAsyncRequests(CONTROLLER_CONTEXT *Context, NAMESPACE_DEVICE *Device) {
  // Restoring the priority runs the notifications of the requests that
  // ended, which may ask for more: another round then. A device being
  // destroyed takes none, so that ends.
  do {
    EFI_TPL oldTpl = gBS->RaiseTPL(TPL_CALLBACK);
    // The poll's own watchdog bounds the wait: it gives up on a controller
    // that completes nothing for a command time-out.
    while (Context->Polling && HasRequests(Context, Device)) Poll(Context->PollTimer, Context);
    StopPollWhenIdle(Context);
    gBS->RestoreTPL(oldTpl);
  } while (Device != nullptr && Context->Polling && HasRequests(Context, Device));
}

VOID ReleaseAsyncRequests(CONTROLLER_CONTEXT *Context) {
  NvmeAbortInFlight(Context, EFI_ABORTED);
  FailWaiting(Context, EFI_ABORTED);
  if (Context->PollTimer != nullptr) gBS->CloseEvent(Context->PollTimer);
  if (Context->Watchdog != nullptr) gBS->CloseEvent(Context->Watchdog);
  Context->PollTimer = nullptr;
  Context->Watchdog = nullptr;
  Context->Polling = FALSE;
}
