// The namespaces scenario: block devices of one controller with several
// namespaces, used by the firmware's own partition and FAT drivers.
//
// The runner starts QEMU with one NVMe controller behind a PCI Express root
// port (so on a bus other than 0; serial DUXC0003, MDTS 2 = 16 KiB per
// command) holding namespace 1 (16 MiB, 512-byte blocks, EUI-64
// AB CD EF 00 11 22 33 44, an MBR partition with a FAT file system holding
// HELLO.TXT and DATA.BIN), namespace 2 (8 MiB, 4096-byte blocks, block
// pattern), namespace 4 (4 MiB, 512-byte blocks, block pattern); id 3 is
// inactive. After the run the runner checks the blocks written to
// namespace 2 in its backing file.
#include "../../UefiLayer/Protocol/SimpleFileSystem.h"
#include "TestApp.h"

namespace {

// The expected content of HELLO.TXT. Comparisons use sizeof - 1 bytes, leaving out the terminator.
const CHAR8 kHello[] = "Hello from a DUVRIN namespace.\r\n";
// 300 KiB, that is 307200 bytes.
const UINTN kDataSize = 300 * 1024;

// Byte i of DATA.BIN. The i / 4096 term shifts each 4 KiB page. For example, i = 4097 gives 28680,
// whose low byte is 0x08.
UINT8 DataByte(UINTN i) { return (UINT8)(i * 7 + i / 4096); }

struct Namespaces {
  // Indexed by namespace id 0 to 4. Children with id 5 or higher are not recorded.
  EFI_HANDLE Child[5];  // by namespace id; null when absent
};

// Looks at no more than 16 child handles. Later checks rely on null slots to mean a namespace has
// no child.
Namespaces FindChildren(EFI_HANDLE Controller) {
  Namespaces ns = {};
  EFI_HANDLE children[16];
  UINTN count = ChildHandleList(Controller, children, 16);
  // The bound of 16 keeps reads inside `children` even if the reported count is larger.
  for (UINTN i = 0; i < count && i < 16; i++) {
    UINT32 id = NamespaceIdOf(children[i]);
    if (id < 5) ns.Child[id] = children[i];
  }
  return ns;
}

// A null child gives a null Block I/O, which every caller tests for.
EFI_BLOCK_IO_PROTOCOL *BlockIoOf(EFI_HANDLE Child) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
  if (Child != nullptr) gBS->HandleProtocol(Child, &gEfiBlockIoProtocolGuid, (VOID **)&blockIo);
  return blockIo;
}

// A file system whose device path continues the child's path.
EFI_HANDLE FindVolumeOn(EFI_HANDLE Child) {
  EFI_DEVICE_PATH_PROTOCOL *childPath = nullptr;
  gBS->HandleProtocol(Child, &gEfiDevicePathProtocolGuid, (VOID **)&childPath);
  // For example, a 60-byte child path with its 4-byte end node gives a 56-byte prefix.
  UINTN prefix = GetDevicePathSize(childPath) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  EFI_HANDLE found = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &count, &handles))) {
    return nullptr;
  }
  for (UINTN i = 0; i < count; i++) {
    EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
    gBS->HandleProtocol(handles[i], &gEfiDevicePathProtocolGuid, (VOID **)&path);
    // Being strictly longer than the prefix plus an end node rules out the child's own path.
    if (path != nullptr && GetDevicePathSize(path) > prefix + sizeof(EFI_DEVICE_PATH_PROTOCOL) &&
        CompareMem(path, childPath, prefix) == 0) {
      found = handles[i];
    }
  }
  FreePool(handles);
  return found;
}

VOID CheckLayout(const Namespaces &ns) {
  Report("ns", "children", ns.Child[1] != nullptr && ns.Child[2] != nullptr && ns.Child[3] == nullptr &&
                               ns.Child[4] != nullptr,
         "1:%a 2:%a 3:%a 4:%a", ns.Child[1] ? "yes" : "no", ns.Child[2] ? "yes" : "no", ns.Child[3] ? "yes" : "no",
         ns.Child[4] ? "yes" : "no");
  struct MediaCase {
    UINT32 Id;
    UINT32 BlockSize;
    UINT64 LastBlock;
  };
  // Last blocks follow from the sizes: 16 MiB / 512 = 32768 blocks (last 32767), 8 MiB / 4096 =
  // 2048 (last 2047), and 4 MiB / 512 = 8192 (last 8191).
  const MediaCase cases[] = {{1, 512, 32767}, {2, 4096, 2047}, {4, 512, 8191}};
  for (const MediaCase &mc : cases) {
    EFI_BLOCK_IO_PROTOCOL *blockIo = BlockIoOf(ns.Child[mc.Id]);
    CHAR8 name[16];
    AsciiSPrint(name, sizeof(name), "media_%u", mc.Id);
    if (blockIo == nullptr) {
      Report("ns", name, FALSE, "no block I/O");
      continue;
    }
    const EFI_BLOCK_IO_MEDIA *m = blockIo->Media;
    // 0x20001 is the Block I/O revision that adds LowestAlignedLba and
    // LogicalBlocksPerPhysicalBlock. IoAlign 4 means buffers must be 4-byte aligned.
    Report("ns", name, m->BlockSize == mc.BlockSize && m->LastBlock == mc.LastBlock && m->MediaPresent &&
                           !m->RemovableMedia && !m->LogicalPartition && !m->ReadOnly && m->IoAlign == 4 &&
                           m->MediaId == 0 && m->LowestAlignedLba == 0 && m->LogicalBlocksPerPhysicalBlock == 1 &&
                           blockIo->Revision == 0x20001,
           "block %u last %lu", m->BlockSize, m->LastBlock);
  }
}

VOID CheckFileSystem(const Namespaces &ns) {
  EFI_HANDLE volume = ns.Child[1] != nullptr ? FindVolumeOn(ns.Child[1]) : nullptr;
  // All file checks depend on the FAT driver having mounted a volume on namespace 1.
  if (!Report("fat", "volume_mounted", volume != nullptr, "")) return;
  CHAR8 hello[64];
  ZeroMem(hello, sizeof(hello));
  // Reads at most 63 bytes so the zeroed last byte still terminates the string.
  UINTN n = ReadFileFrom(volume, u"\\HELLO.TXT", hello, sizeof(hello) - 1);
  Report("fat", "hello_txt", n == sizeof(kHello) - 1 && AsciiStrCmp(hello, kHello) == 0, "%lu bytes", (UINT64)n);
  // 16 spare bytes let a file longer than expected show up as n > kDataSize.
  UINT8 *data = (UINT8 *)AllocatePool(kDataSize + 16);
  n = ReadFileFrom(volume, u"\\DATA.BIN", data, kDataSize + 16);
  // bad stays equal to n when no byte differs.
  UINTN bad = n;
  for (UINTN i = 0; i < n; i++) {
    if (data[i] != DataByte(i)) {
      bad = i;
      break;
    }
  }
  Report("fat", "data_bin", n == kDataSize && bad == n, "%lu bytes, first bad %lu", (UINT64)n, (UINT64)bad);
  FreePool(data);
}

VOID CheckReads(const Namespaces &ns) {
  // Uses namespace 4 (512-byte blocks, last block 8191). Its absence is already reported by
  // CheckLayout.
  EFI_BLOCK_IO_PROTOCOL *b = BlockIoOf(ns.Child[4]);
  if (b == nullptr) return;
  const UINT64 last = b->Media->LastBlock;
  UINT8 *buffer = (UINT8 *)AllocatePool(1024 * 1024 + 64);
  UINTN bad = 0;
  // 1 MiB with 16 KiB per command: 64 commands.
  EFI_STATUS status = b->ReadBlocks(b, 0, 10, 1024 * 1024, buffer);
  Report("ns", "read_split_by_mdts", status == EFI_SUCCESS && MatchesPattern(buffer, 10, 1024 * 1024, &bad), "%a",
         StatusText(status));
  status = b->ReadBlocks(b, 0, last, 512, buffer);
  Report("ns", "read_last_block", status == EFI_SUCCESS && MatchesPattern(buffer, last, 512, &bad), "%a",
         StatusText(status));
  // LBAs last-40 through last are 41 blocks ending exactly at the end. buffer + 4 still meets
  // IoAlign 4.
  status = b->ReadBlocks(b, 0, last - 40, 41 * 512, buffer + 4);
  Report("ns", "read_to_end_unaligned_by_4", status == EFI_SUCCESS && MatchesPattern(buffer + 4, last - 40, 41 * 512, &bad),
         "%a", StatusText(status));

  struct Case {
    const CHAR8 *Name;
    UINT32 MediaId;
    UINT64 Lba;
    UINTN Size;
    UINT8 *Buffer;
    EFI_STATUS Expected;
  };
  // past_end asks for two blocks at the last LBA, where the second lies beyond it.
  // misaligned_buffer is off by 2 against IoAlign 4.
  const Case cases[] = {
      {"past_end", 0, last, 1024, buffer, EFI_INVALID_PARAMETER},
      {"start_past_end", 0, last + 1, 512, buffer, EFI_INVALID_PARAMETER},
      {"huge_lba", 0, ~0ull, 512, buffer, EFI_INVALID_PARAMETER},
      {"size_not_multiple", 0, 0, 1000, buffer, EFI_BAD_BUFFER_SIZE},
      {"size_zero", 0, 0, 0, buffer, EFI_SUCCESS},
      {"misaligned_buffer", 0, 0, 512, buffer + 2, EFI_INVALID_PARAMETER},
      {"null_buffer", 0, 0, 512, nullptr, EFI_INVALID_PARAMETER},
      {"null_buffer_size_zero", 0, 0, 0, nullptr, EFI_INVALID_PARAMETER},
      {"media_changed_first", 5, 0, 1000, nullptr, EFI_MEDIA_CHANGED},
  };
  // size_zero passes with a real buffer, but null_buffer_size_zero must fail. media_changed_first,
  // which has a bad size and a null buffer, must still return EFI_MEDIA_CHANGED, so the media id
  // has to be checked before the other parameters.
  for (const Case &c : cases) {
    ExpectStatus("ns", c.Name, b->ReadBlocks(b, c.MediaId, c.Lba, c.Size, c.Buffer), c.Expected);
  }
  ExpectStatus("ns", "write_past_end", b->WriteBlocks(b, 0, last, 1024, buffer), EFI_INVALID_PARAMETER);
  ExpectStatus("ns", "reset", b->Reset(b, FALSE), EFI_SUCCESS);
  // After reset the device must still read: 4096 bytes from LBA 77 is 8 blocks.
  status = b->ReadBlocks(b, 0, 77, 4096, buffer);
  Report("ns", "read_after_reset", status == EFI_SUCCESS && MatchesPattern(buffer, 77, 4096, &bad), "%a",
         StatusText(status));
  FreePool(buffer);
}

// A pattern distinct from the image's, for the blocks the test writes.
VOID FillWritten(UINT8 *Buffer, UINTN Bytes, UINT8 Seed) {
  // For example, seed 0x5A and i = 1 give 0x5D. Tests regenerate the same bytes from the same
  // seed.
  for (UINTN i = 0; i < Bytes; i++) Buffer[i] = (UINT8)(i * 3 + Seed + i / 4096);
}

// On namespace 2's 4096-byte blocks, 128 KiB covers 32 blocks, LBAs 100 to 131.
const UINT64 kWriteLba = 100;
const UINTN kWriteBytes = 128 * 1024;

VOID CheckWrites(const Namespaces &ns) {
  // Namespace 2 has 4096-byte blocks, so sizes and LBAs here are in 4 KiB units.
  EFI_BLOCK_IO_PROTOCOL *b = BlockIoOf(ns.Child[2]);
  if (b == nullptr) return;
  UINT8 *out = (UINT8 *)AllocatePool(kWriteBytes);
  UINT8 *in = (UINT8 *)AllocatePool(kWriteBytes);
  UINTN bad = 0;
  EFI_STATUS status = b->ReadBlocks(b, 0, 0, 8192, in);
  Report("ns", "read_4k_blocks", status == EFI_SUCCESS && MatchesPattern(in, 0, 8192, &bad), "%a", StatusText(status));
  // The edges in 4096-byte blocks: the last block, one past it, sizes that
  // are whole 512-byte but not whole 4096-byte blocks.
  const UINT64 last = b->Media->LastBlock;
  status = b->ReadBlocks(b, 0, last, 4096, in);
  // The pattern is keyed by 512-byte index, hence last * 8. For example, block 2047 starts at
  // index 16376.
  Report("ns", "read_last_4k_block", status == EFI_SUCCESS && MatchesPattern(in, last * 8, 4096, &bad), "%a",
         StatusText(status));
  struct Case {
    const CHAR8 *Name;
    UINT64 Lba;
    UINTN Size;
    EFI_STATUS Expected;
  };
  // 512 and 4608 (9 × 512) are whole 512-byte units but not whole 4096-byte blocks.
  const Case cases[] = {
      {"past_end_4k", last, 8192, EFI_INVALID_PARAMETER},
      {"start_past_end_4k", last + 1, 4096, EFI_INVALID_PARAMETER},
      {"size_512_on_4k", 0, 512, EFI_BAD_BUFFER_SIZE},
      {"size_4608_on_4k", 0, 4608, EFI_BAD_BUFFER_SIZE},
  };
  for (const Case &c : cases) ExpectStatus("ns", c.Name, b->ReadBlocks(b, 0, c.Lba, c.Size, in), c.Expected);
  FillWritten(out, kWriteBytes, 0x5A);
  status = b->WriteBlocks(b, 0, kWriteLba, kWriteBytes, out);
  ExpectStatus("ns", "write", status, EFI_SUCCESS);
  ExpectStatus("ns", "flush", b->FlushBlocks(b), EFI_SUCCESS);
  // Clearing `in` keeps leftovers of earlier reads from passing as written data.
  SetMem(in, kWriteBytes, 0);
  status = b->ReadBlocks(b, 0, kWriteLba, kWriteBytes, in);
  Report("ns", "write_reads_back", status == EFI_SUCCESS && CompareMem(in, out, kWriteBytes) == 0, "%a",
         StatusText(status));
  // The neighbours are untouched.
  status = b->ReadBlocks(b, 0, kWriteLba - 1, 4096, in);
  BOOLEAN before = status == EFI_SUCCESS && MatchesPattern(in, (kWriteLba - 1) * 8, 4096, &bad);
  status = b->ReadBlocks(b, 0, kWriteLba + kWriteBytes / 4096, 4096, in);
  BOOLEAN after = status == EFI_SUCCESS && MatchesPattern(in, (kWriteLba + kWriteBytes / 4096) * 8, 4096, &bad);
  Report("ns", "write_neighbours_untouched", before && after, "");
  FreePool(out);
  FreePool(in);
}

VOID CheckWrittenAfterRestart(const Namespaces &ns) {
  EFI_BLOCK_IO_PROTOCOL *b = BlockIoOf(ns.Child[2]);
  if (b == nullptr) {
    Report("ns", "write_survives_restart", FALSE, "no block I/O");
    return;
  }
  UINT8 *expected = (UINT8 *)AllocatePool(kWriteBytes);
  UINT8 *in = (UINT8 *)AllocatePool(kWriteBytes);
  // The same seed 0x5A that CheckWrites used rebuilds the expected bytes.
  FillWritten(expected, kWriteBytes, 0x5A);
  EFI_STATUS status = b->ReadBlocks(b, 0, kWriteLba, kWriteBytes, in);
  Report("ns", "write_survives_restart", status == EFI_SUCCESS && CompareMem(in, expected, kWriteBytes) == 0, "%a",
         StatusText(status));
  FreePool(expected);
  FreePool(in);
}

VOID CheckDiskInfo(const Namespaces &ns) {
  EFI_DISK_INFO_PROTOCOL *info = nullptr;
  if (ns.Child[4] == nullptr || EFI_ERROR(gBS->HandleProtocol(ns.Child[4], &gEfiDiskInfoProtocolGuid, (VOID **)&info))) {
    Report("diskinfo", "installed", FALSE, "");
    return;
  }
  Report("diskinfo", "nvme_interface", CompareGuid(&info->Interface, &gEfiDiskInfoNvmeInterfaceGuid), "");
  UINT8 *data = (UINT8 *)AllocateZeroPool(4096);
  // 512 bytes is too small. The call must fail and set size to the 4096 bytes identify data needs.
  UINT32 size = 512;
  EFI_STATUS status = info->Identify(info, data, &size);
  Report("diskinfo", "identify_too_small", status == EFI_BUFFER_TOO_SMALL && size == 4096, "%a size %u",
         StatusText(status), size);
  size = 4096;
  status = info->Identify(info, data, &size);
  // The first 8 bytes of namespace identify data are its size in blocks: 4 MiB / 512 = 8192.
  Report("diskinfo", "identify", status == EFI_SUCCESS && size == 4096 && ReadLe64(data) == 8192, "%a nsze %lu",
         StatusText(status), ReadLe64(data));
  UINT8 number = 0;
  // size still holds 4096 from the previous call.
  ExpectStatus("diskinfo", "inquiry", info->Inquiry(info, data, &size), EFI_NOT_FOUND);
  ExpectStatus("diskinfo", "sense_data", info->SenseData(info, data, &size, &number), EFI_NOT_FOUND);
  UINT32 channel = 0, device = 0;
  ExpectStatus("diskinfo", "which_ide", info->WhichIde(info, &channel, &device), EFI_UNSUPPORTED);
  FreePool(data);
  Report("security", "absent_without_oacs_bit", !HasProtocol(ns.Child[4], &gEfiStorageSecurityCommandProtocolGuid),
         "");
}

VOID CheckNames(EFI_HANDLE Driver, EFI_HANDLE Controller, const Namespaces &ns) {
  EFI_COMPONENT_NAME2_PROTOCOL *cn2 = nullptr;
  EFI_COMPONENT_NAME_PROTOCOL *cn = nullptr;
  gBS->HandleProtocol(Driver, &gEfiComponentName2ProtocolGuid, (VOID **)&cn2);
  gBS->HandleProtocol(Driver, &gEfiComponentNameProtocolGuid, (VOID **)&cn);
  // Without both name protocols, the function returns with no report at all.
  if (cn == nullptr || cn2 == nullptr) return;
  // Serial, model and the low 32 bits of the EUI-64 as the identify data
  // hold it (bytes 120-123, little-endian), upper-case hex without
  // leading zeros.
  struct NameCase {
    UINT32 Id;
    const CHAR16 *Expected;
  };
  // Namespace 1's bytes AB CD EF 00, read little-endian, give 0x00EFCDAB, printed as "EFCDAB".
  // Namespaces with a zero identifier give "0".
  static const NameCase kNames[] = {{1, u"DUXC0003-QEMU NVMe Ctrl-EFCDAB"},
                                    {2, u"DUXC0003-QEMU NVMe Ctrl-0"},
                                    {4, u"DUXC0003-QEMU NVMe Ctrl-0"}};
  for (const NameCase &nc : kNames) {
    CHAR8 check[24];
    AsciiSPrint(check, sizeof(check), "child_name_%u", nc.Id);
    if (ns.Child[nc.Id] == nullptr) {
      Report("names", check, FALSE, "no child");
      continue;
    }
    CHAR16 *name = nullptr, *isoName = nullptr;
    // ComponentName2 takes RFC 4646 codes ("en") and ComponentName takes ISO 639-2 codes ("eng").
    // Both must return the same name.
    EFI_STATUS status = cn2->GetControllerName(cn2, Controller, ns.Child[nc.Id], (CHAR8 *)"en", &name);
    EFI_STATUS isoStatus = cn->GetControllerName(cn, Controller, ns.Child[nc.Id], (CHAR8 *)"eng", &isoName);
    Report("names", check,
           status == EFI_SUCCESS && isoStatus == EFI_SUCCESS && StrCmp(name, nc.Expected) == 0 &&
               StrCmp(isoName, nc.Expected) == 0,
           "'%s' want '%s'", status == EFI_SUCCESS ? name : u"?", nc.Expected);
  }
}

// Counts children of Controller, at most 16, that carry Block I/O.
UINTN BlockDevicesBelow(EFI_HANDLE Controller) {
  EFI_HANDLE children[16];
  UINTN count = ChildHandleList(Controller, children, 16);
  UINTN withBlockIo = 0;
  for (UINTN i = 0; i < count && i < 16; i++) withBlockIo += HasProtocol(children[i], &gEfiBlockIoProtocolGuid) ? 1 : 0;
  return withBlockIo;
}

}  // namespace

VOID RunNamespaceChecks(EFI_HANDLE ImageHandle) {
  EFI_HANDLE controller = FindNvmeController(0);
  if (!Report("ns", "controller", controller != nullptr, "")) return;
  // The firmware's own driver must let go of the controller before the test driver can bind to it.
  ExpectStatus("ns", "disconnect_firmware_driver", gBS->DisconnectController(controller, nullptr, nullptr),
               EFI_SUCCESS);
  EFI_HANDLE driver = nullptr;
  if (!ExpectStatus("ns", "load", LoadDriver(ImageHandle, u"\\DuxNvmeDxeTest.efi", &driver), EFI_SUCCESS)) return;

  // Leak check with namespace children, before the file system drivers
  // get involved: one warm-up cycle, then three measured ones.
  const UINTN mapCapacity = 64 * 1024;
  // A scratch buffer that FreePages uses to read the memory map.
  UINT8 *map = (UINT8 *)AllocatePool(mapCapacity);
  // A warm-up cycle, so allocations made only on the first start are not counted as a leak.
  ConnectWith(controller, driver, nullptr);
  gBS->DisconnectController(controller, driver, nullptr);
  UINT64 freeBefore = FreePages(map, mapCapacity);
  BOOLEAN cyclesOk = TRUE;
  for (UINTN i = 0; i < 3; i++) {
    cyclesOk = cyclesOk && ConnectWith(controller, driver, nullptr) == EFI_SUCCESS;
    // Three block devices are expected, one each for namespaces 1, 2 and 4, because id 3 is
    // inactive.
    cyclesOk = cyclesOk && BlockDevicesBelow(controller) == 3;
    // After the first failure, the && chain skips all remaining connects and disconnects.
    cyclesOk = cyclesOk && gBS->DisconnectController(controller, driver, nullptr) == EFI_SUCCESS;
    cyclesOk = cyclesOk && BlockDevicesBelow(controller) == 0;
  }
  UINT64 freeAfter = FreePages(map, mapCapacity);
  Report("ns", "start_stop_cycles_with_children", cyclesOk, "");
  // freeBefore != 0 rules out a failed measurement passing as a zero-to-zero match.
  Report("ns", "no_leak_with_children", freeBefore != 0 && freeBefore == freeAfter, "free pages %lu -> %lu",
         freeBefore, freeAfter);
  FreePool(map);

  // Recursive: the firmware's partition and FAT drivers bind on top.
  EFI_HANDLE drivers[2] = {driver, nullptr};
  // The driver list is null-terminated. Recursive connect lets the firmware's partition and FAT
  // drivers bind on top of the namespaces.
  ExpectStatus("ns", "connect_recursive", gBS->ConnectController(controller, drivers, nullptr, TRUE), EFI_SUCCESS);
  Namespaces ns = FindChildren(controller);
  CheckLayout(ns);
  CheckFileSystem(ns);
  CheckReads(ns);
  CheckWrites(ns);
  CheckDiskInfo(ns);
  CheckNames(driver, controller, ns);
  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  gBS->HandleProtocol(controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo);
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  if (pciIo != nullptr) pciIo->GetLocation(pciIo, &segment, &bus, &device, &function);
  // A nonzero bus shows the controller sits behind the root port. CheckForm's expected name
  // depends on that bus number.
  Report("form", "controller_behind_bridge", bus != 0, "bus %lu", (UINT64)bus);
  CheckForm(controller, u"DUXC0003");

  // Stop with children (the file system stack goes first), then start.
  ExpectStatus("ns", "disconnect", gBS->DisconnectController(controller, driver, nullptr), EFI_SUCCESS);
  // The disconnect must also remove the managed-controller marker from the controller handle.
  Report("ns", "children_removed", BlockDevicesBelow(controller) == 0 && !HasProtocol(controller, &kManagedControllerGuid),
         "");
  CheckFormRemoved(controller);
  ExpectStatus("ns", "reconnect", ConnectWith(controller, driver, nullptr), EFI_SUCCESS);
  // The children are looked up again because the restart creates new child handles.
  CheckWrittenAfterRestart(FindChildren(controller));
  ExpectStatus("ns", "unload", gBS->UnloadImage(driver), EFI_SUCCESS);
  // Unloading the image has to stop the driver on the controller and remove all of its block
  // devices.
  Report("ns", "unload_removes_children", BlockDevicesBelow(controller) == 0, "");
}
