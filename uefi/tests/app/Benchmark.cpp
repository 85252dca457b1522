// The benchmark scenario (run on demand, not a test): sequential reads of
// one 256 MiB namespace through the firmware's built-in NVMe driver and
// through ours, and the time our Start takes for a controller with four
// namespaces. Prints "DUXBENCH <name> <value>" lines.
//
// The runner starts QEMU with two controllers of one 256 MiB namespace each
// in slots 4 (for the firmware's driver) and 5 (for ours), and one with
// four 1 MiB namespaces in slot 6.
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

}  // namespace

VOID RunBenchmark(EFI_HANDLE ImageHandle) {
  EFI_HANDLE theirs = FindNvmeControllerInSlot(4);
  EFI_HANDLE mine = FindNvmeControllerInSlot(5);
  EFI_HANDLE four = FindNvmeControllerInSlot(6);
  if (!Report("bench", "controllers", theirs != nullptr && mine != nullptr && four != nullptr, "")) return;
  UINT64 hz = TicksPerSecond();
  Bench("tsc_hz", hz);
  EFI_PHYSICAL_ADDRESS address = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 256, &address))) return;
  UINT8 *buffer = (UINT8 *)(UINTN)address;

  // The firmware's driver takes one controller (nothing else is loaded
  // yet), ours the other; rounds alternate between them so that a busy
  // host slows both alike, and the best round counts.
  gBS->ConnectController(theirs, nullptr, nullptr, FALSE);
  EFI_BLOCK_IO_PROTOCOL *firmwareIo = NamespaceBlockIo(theirs);
  Report("bench", "firmware_block_io", firmwareIo != nullptr, "");
  gBS->DisconnectController(mine, nullptr, nullptr);
  gBS->DisconnectController(four, nullptr, nullptr);
  EFI_HANDLE driver = nullptr;
  if (!ExpectStatus("bench", "load", LoadDriver(ImageHandle, u"\\DuxNvmeDxeTest.efi", &driver), EFI_SUCCESS)) return;
  ExpectStatus("bench", "connect", ConnectWith(mine, driver, nullptr), EFI_SUCCESS);
  EFI_BLOCK_IO_PROTOCOL *ourIo = NamespaceBlockIo(mine);
  Report("bench", "our_block_io", ourIo != nullptr, "");
  if (firmwareIo == nullptr || ourIo == nullptr) return;

  static const UINTN kSizes[] = {64 * 1024, 1024 * 1024};
  static const CHAR8 *const kNames[] = {"64k", "1m"};
  UINT64 firmware[2] = {0, 0}, ours[2] = {0, 0};
  for (UINTN round = 0; round < 3; round++) {
    for (UINTN i = 0; i < 2; i++) {
      UINT64 f = MeasureRead(firmwareIo, kSizes[i], buffer, hz);
      UINT64 o = MeasureRead(ourIo, kSizes[i], buffer, hz);
      if (f > firmware[i]) firmware[i] = f;
      if (o > ours[i]) ours[i] = o;
    }
  }
  Bench("firmware_512b_read_ns", CommandNanoseconds(firmwareIo, buffer, hz));
  Bench("ours_512b_read_ns", CommandNanoseconds(ourIo, buffer, hz));
  for (UINTN i = 0; i < 2; i++) {
    CHAR8 name[40];
    AsciiSPrint(name, sizeof(name), "firmware_%a_mib_per_s", kNames[i]);
    Bench(name, firmware[i]);
    AsciiSPrint(name, sizeof(name), "ours_%a_mib_per_s", kNames[i]);
    Bench(name, ours[i]);
    AsciiSPrint(name, sizeof(name), "ratio_%a_percent", kNames[i]);
    Bench(name, firmware[i] == 0 ? 0 : ours[i] * 100 / firmware[i]);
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
