// The benchmark scenario (run on demand, not a test): reads through the
// firmware's built-in NVMe driver and through ours (512-byte, 4 KiB, 64 KiB
// and 1 MiB sequential, 512-byte and 4 KiB random, and Block I/O 2 at
// depth 1, 8 and 32), the same reads of the floor (the application driving
// a controller itself) for the rows that have one, what the pieces of a
// command cost, and the time our Start takes for a controller with four
// namespaces. Prints "DUXBENCH <name> <value>" lines, and "DUXBENCH row"
// and "DUXBENCH floor" lines for the table.
//
// The runner starts QEMU with two controllers of one 256 MiB namespace
// each in slots 4 and 5, which the two drivers read side by side, one with
// four 1 MiB namespaces in slot 6, and one more of 256 MiB in slot 7 for
// the floor.
#include "Floor.h"

namespace {

const UINT64 kImageBytes = 256ull * 1024 * 1024;

VOID Bench(const CHAR8 *Name, UINT64 Value) {
  CHAR8 line[120];
  AsciiSPrint(line, sizeof(line), "DUXBENCH %a %lu", Name, Value);
  ReportLine(line);
}

// Time-stamp counter ticks per second, against the firmware's stall.
UINT64 TicksPerSecond() {
  UINT64 start = ReadTimeStamp();
  gBS->Stall(200000);
  return (ReadTimeStamp() - start) * 5;
}

// The block device a driver made for namespace 1 of the controller: the
// handle whose path is the controller's plus one NVMe node.
EFI_HANDLE NamespaceHandle(EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL *controllerPath = nullptr;
  gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&controllerPath);
  UINTN prefix = GetDevicePathSize(controllerPath) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  EFI_HANDLE found = nullptr;
  gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &count, &handles);
  for (UINTN i = 0; i < count; i++) {
    EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
    gBS->HandleProtocol(handles[i], &gEfiDevicePathProtocolGuid, (VOID **)&path);
    if (path == nullptr || GetDevicePathSize(path) != prefix + 16 + sizeof(EFI_DEVICE_PATH_PROTOCOL)) continue;
    if (CompareMem(path, controllerPath, prefix) != 0) continue;
    const EFI_DEVICE_PATH_PROTOCOL *node = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)path + prefix);
    if (node->Type == MESSAGING_DEVICE_PATH && node->SubType == MSG_NVME_NAMESPACE_DP) found = handles[i];
  }
  FreePool(handles);
  return found;
}

// A reproducible spread of 4 KiB-aligned LBAs over the image.
struct RandomLbas {
  UINT64 State = 0x9E3779B97F4A7C15ull;
  UINT64 Next(UINT32 BlockSize) {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return ((State >> 33) % (kImageBytes / 4096)) * (4096 / BlockSize);
  }
};

// Where a batch's next read goes: a random 4 KiB-aligned place, or on from
// the last sequential read (back to the start at the image's end).
UINT64 NextReadLba(UINT64 &NextByte, RandomLbas &Lbas, UINTN RequestBytes, UINT32 BlockSize, BOOLEAN Random) {
  if (Random) return Lbas.Next(BlockSize);
  if (NextByte + RequestBytes > kImageBytes) NextByte = 0;
  const UINT64 lba = NextByte / BlockSize;
  NextByte += RequestBytes;
  return lba;
}

// One driver's side of the run: its block interfaces and where its
// sequential and random reads go on.
struct Side {
  EFI_BLOCK_IO_PROTOCOL *BlockIo;
  EFI_BLOCK_IO2_PROTOCOL *BlockIo2;
  UINT64 NextByte;
  RandomLbas Lbas;
};

// Ticks of Count reads of RequestBytes, sequential (wrapping at the end of
// the image) or at random 4 KiB-aligned places; 0 on failure.
UINT64 BlockingReads(Side *S, UINTN RequestBytes, UINTN Count, BOOLEAN Random, UINT8 *Buffer) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = S->BlockIo;
  UINT32 blockSize = blockIo->Media->BlockSize;
  UINT64 start = ReadTimeStamp();
  for (UINTN i = 0; i < Count; i++) {
    const UINT64 lba = NextReadLba(S->NextByte, S->Lbas, RequestBytes, blockSize, Random);
    if (EFI_ERROR(blockIo->ReadBlocks(blockIo, blockIo->Media->MediaId, lba, RequestBytes, Buffer))) return 0;
  }
  UINT64 ticks = ReadTimeStamp() - start;
  return ticks == 0 ? 1 : ticks;
}

const UINTN kMaxDepth = 32;

// The floor's side: the controller it drives and where its reads go on.
struct FloorSide {
  FloorController *Controller;
  UINT64 NextByte;
  RandomLbas Lbas;
};

// The same batches through the floor: blocking reads one at a time, or
// Depth commands kept in flight; ticks, 0 on failure.
UINT64 FloorBatch(FloorSide *S, UINTN RequestBytes, UINTN Depth, UINTN Count, BOOLEAN Random) {
  FloorController *f = S->Controller;
  const UINT32 blockSize = FloorBlockSize(f);
  UINT64 start = ReadTimeStamp();
  if (Depth == 0) {
    for (UINTN i = 0; i < Count; i++) {
      const UINT64 lba = NextReadLba(S->NextByte, S->Lbas, RequestBytes, blockSize, Random);
      if (!FloorRead(f, lba, (UINT32)RequestBytes)) return 0;
    }
  } else {
    if (Depth > FloorDepth(f)) return 0;
    UINTN sent = 0, done = 0;
    for (; sent < Depth && sent < Count; sent++) FloorSubmit(f, (UINT16)sent, S->Lbas.Next(blockSize), 4096);
    for (UINT64 spins = 0; done < Count; spins++) {
      UINT16 slot = 0;
      BOOLEAN failed = FALSE;
      if (!FloorComplete(f, &slot, &failed)) {
        if (spins > 1000000000ull) return 0;
        continue;
      }
      if (failed) return 0;
      done++;
      if (sent < Count) {
        sent++;
        FloorSubmit(f, slot, S->Lbas.Next(blockSize), 4096);
      }
    }
  }
  UINT64 ticks = ReadTimeStamp() - start;
  return ticks == 0 ? 1 : ticks;
}

// Ticks of Count random 4 KiB reads through Block I/O 2 with Depth requests
// kept in flight, each sent again as soon as its event is signalled; 0 on
// failure.
UINT64 QueuedReads(Side *S, UINTN Depth, UINTN Count, UINT8 *Buffer, UINT64 Hz) {
  EFI_BLOCK_IO2_PROTOCOL *blockIo2 = S->BlockIo2;
  EFI_BLOCK_IO2_TOKEN tokens[kMaxDepth];
  BOOLEAN out[kMaxDepth];
  UINT32 blockSize = blockIo2->Media->BlockSize;
  for (UINTN i = 0; i < Depth; i++) {
    out[i] = FALSE;
    if (EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &tokens[i].Event))) return 0;
  }
  UINTN sent = 0, done = 0;
  BOOLEAN failed = FALSE;
  UINT64 start = ReadTimeStamp();
  UINT64 limit = start + Hz * 60;
  while (done < Count && !failed && ReadTimeStamp() < limit) {
    for (UINTN i = 0; i < Depth && !failed; i++) {
      if (out[i]) {
        if (gBS->CheckEvent(tokens[i].Event) != EFI_SUCCESS) continue;
        out[i] = FALSE;
        done++;
        failed = EFI_ERROR(tokens[i].TransactionStatus);
      }
      if (sent < Count) {
        sent++;
        out[i] = TRUE;
        failed = EFI_ERROR(blockIo2->ReadBlocksEx(blockIo2, blockIo2->Media->MediaId, S->Lbas.Next(blockSize),
                                                  &tokens[i], 4096, Buffer + i * 4096));
        if (failed) out[i] = FALSE;
      }
    }
  }
  UINT64 ticks = ReadTimeStamp() - start;
  // Whatever is still out ends before its event goes.
  for (UINTN i = 0; i < Depth; i++) {
    for (UINTN waited = 0; out[i] && waited < 500000; waited++) {
      if (gBS->CheckEvent(tokens[i].Event) == EFI_SUCCESS) out[i] = FALSE;
      gBS->Stall(10);
    }
    gBS->CloseEvent(tokens[i].Event);
  }
  if (failed || done < Count) return 0;
  return ticks == 0 ? 1 : ticks;
}

// What the pieces of one command cost in this firmware and QEMU, in
// nanoseconds per call: a register read and a register write, arming and
// cancelling a timer, checking a timer, mapping and unmapping a 4 KiB
// buffer, raising and restoring the priority.
VOID MeasureCosts(EFI_HANDLE Controller, UINT8 *Buffer, UINT64 Hz) {
  const UINTN rounds = 2000;
  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  EFI_EVENT timer = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo)) ||
      EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer))) {
    return;
  }
  UINT64 start = ReadTimeStamp();
  for (UINTN i = 0; i < rounds; i++) {
    UINT32 value = 0;
    pciIo->Mem.Read(pciIo, EfiPciIoWidthUint32, 0, 0x1C, 1, &value);
  }
  Bench("cost_register_read_ns", (ReadTimeStamp() - start) * 1000000000ull / Hz / rounds);
  // A write that changes nothing: no interrupt-mask bit cleared (INTMC).
  start = ReadTimeStamp();
  for (UINTN i = 0; i < rounds; i++) {
    UINT32 none = 0;
    pciIo->Mem.Write(pciIo, EfiPciIoWidthUint32, 0, 0x10, 1, &none);
  }
  Bench("cost_register_write_ns", (ReadTimeStamp() - start) * 1000000000ull / Hz / rounds);
  start = ReadTimeStamp();
  for (UINTN i = 0; i < rounds; i++) {
    gBS->SetTimer(timer, TimerRelative, 50000000);
    gBS->SetTimer(timer, TimerCancel, 0);
  }
  Bench("cost_timer_arm_and_cancel_ns", (ReadTimeStamp() - start) * 1000000000ull / Hz / rounds);
  gBS->SetTimer(timer, TimerRelative, 50000000);
  start = ReadTimeStamp();
  for (UINTN i = 0; i < rounds; i++) gBS->CheckEvent(timer);
  Bench("cost_check_event_ns", (ReadTimeStamp() - start) * 1000000000ull / Hz / rounds);
  gBS->CloseEvent(timer);
  start = ReadTimeStamp();
  for (UINTN i = 0; i < rounds; i++) {
    UINTN bytes = 4096;
    EFI_PHYSICAL_ADDRESS bus = 0;
    VOID *mapping = nullptr;
    if (!EFI_ERROR(pciIo->Map(pciIo, EfiPciIoOperationBusMasterWrite, Buffer, &bytes, &bus, &mapping))) {
      pciIo->Unmap(pciIo, mapping);
    }
  }
  Bench("cost_map_and_unmap_ns", (ReadTimeStamp() - start) * 1000000000ull / Hz / rounds);
  start = ReadTimeStamp();
  for (UINTN i = 0; i < rounds; i++) gBS->RestoreTPL(gBS->RaiseTPL(TPL_CALLBACK));
  Bench("cost_raise_and_restore_tpl_ns", (ReadTimeStamp() - start) * 1000000000ull / Hz / rounds);
}

// The driver that holds the controller's PCI I/O, or null.
EFI_HANDLE DriverOf(EFI_HANDLE Controller) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  EFI_HANDLE driver = nullptr;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &entries, &count))) return nullptr;
  for (UINTN i = 0; i < count; i++) {
    if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) driver = entries[i].AgentHandle;
  }
  FreePool(entries);
  return driver;
}

// Gives the controller to Driver alone and fills the side's interfaces;
// FALSE when that did not work.
BOOLEAN HandOver(EFI_HANDLE Controller, EFI_HANDLE Driver, Side *S) {
  gBS->DisconnectController(Controller, nullptr, nullptr);
  if (EFI_ERROR(ConnectWith(Controller, Driver, nullptr)) || DriverOf(Controller) != Driver) return FALSE;
  EFI_HANDLE child = NamespaceHandle(Controller);
  S->BlockIo = nullptr;
  S->BlockIo2 = nullptr;
  if (child != nullptr) {
    gBS->HandleProtocol(child, &gEfiBlockIoProtocolGuid, (VOID **)&S->BlockIo);
    gBS->HandleProtocol(child, &gEfiBlockIo2ProtocolGuid, (VOID **)&S->BlockIo2);
  }
  return S->BlockIo != nullptr && S->BlockIo2 != nullptr;
}

// The measures: each is a batch that both drivers run in turn, many times.
struct Measure {
  const CHAR8 *Name;
  UINTN RequestBytes;  // blocking reads; 0 for Block I/O 2
  BOOLEAN Random;
  UINTN Depth;    // Block I/O 2
  UINTN Count;    // reads per batch
  UINTN Batches;  // per half of the run
  BOOLEAN Floor;  // the floor reads the same
};

const Measure kMeasures[] = {
    {"read_512b_seq", 512, FALSE, 0, 100, 20, FALSE},
    // The rows with a floor take more batches: the host's load moves a
    // median of few batches by more than the difference they measure.
    {"read_512b_random", 512, TRUE, 0, 100, 40, TRUE},
    {"read_4k_seq", 4096, FALSE, 0, 100, 20, FALSE},
    {"read_4k_random", 4096, TRUE, 0, 100, 40, TRUE},
    {"read_64k_seq", 64 * 1024, FALSE, 0, 64, 32, TRUE},
    {"read_1m_seq", 1024 * 1024, FALSE, 0, 16, 8, FALSE},
    // Events are signalled from the firmware's timer tick (10 ms here): a
    // depth of 1 manages about 100 reads a second, and a deeper batch
    // starts and ends waiting for a tick, so it is long enough to measure
    // the steady state in between.
    {"blockio2_depth1_4k_random", 0, TRUE, 1, 10, 10, FALSE},
    {"blockio2_depth8_4k_random", 0, TRUE, 8, 400, 4, FALSE},
    {"blockio2_depth32_4k_random", 0, TRUE, 32, 1600, 4, TRUE},
};
// Rows read back by position below.
const UINTN kRow4kRandom = 3, kRowDepth1 = 6, kRowDepth32 = 8;
const UINTN kMeasureCount = sizeof(kMeasures) / sizeof(kMeasures[0]);
const UINTN kMaxBatches = 40;

// The median of Count values (sorted in place).
UINT64 Median(UINT64 *Values, UINTN Count) {
  for (UINTN i = 1; i < Count; i++) {
    for (UINTN j = i; j > 0 && Values[j - 1] > Values[j]; j--) {
      UINT64 swap = Values[j];
      Values[j] = Values[j - 1];
      Values[j - 1] = swap;
    }
  }
  return Count % 2 == 1 ? Values[Count / 2] : (Values[Count / 2 - 1] + Values[Count / 2]) / 2;
}

UINT64 RunBatch(const Measure &M, Side *S, UINT8 *Buffer, UINT64 Hz) {
  if (M.Depth != 0) return QueuedReads(S, M.Depth, M.Count, Buffer, Hz);
  return BlockingReads(S, M.RequestBytes, M.Count, M.Random, Buffer);
}

// One row of the table: the firmware's driver (or the floor) and ours;
// LowerIsBetter for times.
VOID Row(const CHAR8 *Kind, const CHAR8 *Name, UINT64 Other, UINT64 Ours, const CHAR8 *Unit,
         BOOLEAN LowerIsBetter) {
  CHAR8 line[160];
  AsciiSPrint(line, sizeof(line), "DUXBENCH %a %a %lu %lu %a %a", Kind, Name, Other, Ours, Unit,
              LowerIsBetter ? "lower" : "higher");
  ReportLine(line);
}

// A batch's median ticks as the row's value: ns per read, MiB/s or reads/s.
UINT64 RowValue(const Measure &M, UINT64 Median, UINT64 Hz) {
  if (M.Depth == 0 && M.RequestBytes < 64 * 1024) return Median * 1000000000ull / Hz / M.Count;
  if (M.Depth == 0) return M.Count * M.RequestBytes * Hz / (1024 * 1024) / Median;
  return M.Count * Hz / Median;
}

}  // namespace

VOID RunBenchmark(EFI_HANDLE ImageHandle) {
  // Two controllers with one 256 MiB namespace each: the firmware's driver
  // reads one while ours reads the other, batch after batch, so that both
  // see the same load of the host; halfway they swap controllers.
  const EFI_HANDLE controllers[2] = {FindNvmeControllerInSlot(4), FindNvmeControllerInSlot(5)};
  EFI_HANDLE four = FindNvmeControllerInSlot(6);
  EFI_HANDLE floorController = FindNvmeControllerInSlot(7);
  if (!Report("bench", "controllers",
              controllers[0] != nullptr && controllers[1] != nullptr && four != nullptr && floorController != nullptr,
              "")) {
    return;
  }
  UINT64 hz = TicksPerSecond();
  Bench("tsc_hz", hz);
  EFI_PHYSICAL_ADDRESS address = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 256, &address))) return;
  UINT8 *buffer = (UINT8 *)(UINTN)address;

  // Nothing else is loaded yet: whatever driver takes a controller now is
  // the firmware's own.
  gBS->ConnectController(controllers[0], nullptr, nullptr, FALSE);
  EFI_HANDLE firmwareDriver = DriverOf(controllers[0]);
  if (!Report("bench", "firmware_driver", firmwareDriver != nullptr, "")) return;
  gBS->DisconnectController(four, nullptr, nullptr);
  EFI_HANDLE driver = nullptr;
  if (!ExpectStatus("bench", "load", LoadDriver(ImageHandle, u"\\DuxNvmeDxeTest.efi", &driver), EFI_SUCCESS)) return;
  MeasureCosts(controllers[0], buffer, hz);
  FloorSide floor;
  floor.Controller = FloorOpen(floorController);
  floor.NextByte = 0;
  floor.Lbas = RandomLbas();
  if (!Report("bench", "floor_up", floor.Controller != nullptr, "")) return;

  const EFI_HANDLE drivers[2] = {firmwareDriver, driver};
  Side sides[2];
  ZeroMem(sides, sizeof(sides));
  for (UINTN d = 0; d < 2; d++) sides[d].Lbas = RandomLbas();
  // Ticks of every batch; the median batch counts, so that a batch during
  // which the host took the processor away does not.
  static UINT64 ticks[3][kMeasureCount][2 * kMaxBatches];  // firmware, ours, floor
  ZeroMem(ticks, sizeof(ticks));
  BOOLEAN ok = TRUE;
  for (UINTN half = 0; half < 2 && ok; half++) {
    for (UINTN d = 0; d < 2 && ok; d++) ok = HandOver(controllers[(d + half) % 2], drivers[d], &sides[d]);
    for (UINTN m = 0; m < kMeasureCount && ok; m++) {
      for (UINTN batch = 0; batch < kMeasures[m].Batches && ok; batch++) {
        // Who goes first alternates.
        const Measure &measure = kMeasures[m];
        const UINTN turns = measure.Floor ? 3 : 2;
        for (UINTN turn = 0; turn < turns && ok; turn++) {
          UINTN d = (turn + batch + half) % turns;
          UINT64 spent = d == 2 ? FloorBatch(&floor, measure.RequestBytes, measure.Depth, measure.Count, measure.Random)
                                : RunBatch(measure, &sides[d], buffer, hz);
          ok = spent != 0;
          ticks[d][m][half * measure.Batches + batch] = spent;
        }
      }
    }
  }
  Report("bench", "both_drivers_read", ok, "");
  for (UINTN c = 0; c < 2; c++) gBS->DisconnectController(controllers[c], nullptr, nullptr);
  FloorClose(floor.Controller);
  if (!ok) return;

  UINT64 value[3][kMeasureCount];
  for (UINTN m = 0; m < kMeasureCount; m++) {
    const Measure &measure = kMeasures[m];
    BOOLEAN perRead = measure.Depth == 0 && measure.RequestBytes < 64 * 1024;
    const CHAR8 *unit = perRead ? "ns/read" : measure.Depth == 0 ? "MiB/s" : "reads/s";
    for (UINTN d = 0; d < (measure.Floor ? 3u : 2u); d++) {
      value[d][m] = RowValue(measure, Median(ticks[d][m], 2 * measure.Batches), hz);
    }
    Row("row", measure.Name, value[0][m], value[1][m], unit, perRead);
    if (measure.Floor) Row("floor", measure.Name, value[2][m], value[1][m], unit, perRead);
  }
  // Block I/O 2 at depth 32 against our own depth 1, and against our
  // blocking random reads (reads/s x ns/read).
  Bench("ours_depth32_vs_depth1_percent",
        value[1][kRowDepth1] == 0 ? 0 : value[1][kRowDepth32] * 100 / value[1][kRowDepth1]);
  Bench("ours_depth32_vs_blocking_random_percent", value[1][kRowDepth32] * value[1][kRow4kRandom] / 10000000ull);

  UINT64 start = ReadTimeStamp();
  EFI_STATUS status = ConnectWith(four, driver, nullptr);
  UINT64 elapsed = ReadTimeStamp() - start;
  ExpectStatus("bench", "connect_four_namespaces", status, EFI_SUCCESS);
  Bench("start_four_namespaces_us", elapsed * 1000000 / hz);
  Bench("four_namespace_children", ChildHandles(four, nullptr));
  gBS->FreePages(address, 256);
  gBS->UnloadImage(driver);
}
