// The benchmark scenario (run on demand, not a test): sequential reads of
// one 256 MiB namespace through the firmware's built-in NVMe driver and
// through ours, and the time our Start takes for a controller with four
// namespaces. Prints "DUXBENCH <name> <value>" lines.
//
// The runner starts QEMU with one controller of one 256 MiB namespace in
// slot 4, which the two drivers take in turn (connect one, measure,
// disconnect, connect the other), and one with four 1 MiB namespaces in
// slot 6.
#include "TestApp.h"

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
EFI_BLOCK_IO_PROTOCOL *NamespaceBlockIo(EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL *controllerPath = nullptr;
  gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&controllerPath);
  UINTN prefix = GetDevicePathSize(controllerPath) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  EFI_BLOCK_IO_PROTOCOL *found = nullptr;
  gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &count, &handles);
  for (UINTN i = 0; i < count; i++) {
    EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
    gBS->HandleProtocol(handles[i], &gEfiDevicePathProtocolGuid, (VOID **)&path);
    if (path == nullptr || GetDevicePathSize(path) != prefix + 16 + sizeof(EFI_DEVICE_PATH_PROTOCOL)) continue;
    if (CompareMem(path, controllerPath, prefix) != 0) continue;
    const EFI_DEVICE_PATH_PROTOCOL *node = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)path + prefix);
    if (node->Type == MESSAGING_DEVICE_PATH && node->SubType == MSG_NVME_NAMESPACE_DP) {
      gBS->HandleProtocol(handles[i], &gEfiBlockIoProtocolGuid, (VOID **)&found);
    }
  }
  FreePool(handles);
  return found;
}

// MiB/s of reading the whole image with requests of RequestBytes.
UINT64 MeasureRead(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINTN RequestBytes, UINT8 *Buffer, UINT64 Hz) {
  UINT32 blockSize = BlockIo->Media->BlockSize;
  UINT64 start = ReadTimeStamp();
  for (UINT64 offset = 0; offset < kImageBytes; offset += RequestBytes) {
    if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, offset / blockSize, RequestBytes, Buffer))) {
      return 0;
    }
  }
  UINT64 ticks = ReadTimeStamp() - start;
  return ticks == 0 ? 0 : (kImageBytes / (1024 * 1024)) * Hz / ticks;
}

// Nanoseconds per single-block read, over 2000 reads.
UINT64 CommandNanoseconds(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT8 *Buffer, UINT64 Hz) {
  UINT64 start = ReadTimeStamp();
  for (UINT64 lba = 0; lba < 2000; lba++) BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, lba, 512, Buffer);
  return (ReadTimeStamp() - start) * 1000000000ull / Hz / 2000;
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

// Gives the controller to Driver alone and returns its namespace's block
// I/O, or null.
EFI_BLOCK_IO_PROTOCOL *HandOver(EFI_HANDLE Controller, EFI_HANDLE Driver) {
  gBS->DisconnectController(Controller, nullptr, nullptr);
  if (EFI_ERROR(ConnectWith(Controller, Driver, nullptr)) || DriverOf(Controller) != Driver) return nullptr;
  return NamespaceBlockIo(Controller);
}

}  // namespace

VOID RunBenchmark(EFI_HANDLE ImageHandle) {
  EFI_HANDLE controller = FindNvmeControllerInSlot(4);
  EFI_HANDLE four = FindNvmeControllerInSlot(6);
  if (!Report("bench", "controllers", controller != nullptr && four != nullptr, "")) return;
  UINT64 hz = TicksPerSecond();
  Bench("tsc_hz", hz);
  EFI_PHYSICAL_ADDRESS address = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 256, &address))) return;
  UINT8 *buffer = (UINT8 *)(UINTN)address;

  // Nothing else is loaded yet: whatever driver takes the controller now
  // is the firmware's own.
  gBS->ConnectController(controller, nullptr, nullptr, FALSE);
  EFI_HANDLE firmwareDriver = DriverOf(controller);
  if (!Report("bench", "firmware_driver", firmwareDriver != nullptr, "")) return;
  gBS->DisconnectController(four, nullptr, nullptr);
  EFI_HANDLE driver = nullptr;
  if (!ExpectStatus("bench", "load", LoadDriver(ImageHandle, u"\\DuxNvmeDxeTest.efi", &driver), EFI_SUCCESS)) return;

  // Rounds alternate between the drivers so that a busy host slows both
  // alike; the best round counts.
  static const UINTN kSizes[] = {64 * 1024, 1024 * 1024};
  static const CHAR8 *const kNames[] = {"64k", "1m"};
  const EFI_HANDLE drivers[2] = {firmwareDriver, driver};
  UINT64 best[2][2] = {{0, 0}, {0, 0}};  // [driver][size]
  UINT64 commandNs[2] = {0, 0};
  BOOLEAN handedOver = TRUE;
  for (UINTN round = 0; round < 3 && handedOver; round++) {
    for (UINTN d = 0; d < 2 && handedOver; d++) {
      EFI_BLOCK_IO_PROTOCOL *blockIo = HandOver(controller, drivers[d]);
      handedOver = blockIo != nullptr;
      if (!handedOver) break;
      for (UINTN i = 0; i < 2; i++) {
        UINT64 rate = MeasureRead(blockIo, kSizes[i], buffer, hz);
        if (rate > best[d][i]) best[d][i] = rate;
      }
      if (round == 0) commandNs[d] = CommandNanoseconds(blockIo, buffer, hz);
    }
  }
  Report("bench", "drivers_took_turns", handedOver, "");
  gBS->DisconnectController(controller, nullptr, nullptr);
  if (!handedOver) return;

  Bench("firmware_512b_read_ns", commandNs[0]);
  Bench("ours_512b_read_ns", commandNs[1]);
  for (UINTN i = 0; i < 2; i++) {
    CHAR8 name[40];
    AsciiSPrint(name, sizeof(name), "firmware_%a_mib_per_s", kNames[i]);
    Bench(name, best[0][i]);
    AsciiSPrint(name, sizeof(name), "ours_%a_mib_per_s", kNames[i]);
    Bench(name, best[1][i]);
    AsciiSPrint(name, sizeof(name), "ratio_%a_percent", kNames[i]);
    Bench(name, best[0][i] == 0 ? 0 : best[1][i] * 100 / best[0][i]);
  }

  UINT64 start = ReadTimeStamp();
  EFI_STATUS status = ConnectWith(four, driver, nullptr);
  UINT64 elapsed = ReadTimeStamp() - start;
  ExpectStatus("bench", "connect_four_namespaces", status, EFI_SUCCESS);
  Bench("start_four_namespaces_us", elapsed * 1000000 / hz);
  Bench("four_namespace_children", ChildHandles(four, nullptr));
  gBS->FreePages(address, 256);
  gBS->UnloadImage(driver);
}
