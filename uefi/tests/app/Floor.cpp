// The benchmark's floor: the least an NVMe read costs on this firmware and
// QEMU. It drives a controller itself through its PCI I/O, with the
// firmware's driver disconnected: one I/O queue pair, completions polled,
// the completion head told only when the controller could otherwise run
// short of slots, one buffer mapped once (a data area and a PRP-list page
// per command slot), no protocol layers, no timers, no events.
#include "Floor.h"

namespace {

// Offsets of the NVMe registers in BAR 0. Each queue has a pair of doorbells starting at
// kDoorbells: the submission tail first, then the completion head, each Stride bytes apart.
const UINT32 kCap = 0x00, kCc = 0x14, kCsts = 0x1C, kAqa = 0x24, kAsq = 0x28, kAcq = 0x30, kDoorbells = 0x1000;
// The CC fields hold log2 of the entry sizes: 2^6 = 64 and 2^4 = 16.
const UINT32 kCcEnable = 1, kCcEntrySizes = (6u << 16) | (4u << 20);  // 64-byte submission, 16-byte completion
const UINT16 kAdminEntries = 4;
// A slot's 64 KiB is 16 pages of 4096 bytes, so a slot's PRP list never needs more than 15
// entries.
const UINTN kSlotBytes = 64 * 1024;
// Pages of the buffer: admin SQ and CQ, I/O SQ and CQ, one PRP-list page
// and 16 data pages per slot.
const UINTN kQueuePages = 4;
// The buffer holds 4 queue pages, then kFloorSlots PRP-list pages in slot order, then kFloorSlots
// data areas of 16 pages each in slot order.
const UINTN kPages = kQueuePages + kFloorSlots + kFloorSlots * (kSlotBytes / 4096);

// Ring state of one queue pair. Phase is the phase bit that new completions will carry, and it
// flips each time Head wraps.
struct Queue {
  UINT8 *Submissions;
  volatile UINT8 *Completions;
  UINT64 SubmissionsBus, CompletionsBus;
  UINT16 Entries, Tail, Head;
  UINT8 Phase;
  UINT16 Unreported, ReportEvery;  // completions taken but not told; when to tell
};

}  // namespace

// Attributes keeps the PCI attributes found at open, for FloorClose to put back. Bus is the bus
// address of Memory, and Stride is the doorbell spacing in bytes.
struct FloorController {
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINT64 Attributes;
  UINT8 *Memory;
  UINT64 Bus;
  VOID *Mapping;
  UINT32 Stride;
  Queue Admin, Io;
  UINT32 BlockSize;
  UINT16 NextAdminId;
};

namespace {

UINT32 Read32(FloorController *F, UINT32 Offset) {
  UINT32 value = 0;
  F->PciIo->Mem.Read(F->PciIo, EfiPciIoWidthUint32, 0, Offset, 1, &value);
  return value;
}

VOID Write32(FloorController *F, UINT32 Offset, UINT32 Value) {
  F->PciIo->Mem.Write(F->PciIo, EfiPciIoWidthUint32, 0, Offset, 1, &Value);
}

// Polls CSTS.RDY up to 20000 times, 100 µs apart, so it gives up after about two seconds.
BOOLEAN WaitReady(FloorController *F, BOOLEAN Ready) {
  for (UINTN i = 0; i < 20000; i++) {
    if (((Read32(F, kCsts) & 1) != 0) == (Ready != FALSE)) return TRUE;
    gBS->Stall(100);
  }
  return FALSE;
}

// The buffer is mapped as one common buffer, so a page has the same offset in host and bus
// addresses.
UINT8 *PageHost(FloorController *F, UINTN Page) { return F->Memory + Page * 4096; }
UINT64 PageBus(FloorController *F, UINTN Page) { return F->Bus + Page * 4096; }

// Submit does not look at Head. Callers must keep commands in flight below Entries so the tail
// never overruns unreaped entries.
VOID Submit(FloorController *F, Queue *Q, UINT32 QueueId, const UINT32 *Entry) {
  CopyMem(Q->Submissions + Q->Tail * 64, Entry, 64);
  Q->Tail = (UINT16)((Q->Tail + 1) % Q->Entries);
  Write32(F, kDoorbells + 2 * QueueId * F->Stride, Q->Tail);
}

// The next completion of the queue, if posted: its command id and status.
BOOLEAN Reap(FloorController *F, Queue *Q, UINT32 QueueId, UINT16 *CommandId, UINT16 *Status) {
  // The completion entry keeps its status word in bytes 14–15, with the phase in bit 0, and its
  // command id in bytes 12–13.
  volatile UINT8 *entry = Q->Completions + Q->Head * 16;
  UINT16 status = *(volatile UINT16 *)(entry + 14);
  if ((status & 1) != Q->Phase) return FALSE;
  *CommandId = *(volatile UINT16 *)(entry + 12);
  *Status = (UINT16)(status >> 1);
  Q->Head = (UINT16)((Q->Head + 1) % Q->Entries);
  if (Q->Head == 0) Q->Phase ^= 1;
  // The head doorbell is written only every ReportEvery completions, which saves MMIO writes.
  // InitQueue sizes ReportEvery so the controller still has free slots.
  if (++Q->Unreported >= Q->ReportEvery) {
    Write32(F, kDoorbells + (2 * QueueId + 1) * F->Stride, Q->Head);
    Q->Unreported = 0;
  }
  return TRUE;
}

// Sends one admin command and polls its completion up to 100000 times, 10 µs apart. It succeeds
// only if the completion's id matches and its status is zero.
BOOLEAN AdminCommand(FloorController *F, UINT8 Opcode, UINT32 Nsid, UINT64 Prp1, UINT32 Cdw10, UINT32 Cdw11) {
  UINT32 entry[16];
  ZeroMem(entry, sizeof(entry));
  UINT16 id = F->NextAdminId++;
  entry[0] = Opcode | ((UINT32)id << 16);
  entry[1] = Nsid;
  entry[6] = (UINT32)Prp1;
  entry[7] = (UINT32)(Prp1 >> 32);
  entry[10] = Cdw10;
  entry[11] = Cdw11;
  Submit(F, &F->Admin, 0, entry);
  for (UINTN i = 0; i < 100000; i++) {
    UINT16 cid = 0, status = 0;
    if (Reap(F, &F->Admin, 0, &cid, &status)) return cid == id && status == 0;
    gBS->Stall(10);
  }
  return FALSE;
}

// Commands in flight plus completions not told must stay below Entries.
VOID InitQueue(FloorController *F, Queue *Q, UINTN FirstPage, UINT16 Entries, UINT16 MaxInFlight) {
  Q->Submissions = PageHost(F, FirstPage);
  Q->Completions = PageHost(F, FirstPage + 1);
  Q->SubmissionsBus = PageBus(F, FirstPage);
  Q->CompletionsBus = PageBus(F, FirstPage + 1);
  Q->Entries = Entries;
  Q->Tail = Q->Head = 0;
  // The buffer is zeroed, so entries the controller has not yet posted read phase 0 and the first
  // pass expects 1.
  Q->Phase = 1;
  Q->Unreported = 0;
  Q->ReportEvery = Entries - 1 > MaxInFlight ? (UINT16)(Entries - 1 - MaxInFlight) : 1;
}

}  // namespace

FloorController *FloorOpen(EFI_HANDLE Controller) {
  // Takes the controller from the firmware's driver so nothing else drives it. A failure here is
  // not checked.
  gBS->DisconnectController(Controller, nullptr, nullptr);
  FloorController *f = (FloorController *)AllocateZeroPool(sizeof(FloorController));
  if (f == nullptr) return nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&f->PciIo))) {
    FreePool(f);
    return nullptr;
  }
  EFI_PCI_IO_PROTOCOL *pciIo = f->PciIo;
  UINT64 supported = 0;
  // Saves the current attributes, then enables the supported decode and bus-master bits.
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &f->Attributes);
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationSupported, 0, &supported);
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationEnable, supported & EFI_PCI_DEVICE_ENABLE, nullptr);
  VOID *memory = nullptr;
  UINTN bytes = kPages * 4096;
  if (EFI_ERROR(pciIo->AllocateBuffer(pciIo, AllocateAnyPages, EfiBootServicesData, kPages, &memory, 0))) {
    FloorClose(f);
    return nullptr;
  }
  f->Memory = (UINT8 *)memory;
  // Map may shrink bytes, so anything less than the whole buffer is treated as a failure.
  if (EFI_ERROR(pciIo->Map(pciIo, EfiPciIoOperationBusMasterCommonBuffer, memory, &bytes, &f->Bus, &f->Mapping)) ||
      bytes < kPages * 4096) {
    FloorClose(f);
    return nullptr;
  }
  ZeroMem(memory, kPages * 4096);

  // CAP is read as two 32-bit halves. DSTRD (bits 35:32) sets the stride to 4 << DSTRD bytes. MQES
  // is zero-based, so a value of 2047 gives 2048 entries, capped here to 64.
  UINT64 cap = Read32(f, kCap) | ((UINT64)Read32(f, kCap + 4) << 32);
  f->Stride = 4u << ((cap >> 32) & 0xF);
  UINT32 mqes = (UINT32)(cap & 0xFFFF);
  UINT16 ioEntries = (UINT16)(mqes + 1 < 64 ? mqes + 1 : 64);
  // The controller must be disabled, with RDY clear, before the admin queue registers are written.
  Write32(f, kCc, 0);
  if (!WaitReady(f, FALSE)) {
    FloorClose(f);
    return nullptr;
  }
  InitQueue(f, &f->Admin, 0, kAdminEntries, 1);
  const UINTN ioDepth = ioEntries - 1u < kFloorSlots ? ioEntries - 1u : kFloorSlots;
  InitQueue(f, &f->Io, 2, ioEntries, (UINT16)ioDepth);
  // AQA takes zero-based sizes, 3 for both admin queues.
  Write32(f, kAqa, ((kAdminEntries - 1u) << 16) | (kAdminEntries - 1u));
  Write32(f, kAsq, (UINT32)f->Admin.SubmissionsBus);
  Write32(f, kAsq + 4, (UINT32)(f->Admin.SubmissionsBus >> 32));
  Write32(f, kAcq, (UINT32)f->Admin.CompletionsBus);
  Write32(f, kAcq + 4, (UINT32)(f->Admin.CompletionsBus >> 32));
  Write32(f, kCc, kCcEnable | kCcEntrySizes);
  // CDW10 holds the zero-based size in its upper half and queue id 1 in its lower half.
  const UINT32 queueSize = ((UINT32)(ioEntries - 1) << 16) | 1;
  // Identify namespace 1 into the first data page, for its block size.
  const UINTN identifyPage = kQueuePages + kFloorSlots;
  // The completion queue (0x05) must exist before the submission queue (0x01), whose CDW11 names
  // CQ 1 and sets contiguous memory. Identify (0x06, CNS 0) writes into slot 0's first data page.
  if (!WaitReady(f, TRUE) || !AdminCommand(f, 0x05, 0, f->Io.CompletionsBus, queueSize, 1) ||
      !AdminCommand(f, 0x01, 0, f->Io.SubmissionsBus, queueSize, (1u << 16) | 1) ||
      !AdminCommand(f, 0x06, 1, PageBus(f, identifyPage), 0, 0)) {
    FloorClose(f);
    return nullptr;
  }
  const UINT8 *identify = PageHost(f, identifyPage);
  // The low nibble of FLBAS (byte 26) picks an LBA format. Formats start at byte 128 and are 4
  // bytes each, and byte 2 of each is log2 of the block size, so 9 gives 512.
  f->BlockSize = 1u << identify[128 + 4 * (identify[26] & 0xF) + 2];
  return f;
}

UINT32 FloorBlockSize(const FloorController *F) { return F->BlockSize; }

UINTN FloorDepth(const FloorController *F) {
  return F->Io.Entries - 1u < kFloorSlots ? F->Io.Entries - 1u : kFloorSlots;
}

// Bytes must be a nonzero multiple of BlockSize and at most kSlotBytes. The command id is the
// slot, so its completion names the slot back.
VOID FloorSubmit(FloorController *F, UINT16 Slot, UINT64 Lba, UINT32 Bytes) {
  const UINTN data = kQueuePages + kFloorSlots + Slot * (kSlotBytes / 4096);
  const UINTN pages = (Bytes + 4095) / 4096;
  UINT32 entry[16];
  ZeroMem(entry, sizeof(entry));
  entry[0] = 0x02 | ((UINT32)Slot << 16);
  entry[1] = 1;
  UINT64 prp1 = PageBus(F, data), prp2 = 0;
  // One page needs only PRP1. Two pages put the second in PRP2. More pages point PRP2 at the
  // slot's list: 65536 bytes makes 16 pages and 15 list entries.
  if (pages == 2) {
    prp2 = PageBus(F, data + 1);
  } else if (pages > 2) {
    UINT64 *list = (UINT64 *)PageHost(F, kQueuePages + Slot);
    for (UINTN i = 1; i < pages; i++) list[i - 1] = PageBus(F, data + i);
    prp2 = PageBus(F, kQueuePages + Slot);
  }
  entry[6] = (UINT32)prp1;
  entry[7] = (UINT32)(prp1 >> 32);
  entry[8] = (UINT32)prp2;
  entry[9] = (UINT32)(prp2 >> 32);
  entry[10] = (UINT32)Lba;
  entry[11] = (UINT32)(Lba >> 32);
  // NLB is zero-based: 4096 bytes with 512-byte blocks gives 7.
  entry[12] = Bytes / F->BlockSize - 1;
  Submit(F, &F->Io, 1, entry);
}

BOOLEAN FloorComplete(FloorController *F, UINT16 *Slot, BOOLEAN *Failed) {
  UINT16 status = 0;
  if (!Reap(F, &F->Io, 1, Slot, &status)) return FALSE;
  *Failed = status != 0;
  return TRUE;
}

// Uses slot 0 and takes the first completion, so no other command may be in flight. It busy-polls
// with no stall up to 10^9 times.
BOOLEAN FloorRead(FloorController *F, UINT64 Lba, UINT32 Bytes) {
  FloorSubmit(F, 0, Lba, Bytes);
  UINT16 slot = 0;
  BOOLEAN failed = FALSE;
  for (UINT64 spins = 0; !FloorComplete(F, &slot, &failed); spins++) {
    if (spins > 1000000000ull) return FALSE;
  }
  return !failed && slot == 0;
}

VOID FloorClose(FloorController *F) {
  EFI_PCI_IO_PROTOCOL *pciIo = F->PciIo;
  // Disables the controller before unmapping so it stops using the buffer. The result of the wait
  // is not checked.
  if (F->Mapping != nullptr) {
    Write32(F, kCc, 0);
    WaitReady(F, FALSE);
    pciIo->Unmap(pciIo, F->Mapping);
  }
  if (F->Memory != nullptr) pciIo->FreeBuffer(pciIo, kPages, F->Memory);
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationSet, F->Attributes, nullptr);
  FreePool(F);
}
