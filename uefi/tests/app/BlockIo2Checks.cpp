// Block I/O 2 of our driver in the firmware: requests in flight together,
// the event notification's priority, the blocking form, writes and
// flushes, Reset with requests held, refusals.
#include "TestApp.h"

namespace {

const UINTN kRequests = 32;

struct Pending {
  EFI_BLOCK_IO2_TOKEN Token;
  BOOLEAN Ended;
};

// Waits (at most two seconds) until every token's event was signalled.
BOOLEAN WaitAll(Pending *Requests, UINTN Count) {
  for (UINTN waited = 0; waited < 200000; waited++) {
    BOOLEAN all = TRUE;
    for (UINTN i = 0; i < Count; i++) {
      if (!Requests[i].Ended && gBS->CheckEvent(Requests[i].Token.Event) == EFI_SUCCESS) Requests[i].Ended = TRUE;
      all = all && Requests[i].Ended;
    }
    if (all) return TRUE;
    gBS->Stall(10);
  }
  return FALSE;
}

BOOLEAN CreateTokens(Pending *Requests, UINTN Count) {
  for (UINTN i = 0; i < Count; i++) {
    Requests[i].Ended = FALSE;
    Requests[i].Token.TransactionStatus = EFI_NOT_READY;
    if (EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &Requests[i].Token.Event))) return FALSE;
  }
  return TRUE;
}

VOID CloseTokens(Pending *Requests, UINTN Count) {
  for (UINTN i = 0; i < Count; i++) gBS->CloseEvent(Requests[i].Token.Event);
}

EFI_TPL gNotifiedAt = 0;

VOID EFIAPI RecordPriority(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
  gNotifiedAt = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(gNotifiedAt);
}

// LBA of request i: spread over the image, never in order.
UINT64 ScatteredLba(UINTN I, UINT64 Blocks) { return (I * 7919 * 8) % (Blocks - 8); }

}  // namespace

VOID CheckBlockIo2(EFI_HANDLE Controller, UINT64 Blocks) {
  EFI_HANDLE child = nullptr;
  ChildHandles(Controller, &child);
  EFI_BLOCK_IO2_PROTOCOL *b = nullptr;
  EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
  if (!Report("blockio2", "installed",
              child != nullptr && !EFI_ERROR(gBS->HandleProtocol(child, &gEfiBlockIo2ProtocolGuid, (VOID **)&b)) &&
                  !EFI_ERROR(gBS->HandleProtocol(child, &gEfiBlockIoProtocolGuid, (VOID **)&blockIo)) &&
                  b->Media == blockIo->Media,
              "")) {
    return;
  }
  const UINTN bytes = kRequests * 4096 + 1024 * 1024;
  UINT8 *buffer = (UINT8 *)AllocatePool(bytes);
  Pending *requests = (Pending *)AllocateZeroPool((kRequests + 1) * sizeof(Pending));
  if (buffer == nullptr || requests == nullptr || !CreateTokens(requests, kRequests + 1)) return;

  // 32 reads of 4 KiB and one of 1 MiB, all on the queue at once.
  EFI_STATUS status = EFI_SUCCESS;
  for (UINTN i = 0; i <= kRequests && !EFI_ERROR(status); i++) {
    BOOLEAN large = i == kRequests;
    status = b->ReadBlocksEx(b, 0, large ? 4096 : ScatteredLba(i, Blocks), &requests[i].Token,
                             large ? 1024 * 1024 : 4096, buffer + i * 4096);
  }
  ExpectStatus("blockio2", "reads_return_at_once", status, EFI_SUCCESS);
  BOOLEAN ended = WaitAll(requests, kRequests + 1);
  BOOLEAN good = ended;
  UINTN bad = 0;
  for (UINTN i = 0; i <= kRequests && good; i++) {
    BOOLEAN large = i == kRequests;
    good = requests[i].Token.TransactionStatus == EFI_SUCCESS &&
           MatchesPattern(buffer + i * 4096, large ? 4096 : ScatteredLba(i, Blocks), large ? 1024 * 1024 : 4096, &bad);
  }
  Report("blockio2", "reads_in_flight_end_with_their_data", good, "ended %u", ended);

  // The notification runs at the event's own priority.
  Pending notified;
  notified.Ended = FALSE;
  gNotifiedAt = 0;
  status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordPriority, nullptr, &notified.Token.Event);
  if (!EFI_ERROR(status)) status = b->ReadBlocksEx(b, 0, 3, &notified.Token, 512, buffer);
  for (UINTN waited = 0; waited < 200000 && gNotifiedAt == 0 && !EFI_ERROR(status); waited++) gBS->Stall(10);
  Report("blockio2", "notified_at_callback",
         gNotifiedAt == TPL_CALLBACK && notified.Token.TransactionStatus == EFI_SUCCESS, "%a at %lu",
         StatusText(status), (UINT64)gNotifiedAt);
  gBS->CloseEvent(notified.Token.Event);

  // Null token: the call blocks and the data are there on return.
  status = b->ReadBlocksEx(b, 0, 77, nullptr, 8192, buffer);
  Report("blockio2", "null_token_blocks", status == EFI_SUCCESS && MatchesPattern(buffer, 77, 8192, &bad), "%a",
         StatusText(status));

  // A block written back as it is, then flushed, both asynchronously.
  Pending writeAndFlush[2];
  CreateTokens(writeAndFlush, 2);
  status = b->WriteBlocksEx(b, 0, 77, &writeAndFlush[0].Token, 8192, buffer);
  if (!EFI_ERROR(status)) status = b->FlushBlocksEx(b, &writeAndFlush[1].Token);
  ended = !EFI_ERROR(status) && WaitAll(writeAndFlush, 2);
  Report("blockio2", "write_and_flush",
         ended && writeAndFlush[0].Token.TransactionStatus == EFI_SUCCESS &&
             writeAndFlush[1].Token.TransactionStatus == EFI_SUCCESS,
         "%a", StatusText(status));
  CloseTokens(writeAndFlush, 2);

  // Reset with requests held: each ends, done or aborted; reads go on.
  // At TPL_CALLBACK the driver's completion work waits, so the requests
  // stay held until the Reset. An admin command first lets the controller
  // take every read off its queue: QEMU's controller crashes when it is
  // disabled while commands it has not fetched yet are on a queue.
  EFI_TPL oldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  for (UINTN i = 0; i < kRequests; i++) {
    requests[i].Ended = FALSE;
    b->ReadBlocksEx(b, 0, ScatteredLba(i, Blocks), &requests[i].Token, 4096, buffer + i * 4096);
  }
  EFI_STATUS taken = Identify(PassThruOf(Controller), 0, 1, buffer + kRequests * 4096);
  status = b->Reset(b, FALSE);
  gBS->RestoreTPL(oldTpl);
  ended = WaitAll(requests, kRequests);
  UINTN aborted = 0;
  good = ended && status == EFI_SUCCESS && taken == EFI_SUCCESS;
  for (UINTN i = 0; i < kRequests && good; i++) {
    EFI_STATUS end = requests[i].Token.TransactionStatus;
    good = end == EFI_SUCCESS || end == EFI_ABORTED;
    aborted += end == EFI_ABORTED ? 1 : 0;
  }
  Report("blockio2", "reset_ends_every_request", good, "%a, %lu aborted, admin command %a", StatusText(status),
         (UINT64)aborted, StatusText(taken));
  requests[0].Ended = FALSE;
  status = b->ReadBlocksEx(b, 0, 5, &requests[0].Token, 512, buffer);
  ended = !EFI_ERROR(status) && WaitAll(requests, 1);
  Report("blockio2", "reads_after_reset",
         ended && requests[0].Token.TransactionStatus == EFI_SUCCESS && MatchesPattern(buffer, 5, 512, &bad), "%a",
         StatusText(status));

  // Refusals return their status; nothing is signalled.
  requests[0].Ended = FALSE;
  ExpectStatus("blockio2", "past_end", b->ReadBlocksEx(b, 0, Blocks - 1, &requests[0].Token, 1024, buffer),
               EFI_INVALID_PARAMETER);
  ExpectStatus("blockio2", "bad_size", b->ReadBlocksEx(b, 0, 0, &requests[0].Token, 1000, buffer), EFI_BAD_BUFFER_SIZE);
  gBS->Stall(20000);
  Report("blockio2", "refusals_signal_nothing", gBS->CheckEvent(requests[0].Token.Event) == EFI_NOT_READY, "");

  CloseTokens(requests, kRequests + 1);
  FreePool(requests);
  FreePool(buffer);
}

VOID SendHeldReads(EFI_HANDLE Controller, HeldReads *Held) {
  const UINTN count = sizeof(Held->Tokens) / sizeof(Held->Tokens[0]);
  Held->Sent = 0;
  Held->Buffer = (UINT8 *)AllocatePool(count * 4096);
  EFI_HANDLE child = nullptr;
  ChildHandles(Controller, &child);
  EFI_BLOCK_IO2_PROTOCOL *b = nullptr;
  if (Held->Buffer == nullptr || child == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(child, &gEfiBlockIo2ProtocolGuid, (VOID **)&b))) {
    return;
  }
  for (UINTN i = 0; i < count; i++) {
    Held->Tokens[i].TransactionStatus = EFI_NOT_READY;
    if (EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &Held->Tokens[i].Event))) break;
    if (EFI_ERROR(b->ReadBlocksEx(b, 0, i * 8, &Held->Tokens[i], 4096, Held->Buffer + i * 4096))) {
      gBS->CloseEvent(Held->Tokens[i].Event);
      break;
    }
    Held->Sent++;
  }
}

VOID CheckHeldReadsEnded(HeldReads *Held) {
  // The driver is gone: whatever it held must have ended before.
  BOOLEAN good = Held->Sent == sizeof(Held->Tokens) / sizeof(Held->Tokens[0]);
  UINTN bad = 0;
  for (UINTN i = 0; i < Held->Sent; i++) {
    good = good && gBS->CheckEvent(Held->Tokens[i].Event) == EFI_SUCCESS &&
           Held->Tokens[i].TransactionStatus == EFI_SUCCESS &&
           MatchesPattern(Held->Buffer + i * 4096, i * 8, 4096, &bad);
    gBS->CloseEvent(Held->Tokens[i].Event);
  }
  Report("blockio2", "held_reads_end_before_unload", good, "%lu sent", (UINT64)Held->Sent);
  FreePool(Held->Buffer);
}
