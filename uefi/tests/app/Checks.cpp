// The core scenario: what the test application checks of DuxNvmeDxe in
// QEMU with two controllers.
//
// The runner starts QEMU with two emulated NVMe controllers, in this PCI
// order: A (serial DUXA0001, 8 MiB namespace, no transfer-size limit) and
// B (serial DUXB0002, 1 MiB namespace, critical warning set in its SMART
// log). Both images hold the block pattern of PatternByte.
#include "TestApp.h"

#include "../../DuxNvmeDxe/DuxNvmeDxe.h"
#include "../../UefiLayer/Protocol/Hii.h"

namespace {


// Size in bytes of each namespace block. ReadThroughPassThru divides byte counts by it, so every
// byte count passed there must be a multiple of 512.
const UINT32 kBlockSize = 512;
// The 8 MiB namespace of A holds 16384 blocks and the 1 MiB namespace of B holds 2048. kBlocksA is
// A's last LBA plus one, so a read that starts there is the first one out of range.
const UINT64 kBlocksA = 8 * 1024 * 1024 / 512;
const UINT64 kBlocksB = 1024 * 1024 / 512;

// Function table read from the handle under kVendorInfoGuid: GetInfo, then five entries that take
// only This. CheckVendorInfo calls all six through this layout, so the field order must match the
// table the driver installs.
struct VendorInfo {
  EFI_STATUS(EFIAPI *GetInfo)(VendorInfo *This, UINTN *InfoSize, VOID *Info, UINT32 *Kind, UINT8 *Flags,
                              UINT64 *InfoLength, UINT32 *Version, CHAR16 **VersionText);
  EFI_STATUS(EFIAPI *Reserved[5])(VendorInfo *This);
};


// Holds the two NVMe controllers in slot order and one PCI function of another class, used for the
// refusal check. A member stays null when FindControllers finds no handle for it.
struct Controllers {
  EFI_HANDLE A;
  EFI_HANDLE B;
  EFI_HANDLE OtherPci;  // a PCI function that is not an NVMe controller
};

// Walks every PCI I/O handle and sorts NVMe functions into A and B by device number. It also keeps
// the first function of any other class. If a third NVMe function has a device number no lower
// than A's, it overwrites B.
Controllers FindControllers() {
  Controllers found = {nullptr, nullptr, nullptr};
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &count, &handles))) return found;
  UINTN nvmeDevice[2] = {0, 0};
  for (UINTN i = 0; i < count; i++) {
    EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gEfiPciIoProtocolGuid, (VOID **)&pciIo))) continue;
    UINT8 classCode[3] = {0, 0, 0};
    // Config bytes 9, 10 and 11 are the programming interface, subclass and base class. So
    // classCode 02, 08, 01 picks out an NVMe controller by its PCI class code.
    pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, 9, 3, classCode);
    UINTN segment, bus, device, function;
    pciIo->GetLocation(pciIo, &segment, &bus, &device, &function);
    if (classCode[0] == 0x02 && classCode[1] == 0x08 && classCode[2] == 0x01) {
      // Keep them in slot order: A sits in the lower slot.
      if (found.A == nullptr || device < nvmeDevice[0]) {
        found.B = found.A;
        nvmeDevice[1] = nvmeDevice[0];
        found.A = handles[i];
        nvmeDevice[0] = device;
      } else {
        found.B = handles[i];
        nvmeDevice[1] = device;
      }
    } else if (found.OtherPci == nullptr) {
      found.OtherPci = handles[i];
    }
  }
  // Only the array that LocateHandleBuffer allocated is freed. The handles copied into found stay
  // usable.
  FreePool(handles);
  return found;
}


// Sends an NVMe read, opcode 0x02, for namespace 1 on the I/O queue. CDW10 and CDW11 carry the low
// and high halves of the 64-bit LBA, and CDW12 carries the zero-based block count. For example,
// 4096 bytes gives 4096/512 - 1 = 7, which means eight blocks. The caller's Command keeps the
// completion for inspection.
EFI_STATUS ReadThroughPassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru, UINT64 Lba, VOID *Buffer, UINT32 Bytes,
                               Command *C) {
  PrepareCommand(C, 0x02, 1, NVME_IO_QUEUE, Buffer, Bytes);
  C->Cmd.Flags = CDW10_VALID | CDW11_VALID | CDW12_VALID;
  C->Cmd.Cdw10 = (UINT32)Lba;
  C->Cmd.Cdw11 = (UINT32)(Lba >> 32);
  C->Cmd.Cdw12 = Bytes / kBlockSize - 1;
  return PassThru->PassThru(PassThru, 1, &C->Packet, nullptr);
}

// ---------------------------------------------------------------------

VOID CheckDefaultBuildRefuses(EFI_HANDLE ImageHandle, const Controllers &c) {
  // The default image must load and carry the tag, yet Supported must refuse controller A. After a
  // connect with it, A must still lack the managed marker, and the image must unload again.
  EFI_HANDLE driver = nullptr;
  EFI_STATUS status = LoadDriver(ImageHandle, u"\\DuxNvmeDxe.efi", &driver);
  if (!ExpectStatus("load", "default_build_loads", status, EFI_SUCCESS)) return;
  Report("load", "default_build_has_test_tag", HasProtocol(driver, &kTestTagGuid), "");
  EFI_DRIVER_BINDING_PROTOCOL *binding = nullptr;
  gBS->HandleProtocol(driver, &gEfiDriverBindingProtocolGuid, (VOID **)&binding);
  if (binding != nullptr) {
    ExpectStatus("supported", "default_build_refuses_emulator", binding->Supported(binding, c.A, nullptr),
                 EFI_UNSUPPORTED);
  } else {
    Report("supported", "default_build_refuses_emulator", FALSE, "no driver binding");
  }
  ConnectWith(c.A, driver, nullptr);
  Report("supported", "default_build_does_not_manage", !HasProtocol(c.A, &kManagedControllerGuid), "");
  // Whatever the connect bound (the firmware's own driver) goes again.
  gBS->DisconnectController(c.A, nullptr, nullptr);
  // Unloading here leaves A free, so the test image that RunCoreChecks loads next can bind it.
  ExpectStatus("load", "default_build_unloads", gBS->UnloadImage(driver), EFI_SUCCESS);
}

VOID CheckImageProtocols(EFI_HANDLE Driver) {
  UINT8 *tag = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Driver, &kTestTagGuid, (VOID **)&tag))) {
    Report("load", "test_tag", FALSE, "missing");
  } else {
    // The tag is checked as 48 bytes: eight text bytes, a little-endian 32-bit value at offset 8
    // that must be 4, and zeros at offsets 12 to 47.
    BOOLEAN zeros = TRUE;
    for (UINTN i = 12; i < 48; i++) zeros = zeros && tag[i] == 0;
    Report("load", "test_tag", CompareMem(tag, "GQV_TEST", 8) == 0 && ReadLe32(tag + 8) == 4 && zeros,
           "value %u", ReadLe32(tag + 8));
  }
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *version = nullptr;
  gBS->HandleProtocol(Driver, &gEfiDriverSupportedEfiVersionProtocolGuid, (VOID **)&version);
  // Length 8 is the size of this protocol's structure, a UINT32 Length followed by a UINT32
  // FirmwareVersion.
  Report("load", "supported_efi_version",
         version != nullptr && version->Length == 8 && version->FirmwareVersion == 0x0002001F, "0x%x",
         version != nullptr ? version->FirmwareVersion : 0);
  EFI_DRIVER_BINDING_PROTOCOL *binding = nullptr;
  gBS->HandleProtocol(Driver, &gEfiDriverBindingProtocolGuid, (VOID **)&binding);
  // The binding must belong to this image and be installed on the image's own handle.
  Report("load", "binding_version",
         binding != nullptr && binding->Version == 0x10 && binding->ImageHandle == Driver &&
             binding->DriverBindingHandle == Driver,
         "");
  Report("load", "image_protocols",
         HasProtocol(Driver, &gEfiComponentNameProtocolGuid) && HasProtocol(Driver, &gEfiComponentName2ProtocolGuid) &&
             HasProtocol(Driver, &gEfiDriverDiagnosticsProtocolGuid) &&
             HasProtocol(Driver, &gEfiDriverDiagnostics2ProtocolGuid) &&
             HasProtocol(Driver, &gEfiDriverHealthProtocolGuid),
         "");
}

VOID CheckSupported(EFI_HANDLE Driver, const Controllers &c) {
  EFI_DRIVER_BINDING_PROTOCOL *binding = nullptr;
  gBS->HandleProtocol(Driver, &gEfiDriverBindingProtocolGuid, (VOID **)&binding);
  if (binding == nullptr) {
    Report("supported", "binding", FALSE, "missing");
    return;
  }
  // The test image has to accept the same controller that the default build refused.
  ExpectStatus("supported", "accepts_emulator_in_test_build", binding->Supported(binding, c.A, nullptr), EFI_SUCCESS);
  if (c.OtherPci != nullptr) {
    ExpectStatus("supported", "refuses_non_nvme", binding->Supported(binding, c.OtherPci, nullptr), EFI_UNSUPPORTED);
  }
  // Cases for the remaining device path. A namespace node with its proper 16-byte length is
  // accepted, and so is a bare end node. A 6-byte PCI node is refused, and so is a namespace node
  // that claims 12 bytes. Supported therefore has to check both the subtype and the length.
  NVME_NAMESPACE_DEVICE_PATH nvmeNode = {{MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, {16, 0}}, 1, 0};
  ExpectStatus("supported", "accepts_namespace_node", binding->Supported(binding, c.A, &nvmeNode.Header), EFI_SUCCESS);
  PCI_DEVICE_PATH pciNode = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 0};
  ExpectStatus("supported", "refuses_other_node", binding->Supported(binding, c.A, &pciNode.Header), EFI_UNSUPPORTED);
  NVME_NAMESPACE_DEVICE_PATH shortNode = {{MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, {12, 0}}, 1, 0};
  ExpectStatus("supported", "refuses_wrong_length_node", binding->Supported(binding, c.A, &shortNode.Header),
               EFI_UNSUPPORTED);
  EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  ExpectStatus("supported", "accepts_end_node", binding->Supported(binding, c.A, &end), EFI_SUCCESS);
}

VOID CheckPassThruBasics(EFI_HANDLE Controller) {
  // Pass Thru must sit on the controller under the standard GUID and the alias GUID, next to the
  // vendor-information protocol.
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *passThru = PassThruOf(Controller);
  Report("passthru", "installed_twice",
         passThru != nullptr && HasProtocol(Controller, &kPassThruAliasGuid) && HasProtocol(Controller, &kVendorInfoGuid),
         "");
  if (passThru == nullptr) return;
  Report("passthru", "mode",
         passThru->Mode->Attributes == 0x0B && passThru->Mode->IoAlign == 4 && passThru->Mode->NvmeVersion == 0x10100,
         "attributes 0x%x", passThru->Mode->Attributes);

  // One zeroed 4 KiB buffer is reused for identify data, for the bad-argument commands and for the
  // reads.
  UINT8 *data = (UINT8 *)AllocateZeroPool(4096);
  EFI_STATUS status = Identify(passThru, 0, 1, data);
  if (ExpectStatus("passthru", "identify_controller", status, EFI_SUCCESS)) {
    // Serial number at offset 4 (20 bytes) and model at offset 24 (40 bytes). Each array has one
    // extra byte for the terminator.
    CHAR8 serial[21], model[41];
    CopyTrimmedField(serial, data + 4, 20);
    CopyTrimmedField(model, data + 24, 40);
    Report("passthru", "identify_serial", AsciiStrCmp(serial, "DUXA0001") == 0, "'%a'", serial);
    Report("passthru", "identify_model", AsciiStrCmp(model, "QEMU NVMe Ctrl") == 0, "'%a'", model);
  }
  ZeroMem(data, 4096);
  // Namespace identify data begins with the namespace size in blocks. For A that must equal
  // kBlocksA = 16384.
  status = Identify(passThru, 1, 0, data);
  if (ExpectStatus("passthru", "identify_namespace", status, EFI_SUCCESS)) {
    Report("passthru", "namespace_size", ReadLe64(data) == kBlocksA, "%lu blocks", ReadLe64(data));
  }

  // Bad arguments.
  Command cmd;
  // Each bad-argument case starts from a valid identify command and breaks one thing. The cases
  // are: a null packet, queue type 2, a buffer at data + 2 against IoAlign 4, a command prepared
  // for 1 but sent to namespace 2, a null completion, and a length with no buffer.
  PrepareCommand(&cmd, 0x06, 0, NVME_ADMIN_QUEUE, data, 4096);
  ExpectStatus("passthru", "null_packet", passThru->PassThru(passThru, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  cmd.Packet.QueueType = 2;
  ExpectStatus("passthru", "bad_queue_type", passThru->PassThru(passThru, 0, &cmd.Packet, nullptr),
               EFI_INVALID_PARAMETER);
  PrepareCommand(&cmd, 0x06, 0, NVME_ADMIN_QUEUE, data + 2, 4000);
  ExpectStatus("passthru", "misaligned_buffer", passThru->PassThru(passThru, 0, &cmd.Packet, nullptr),
               EFI_INVALID_PARAMETER);
  PrepareCommand(&cmd, 0x06, 1, NVME_ADMIN_QUEUE, data, 4096);
  ExpectStatus("passthru", "namespace_mismatch", passThru->PassThru(passThru, 2, &cmd.Packet, nullptr),
               EFI_INVALID_PARAMETER);
  PrepareCommand(&cmd, 0x06, 0, NVME_ADMIN_QUEUE, data, 4096);
  cmd.Packet.NvmeCompletion = nullptr;
  ExpectStatus("passthru", "null_completion", passThru->PassThru(passThru, 0, &cmd.Packet, nullptr),
               EFI_INVALID_PARAMETER);
  PrepareCommand(&cmd, 0x06, 0, NVME_ADMIN_QUEUE, nullptr, 4096);
  ExpectStatus("passthru", "length_without_buffer", passThru->PassThru(passThru, 0, &cmd.Packet, nullptr),
               EFI_INVALID_PARAMETER);

  // An error completion: a read beyond the namespace.
  status = ReadThroughPassThru(passThru, kBlocksA, data, 512, &cmd);
  // Reading LBA 16384 is one block past the namespace, so the controller must fail the command.
  // Completion DW3 bits 31:16 are the status field, with the phase tag in bit 0. Shifting right by
  // one drops the phase, so anything left nonzero is the error the controller reported.
  UINT16 statusWord = (UINT16)(cmd.Completion.DW3 >> 16);
  Report("passthru", "error_completion", status == EFI_DEVICE_ERROR && (statusWord >> 1) != 0,
         "%a, status word 0x%x", StatusText(status), statusWord);
  // The queue still works after it.
  status = ReadThroughPassThru(passThru, 3, data, 512, &cmd);
  // The read of LBA 3 must succeed with the right data, which proves the I/O queue still works
  // after an error completion.
  UINTN bad = 0;
  Report("passthru", "read_after_error", status == EFI_SUCCESS && MatchesPattern(data, 3, 512, &bad), "%a",
         StatusText(status));

  // Namespace helpers. QEMU reports 256 namespace ids (NN); all but the
  // first are inactive, and inactive ids are reported like active ones.
  ZeroMem(data, 4096);
  Identify(passThru, 0, 1, data);
  // NN is the 32-bit field at offset 516 of the identify-controller data. At least 2 is needed,
  // because the next step expects id 2 to be reported.
  const UINT32 count = ReadLe32(data + 516);
  Report("passthru", "namespace_count", count >= 2, "NN %u", count);
  // 0xFFFFFFFF starts the enumeration. The first call must yield 1, and the second must yield 2
  // even though 2 is inactive.
  UINT32 nsid = 0xFFFFFFFF;
  status = passThru->GetNextNamespace(passThru, &nsid);
  Report("passthru", "next_namespace_first", status == EFI_SUCCESS && nsid == 1, "%a nsid %u", StatusText(status), nsid);
  status = passThru->GetNextNamespace(passThru, &nsid);
  Report("passthru", "next_namespace_inactive", status == EFI_SUCCESS && nsid == 2, "%a nsid %u", StatusText(status),
         nsid);
  // Starting from the last id, NN, ends the enumeration with EFI_NOT_FOUND. NN + 1 lies outside
  // the range and is invalid.
  nsid = count;
  ExpectStatus("passthru", "next_namespace_end", passThru->GetNextNamespace(passThru, &nsid), EFI_NOT_FOUND);
  nsid = count + 1;
  ExpectStatus("passthru", "next_namespace_beyond", passThru->GetNextNamespace(passThru, &nsid), EFI_INVALID_PARAMETER);
  ExpectStatus("passthru", "next_namespace_null", passThru->GetNextNamespace(passThru, nullptr), EFI_INVALID_PARAMETER);

  EFI_DEVICE_PATH_PROTOCOL *node = nullptr;
  status = passThru->BuildDevicePath(passThru, 1, &node);
  if (ExpectStatus("passthru", "build_device_path", status, EFI_SUCCESS)) {
    // The node is checked field by field by raw type, subtype and length, then fed back to
    // GetNamespace, which must return id 1.
    NVME_NAMESPACE_DEVICE_PATH *n = (NVME_NAMESPACE_DEVICE_PATH *)node;
    Report("passthru", "build_device_path_node",
           node->Type == 3 && node->SubType == 23 && DevicePathNodeLength(node) == 16 && n->NamespaceId == 1 &&
               n->NamespaceUuid == 0,
           "");
    UINT32 back = 0;
    status = passThru->GetNamespace(passThru, node, &back);
    Report("passthru", "get_namespace", status == EFI_SUCCESS && back == 1, "%a", StatusText(status));
    // The same node is then damaged in place, first id 0 and then subtype 1, to reach two
    // different refusals before it is freed.
    n->NamespaceId = 0;
    ExpectStatus("passthru", "get_namespace_zero", passThru->GetNamespace(passThru, node, &back), EFI_NOT_FOUND);
    node->SubType = 1;
    ExpectStatus("passthru", "get_namespace_wrong_node", passThru->GetNamespace(passThru, node, &back),
                 EFI_UNSUPPORTED);
    FreePool(node);
  }
  // Neither 0 nor NN + 1 names a namespace, so no path may be built for them.
  ExpectStatus("passthru", "build_device_path_zero", passThru->BuildDevicePath(passThru, 0, &node), EFI_NOT_FOUND);
  ExpectStatus("passthru", "build_device_path_beyond", passThru->BuildDevicePath(passThru, count + 1, &node),
               EFI_NOT_FOUND);
  ExpectStatus("passthru", "build_device_path_null", passThru->BuildDevicePath(passThru, 1, nullptr),
               EFI_INVALID_PARAMETER);
  FreePool(data);
}

VOID CheckReads(EFI_HANDLE Controller) {
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *passThru = PassThruOf(Controller);
  if (passThru == nullptr) return;
  struct ReadCase {
    const CHAR8 *Name;
    UINT64 Lba;
    UINT32 Bytes;
    UINT32 Offset;  // into the first page of the buffer
  };
  // Each case reads Bytes from Lba into the buffer at Offset within its first page, which shapes
  // the PRP entries. At offset 0, 4096 bytes fit PRP1 alone. At offset 512 the same read spans two
  // pages, so PRP2 names the second page. Larger spans make PRP2 point at a list. The 513-entry
  // cases no longer fit one 4 KiB list page of 512 eight-byte entries. The highest read, 5000 +
  // 4104 blocks, stays below 16384.
  static const ReadCase kCases[] = {
      {"prp1_only", 0, 4096, 0},
      {"prp2_offset_512", 8, 4096, 512},
      {"prp2_two_pages", 16, 8192, 0},
      {"prp_list_2_offset_512", 24, 8192, 512},
      {"prp_list_16", 40, 65536, 512},
      {"prp_list_511", 200, 512 * 4096, 0},
      {"prp_list_512", 300, 513 * 4096, 0},
      {"prp_list_513", 1000, 514 * 4096, 0},
      {"prp_list_513_offset_512", 5000, 513 * 4096, 512},
  };
  // The largest case ends 514 pages after base. Its trailing guard byte sits right after that and
  // must still be inside this buffer. AllocatePages gives a page-aligned base, so Offset really is
  // an offset within a page.
  const UINTN pages = 516;
  EFI_PHYSICAL_ADDRESS address = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &address))) {
    Report("reads", "buffer", FALSE, "no pages");
    return;
  }
  UINT8 *base = (UINT8 *)(UINTN)address;
  for (const ReadCase &rc : kCases) {
    // The buffer is refilled for every case, so a guard that an earlier case overwrote cannot pass
    // as intact.
    SetMem(base, pages * 4096, 0xA5);
    Command cmd;
    EFI_STATUS status = ReadThroughPassThru(passThru, rc.Lba, base + rc.Offset, rc.Bytes, &cmd);
    UINTN bad = 0;
    BOOLEAN dataOk = !EFI_ERROR(status) && MatchesPattern(base + rc.Offset, rc.Lba, rc.Bytes, &bad);
    // The leading guard is checked only when Offset is above 0, because base[-1] is outside the
    // allocation. The trailing guard catches a transfer that runs one byte too long.
    BOOLEAN guardsOk = (rc.Offset == 0 || base[rc.Offset - 1] == 0xA5) && base[rc.Offset + rc.Bytes] == 0xA5;
    Report("reads", rc.Name, dataOk && guardsOk, "%a, first bad byte %lu, guards %a", StatusText(status), (UINT64)bad,
           guardsOk ? "ok" : "overwritten");
  }
  gBS->FreePages(address, pages);
}

VOID CheckNames(EFI_HANDLE Driver, const Controllers &c) {
  EFI_COMPONENT_NAME_PROTOCOL *cn = nullptr;
  EFI_COMPONENT_NAME2_PROTOCOL *cn2 = nullptr;
  gBS->HandleProtocol(Driver, &gEfiComponentNameProtocolGuid, (VOID **)&cn);
  gBS->HandleProtocol(Driver, &gEfiComponentName2ProtocolGuid, (VOID **)&cn2);
  if (cn == nullptr || cn2 == nullptr) {
    Report("names", "protocols", FALSE, "missing");
    return;
  }
  // Component Name takes ISO 639-2 codes such as "eng", and Component Name 2 takes RFC 4646 codes
  // such as "en". Each instance must list only its own form.
  Report("names", "languages", AsciiStrCmp(cn->SupportedLanguages, "eng") == 0 &&
                                   AsciiStrCmp(cn2->SupportedLanguages, "en") == 0, "");
  struct NameCase {
    const CHAR8 *Name;
    EFI_COMPONENT_NAME_PROTOCOL *Protocol;
    const CHAR8 *Language;
    EFI_STATUS Expected;
  };
  // The cases cover both code forms, "en-US" on the RFC instance, a language that is not
  // supported, and an RFC code sent to the ISO instance, which must be refused.
  const NameCase driverCases[] = {
      {"driver_eng", cn, "eng", EFI_SUCCESS},
      {"driver_en", cn2, "en", EFI_SUCCESS},
      {"driver_en_us", cn2, "en-US", EFI_SUCCESS},
      {"driver_fra", cn, "fra", EFI_UNSUPPORTED},
      {"driver_en_on_iso", cn, "en", EFI_UNSUPPORTED},
  };
  for (const NameCase &nc : driverCases) {
    CHAR16 *name = nullptr;
    EFI_STATUS status = nc.Protocol->GetDriverName(nc.Protocol, (CHAR8 *)nc.Language, &name);
    BOOLEAN ok = status == nc.Expected && (status != EFI_SUCCESS || StrCmp(name, u"DUVRIN SSD Driver") == 0);
    Report("names", nc.Name, ok, "%a", StatusText(status));
  }
  CHAR16 *name = nullptr;
  // A null child asks for the controller's own name. Only A is managed, so asking about B must
  // fail.
  EFI_STATUS status = cn->GetControllerName(cn, c.A, nullptr, (CHAR8 *)"eng", &name);
  Report("names", "controller_eng", status == EFI_SUCCESS && StrCmp(name, u"QEMU NVMe Ctrl") == 0, "%a '%s'",
         StatusText(status), status == EFI_SUCCESS ? name : u"");
  status = cn2->GetControllerName(cn2, c.A, nullptr, (CHAR8 *)"en", &name);
  Report("names", "controller_en", status == EFI_SUCCESS && StrCmp(name, u"QEMU NVMe Ctrl") == 0, "%a",
         StatusText(status));
  ExpectStatus("names", "controller_unmanaged", cn->GetControllerName(cn, c.B, nullptr, (CHAR8 *)"eng", &name),
               EFI_UNSUPPORTED);
  EFI_HANDLE child = nullptr;
  ChildHandles(c.A, &child);
  if (child != nullptr) {
    // Passing B's handle as a child of A is a handle that A never created, so the call must be
    // refused.
    status = cn2->GetControllerName(cn2, c.A, child, (CHAR8 *)"en", &name);
    Report("names", "namespace_child", status == EFI_SUCCESS && StrCmp(name, u"DUXA0001-QEMU NVMe Ctrl-0") == 0,
           "%a '%s'", StatusText(status), status == EFI_SUCCESS ? name : u"");
    ExpectStatus("names", "child_of_other_controller", cn2->GetControllerName(cn2, c.A, c.B, (CHAR8 *)"en", &name),
                 EFI_UNSUPPORTED);
  } else {
    Report("names", "namespace_child", FALSE, "no child");
  }
}

VOID CheckDiagnostics(EFI_HANDLE Driver, const Controllers &c) {
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL *d1 = nullptr;
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *d2 = nullptr;
  gBS->HandleProtocol(Driver, &gEfiDriverDiagnosticsProtocolGuid, (VOID **)&d1);
  gBS->HandleProtocol(Driver, &gEfiDriverDiagnostics2ProtocolGuid, (VOID **)&d2);
  if (d1 == nullptr || d2 == nullptr) {
    Report("diagnostics", "protocols", FALSE, "missing");
    return;
  }
  EFI_HANDLE child = nullptr;
  ChildHandles(c.A, &child);
  struct DiagCase {
    const CHAR8 *Name;
    EFI_DRIVER_DIAGNOSTICS_PROTOCOL *Protocol;
    EFI_HANDLE Controller;
    EFI_HANDLE Child;
    const CHAR8 *Language;
    EFI_STATUS Expected;
  };
  // Only the returned status is compared. The cases cover both protocol instances, a real child,
  // the wrong code form for each instance, null arguments, an unmanaged controller and a child
  // that is not A's.
  const DiagCase cases[] = {
      {"standard_eng", d1, c.A, nullptr, "eng", EFI_SUCCESS},
      {"standard_en", d2, c.A, nullptr, "en", EFI_SUCCESS},
      {"with_child", d2, c.A, child, "en", EFI_SUCCESS},
      {"unsupported_language", d1, c.A, nullptr, "fra", EFI_UNSUPPORTED},
      {"iso_code_on_rfc_instance", d2, c.A, nullptr, "eng", EFI_UNSUPPORTED},
      {"null_language", d1, c.A, nullptr, nullptr, EFI_INVALID_PARAMETER},
      {"null_controller", d1, nullptr, nullptr, "eng", EFI_INVALID_PARAMETER},
      {"unmanaged_controller", d1, c.B, nullptr, "eng", EFI_UNSUPPORTED},
      {"child_not_ours", d2, c.A, c.B, "en", EFI_UNSUPPORTED},
  };
  for (const DiagCase &dc : cases) {
    EFI_GUID *errorType = nullptr;
    UINTN size = 0;
    CHAR16 *buffer = nullptr;
    EFI_STATUS status = dc.Protocol->RunDiagnostics(dc.Protocol, dc.Controller, dc.Child, EfiDriverDiagnosticTypeStandard,
                                                    (CHAR8 *)dc.Language, &errorType, &size, &buffer);
    ExpectStatus("diagnostics", dc.Name, status, dc.Expected);
  }
}

VOID CheckVendorInfo(EFI_HANDLE Controller) {
  VendorInfo *info = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &kVendorInfoGuid, (VOID **)&info))) {
    Report("vendor", "installed", FALSE, "");
    return;
  }
  UINT8 block[112];
  UINT32 kind = 0, version = 0;
  UINT8 flags = 0xFF;
  UINT64 length = 0;
  CHAR16 *text = nullptr;
  // 100 bytes is below the 112 the driver needs, so the first call must refuse and write 112 back
  // into size.
  UINTN size = 100;
  EFI_STATUS status = info->GetInfo(info, &size, block, &kind, &flags, &length, &version, &text);
  Report("vendor", "too_small", status == EFI_BUFFER_TOO_SMALL && size == 112, "%a size %lu", StatusText(status),
         (UINT64)size);
  size = 112;
  // The buffer is pre-filled with 0xEE, so the all-zero check passes only if the driver really
  // wrote every one of the 112 bytes.
  SetMem(block, sizeof(block), 0xEE);
  status = info->GetInfo(info, &size, block, &kind, &flags, &length, &version, &text);
  BOOLEAN zero = TRUE;
  for (UINTN i = 0; i < sizeof(block); i++) zero = zero && block[i] == 0;
  Report("vendor", "get_info",
         status == EFI_SUCCESS && kind == 3 && flags == 0 && length == 112 && version == 0x313 && zero &&
             text != nullptr && StrCmp(text, u"0313") == 0,
         "%a kind %u version 0x%x", StatusText(status), kind, version);
  FreePool(text);
  ExpectStatus("vendor", "null_out_argument", info->GetInfo(info, &size, block, nullptr, &flags, &length, &version, &text),
               EFI_INVALID_PARAMETER);
  BOOLEAN allUnsupported = TRUE;
  // Each of the five other slots must answer EFI_UNSUPPORTED to a call that passes only This.
  for (UINTN i = 0; i < 5; i++) allUnsupported = allUnsupported && info->Reserved[i](info) == EFI_UNSUPPORTED;
  Report("vendor", "other_slots_unsupported", allUnsupported, "");
}

VOID CheckHealth(EFI_HANDLE Driver, const Controllers &c, BOOLEAN BothManaged) {
  EFI_DRIVER_HEALTH_PROTOCOL *health = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiDriverHealthProtocolGuid, (VOID **)&health))) {
    Report("health", "installed", FALSE, "");
    return;
  }
  // These starting values are ones a correct call never leaves behind. state starts as
  // RebootRequired, and messages and form start as 1, so all_healthy passes only if the driver
  // wrote each output.
  EFI_DRIVER_HEALTH_STATUS state = EfiDriverHealthStatusRebootRequired;
  EFI_DRIVER_HEALTH_HII_MESSAGE *messages = (EFI_DRIVER_HEALTH_HII_MESSAGE *)1;
  EFI_HII_HANDLE form = (EFI_HII_HANDLE)1;
  // With only A managed, the driver as a whole must report Healthy with no messages or form, and
  // it must refuse questions about B or about a child. With both managed, B's critical warning
  // turns the overall state to Failed while A alone stays Healthy.
  if (!BothManaged) {
    EFI_STATUS status = health->GetHealthStatus(health, nullptr, nullptr, &state, &messages, &form);
    Report("health", "all_healthy", status == EFI_SUCCESS && state == EfiDriverHealthStatusHealthy &&
                                        messages == nullptr && form == nullptr,
           "%a state %u", StatusText(status), (UINT32)state);
    ExpectStatus("health", "unmanaged_controller", health->GetHealthStatus(health, c.B, nullptr, &state, nullptr, nullptr),
                 EFI_UNSUPPORTED);
    ExpectStatus("health", "null_status", health->GetHealthStatus(health, nullptr, nullptr, nullptr, nullptr, nullptr),
                 EFI_INVALID_PARAMETER);
    ExpectStatus("health", "child_handle", health->GetHealthStatus(health, c.A, c.B, &state, nullptr, nullptr),
                 EFI_UNSUPPORTED);
    ExpectStatus("health", "repair", health->Repair(health, c.A, nullptr, nullptr), EFI_UNSUPPORTED);
    return;
  }
  EFI_STATUS status = health->GetHealthStatus(health, nullptr, nullptr, &state, nullptr, nullptr);
  Report("health", "any_failed", status == EFI_SUCCESS && state == EfiDriverHealthStatusFailed, "%a state %u",
         StatusText(status), (UINT32)state);
  status = health->GetHealthStatus(health, c.A, nullptr, &state, nullptr, nullptr);
  Report("health", "controller_a_healthy", status == EFI_SUCCESS && state == EfiDriverHealthStatusHealthy,
         "%a state %u", StatusText(status), (UINT32)state);
  status = health->GetHealthStatus(health, c.B, nullptr, &state, nullptr, nullptr);
  Report("health", "controller_b_failed", status == EFI_SUCCESS && state == EfiDriverHealthStatusFailed,
         "%a state %u", StatusText(status), (UINT32)state);
}

VOID CheckBlockIo(EFI_HANDLE Controller) {
  EFI_HANDLE child = nullptr;
  UINTN children = ChildHandles(Controller, &child);
  Report("blockio", "one_child", children == 1, "%lu children", (UINT64)children);
  EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
  if (child == nullptr || EFI_ERROR(gBS->HandleProtocol(child, &gEfiBlockIoProtocolGuid, (VOID **)&blockIo))) {
    Report("blockio", "installed", FALSE, "");
    return;
  }
  const EFI_BLOCK_IO_MEDIA *media = blockIo->Media;
  // For A the last block must be kBlocksA - 1 = 16383, and IoAlign must be 4, the same value Pass
  // Thru reports.
  Report("blockio", "media", media->BlockSize == 512 && media->LastBlock == kBlocksA - 1 && media->MediaPresent &&
                                 !media->ReadOnly && media->IoAlign == 4,
         "block %u last %lu", media->BlockSize, media->LastBlock);
  UINT8 *buffer = (UINT8 *)AllocatePool(3 * 1024 * 1024);
  if (buffer == nullptr) return;
  UINTN bad = 0;
  EFI_STATUS status = blockIo->ReadBlocks(blockIo, 0, 0, 4096, buffer);
  Report("blockio", "read_first_blocks", status == EFI_SUCCESS && MatchesPattern(buffer, 0, 4096, &bad), "%a",
         StatusText(status));
  // Two blocks ending exactly at the last LBA are the largest read that stays in range at the end.
  status = blockIo->ReadBlocks(blockIo, 0, kBlocksA - 2, 1024, buffer);
  Report("blockio", "read_last_blocks", status == EFI_SUCCESS && MatchesPattern(buffer, kBlocksA - 2, 1024, &bad),
         "%a", StatusText(status));
  // 3 MiB: more than the 1024-block limit of a controller without MDTS.
  status = blockIo->ReadBlocks(blockIo, 0, 100, 3 * 1024 * 1024, buffer);
  // 3 MiB is 6144 blocks, so the driver must split it into at least six commands of 1024 blocks
  // and put the data back in order.
  Report("blockio", "read_split", status == EFI_SUCCESS && MatchesPattern(buffer, 100, 3 * 1024 * 1024, &bad),
         "%a", StatusText(status));
  // Two blocks starting at the last LBA end one block past the media, which must be refused.
  ExpectStatus("blockio", "past_end", blockIo->ReadBlocks(blockIo, 0, kBlocksA - 1, 1024, buffer),
               EFI_INVALID_PARAMETER);
  // 1000 bytes is not a multiple of 512. A zero-length read must succeed without any transfer.
  ExpectStatus("blockio", "bad_size", blockIo->ReadBlocks(blockIo, 0, 0, 1000, buffer), EFI_BAD_BUFFER_SIZE);
  ExpectStatus("blockio", "zero_size", blockIo->ReadBlocks(blockIo, 0, 0, 0, buffer), EFI_SUCCESS);
  // A media id of 1 must be reported as changed, and buffer + 1 breaks the IoAlign of 4.
  ExpectStatus("blockio", "media_changed", blockIo->ReadBlocks(blockIo, 1, 0, 512, buffer), EFI_MEDIA_CHANGED);
  ExpectStatus("blockio", "misaligned", blockIo->ReadBlocks(blockIo, 0, 0, 512, buffer + 1), EFI_INVALID_PARAMETER);
  FreePool(buffer);
}

VOID CheckSecondStart(EFI_HANDLE Driver, EFI_HANDLE Controller) {
  // A null output pointer makes ChildHandles only count the children, so the counts before and
  // after can be compared.
  UINTN before = ChildHandles(Controller, nullptr);
  struct {
    NVME_NAMESPACE_DEVICE_PATH Node;
    EFI_DEVICE_PATH_PROTOCOL End;
  } __attribute__((packed)) path = {{{MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, {16, 0}}, 1, 0},
                                    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  // The device path is a namespace-1 node followed directly by an end node. packed keeps End right
  // after the 16-byte node, as a device path requires. Starting again for a namespace that already
  // has a child must succeed and add nothing.
  EFI_STATUS status = ConnectWith(Controller, Driver, &path.Node.Header);
  UINTN after = ChildHandles(Controller, nullptr);
  Report("lifecycle", "second_start_adds_nothing", status == EFI_SUCCESS && before == after,
         "%a children %lu -> %lu", StatusText(status), (UINT64)before, (UINT64)after);
}

// The controller's registers by address, readable after ExitBootServices
// (memory is identity-mapped; no protocol may be called any more).
volatile UINT32 *ControllerRegisters(EFI_HANDLE Controller) {
  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  UINT32 bar[2] = {0, 0};
  // BAR0 and BAR1 are read together at config offsets 0x10 and 0x14.
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo)) ||
      EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0x10, 2, bar))) {
    return nullptr;
  }
  // The low four bits of a memory BAR are flags. Bits 2:1 equal to 2 mark a 64-bit BAR, whose
  // upper half lives in BAR1.
  UINT64 address = bar[0] & ~0xFull;
  if (((bar[0] >> 1) & 3) == 2) address |= (UINT64)bar[1] << 32;  // 64-bit BAR
  return (volatile UINT32 *)(UINTN)address;
}

// Writes Mark to the controller's interrupt mask: QEMU's register trace
// shows it, so the runner can find what happened between two marks.
// The marks, as the runner looks for them.
constexpr UINT32 kStopTraceBegin = 0xA11A;
// These values are written to B's interrupt mask around the Stop of A. The runner searches the
// trace for exactly these two values.
constexpr UINT32 kStopTraceEnd = 0xB11B;

VOID MarkTrace(EFI_HANDLE Controller, UINT32 Mark) {
  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo))) return;
  // Memory decoding is enabled first, so the write reaches the register even on B, which no driver
  // holds at this point.
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr);
  pciIo->Mem.Write(pciIo, EfiPciIoWidthUint32, NVME_BAR, NVME_INTMS_OFFSET, 1, &Mark);
}

// Last check of the core run: A held by the driver, B by nobody, then
// ExitBootServices. A must have been told to shut down and report it
// complete while still enabled; B must have heard nothing.
VOID CheckExitBootServices(EFI_HANDLE ImageHandle, const Controllers &c) {
  EFI_HANDLE driver = nullptr;
  if (!ExpectStatus("shutdown", "driver_loads", LoadDriver(ImageHandle, u"\\DuxNvmeDxeTest.efi", &driver),
                    EFI_SUCCESS) ||
      !ExpectStatus("shutdown", "connect_a", ConnectWith(c.A, driver, nullptr), EFI_SUCCESS)) {
    return;
  }
  // A Stop between two marks on B; the runner checks the trace between
  // them (group shutdown, stop_trace).
  MarkTrace(c.B, kStopTraceBegin);
  // A's whole Stop sequence falls between the two marks on B, so the trace between them holds only
  // what Stop did.
  ExpectStatus("shutdown", "stop_a", gBS->DisconnectController(c.A, driver, nullptr), EFI_SUCCESS);
  MarkTrace(c.B, kStopTraceEnd);
  // A is connected again, so the driver still holds it when ExitBootServices runs.
  if (!ExpectStatus("shutdown", "reconnect_a", ConnectWith(c.A, driver, nullptr), EFI_SUCCESS)) return;
  volatile UINT32 *a = ControllerRegisters(c.A);
  volatile UINT32 *b = ControllerRegisters(c.B);
  if (!Report("shutdown", "registers_found", a != nullptr && b != nullptr, "")) return;
  // B's CC is read while boot services still work, to compare it with the value after exit.
  UINT32 bBefore = b[NVME_CC_OFFSET / 4];
  const UINTN mapCapacity = 64 * 1024;
  UINT8 *map = (UINT8 *)AllocatePool(mapCapacity);
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  // ExitBootServices returns EFI_INVALID_PARAMETER when the map key is stale, for example after a
  // notification allocated memory. The loop tries once more with a fresh map, and any other status
  // ends it.
  for (UINTN attempt = 0; attempt < 2 && status == EFI_INVALID_PARAMETER; attempt++) {
    UINTN size = mapCapacity, key = 0, descriptorSize = 0;
    UINT32 version = 0;
    status = gBS->GetMemoryMap(&size, (EFI_MEMORY_DESCRIPTOR *)map, &key, &descriptorSize, &version);
    if (!EFI_ERROR(status)) status = gBS->ExitBootServices(ImageHandle, key);
  }
  // After a successful exit, no protocol may be called, so results go only to the port.
  if (!EFI_ERROR(status)) ReportOnlyToPort();
  if (!ExpectStatus("shutdown", "exit_boot_services", status, EFI_SUCCESS)) return;
  // The registers are read straight through the identity-mapped BAR address found earlier, because
  // PCI I/O is no longer available.
  UINT32 cc = a[NVME_CC_OFFSET / 4], csts = a[NVME_CSTS_OFFSET / 4];
  // Told (the runner finds the notice in QEMU's trace, group shutdown,
  // exit_trace), then disabled: nothing reaches memory the system owns.
  Report("shutdown", "notice_at_exit", (cc & NVME_CC_ENABLE) == 0 && (csts & NVME_CSTS_READY) == 0,
         "CC 0x%08x CSTS 0x%08x", cc, csts);
  // B's CC must be exactly what it was before the exit, which shows that nothing touched the
  // unmanaged controller.
  UINT32 bAfter = b[NVME_CC_OFFSET / 4];
  Report("shutdown", "unmanaged_untouched", bAfter == bBefore, "CC 0x%08x -> 0x%08x", bBefore, bAfter);
}

}  // namespace

VOID RunCoreChecks(EFI_HANDLE ImageHandle) {
  Controllers c = FindControllers();
  // Every later check needs both controllers, so the run stops if either is missing.
  if (!Report("load", "two_controllers", c.A != nullptr && c.B != nullptr, "")) return;

  // The firmware's own NVMe driver holds the controllers at boot.
  ExpectStatus("load", "disconnect_firmware_driver_a", gBS->DisconnectController(c.A, nullptr, nullptr), EFI_SUCCESS);
  // Both controllers must be free before any test build can bind them.
  ExpectStatus("load", "disconnect_firmware_driver_b", gBS->DisconnectController(c.B, nullptr, nullptr), EFI_SUCCESS);
  Report("load", "controllers_free", !HasProtocol(c.A, &gEfiNvmExpressPassThruProtocolGuid) &&
                                         !HasProtocol(c.B, &gEfiNvmExpressPassThruProtocolGuid), "");

  // The default build is loaded and unloaded before the test build, and it leaves A unbound.
  CheckDefaultBuildRefuses(ImageHandle, c);

  EFI_HANDLE driver = nullptr;
  if (!ExpectStatus("load", "test_build_loads", LoadDriver(ImageHandle, u"\\DuxNvmeDxeTest.efi", &driver),
                    EFI_SUCCESS)) {
    return;
  }
  CheckImageProtocols(driver);
  CheckSupported(driver, c);

  // Leak check: the firmware's free memory before and after Start/Stop
  // cycles of both controllers, after one warm-up cycle.
  const UINTN mapCapacity = 64 * 1024;
  UINT8 *map = (UINT8 *)AllocatePool(mapCapacity);
  // This warm-up cycle comes first so that memory the driver keeps once after its first Start does
  // not count as a leak.
  ConnectWith(c.A, driver, nullptr);
  ConnectWith(c.B, driver, nullptr);
  gBS->DisconnectController(c.A, driver, nullptr);
  gBS->DisconnectController(c.B, driver, nullptr);
  UINT64 freeBefore = FreePages(map, mapCapacity);
  BOOLEAN cyclesOk = TRUE;
  // Each of the three cycles must connect and then disconnect both controllers, with the managed
  // marker appearing and then going away on each.
  for (UINTN i = 0; i < 3; i++) {
    cyclesOk = cyclesOk && ConnectWith(c.A, driver, nullptr) == EFI_SUCCESS;
    cyclesOk = cyclesOk && ConnectWith(c.B, driver, nullptr) == EFI_SUCCESS;
    cyclesOk = cyclesOk && HasProtocol(c.A, &kManagedControllerGuid) && HasProtocol(c.B, &kManagedControllerGuid);
    cyclesOk = cyclesOk && gBS->DisconnectController(c.A, driver, nullptr) == EFI_SUCCESS;
    cyclesOk = cyclesOk && gBS->DisconnectController(c.B, driver, nullptr) == EFI_SUCCESS;
    cyclesOk = cyclesOk && !HasProtocol(c.A, &kManagedControllerGuid) && !HasProtocol(c.B, &kManagedControllerGuid);
  }
  UINT64 freeAfter = FreePages(map, mapCapacity);
  Report("memory", "start_stop_cycles", cyclesOk, "");
  // A count of zero fails the check, so a failed measurement cannot pass as equal.
  Report("memory", "no_leak", freeBefore != 0 && freeBefore == freeAfter, "free pages %lu -> %lu", freeBefore,
         freeAfter);
  FreePool(map);

  EFI_STATUS status = ConnectWith(c.A, driver, nullptr);
  ExpectStatus("lifecycle", "connect_a", status, EFI_SUCCESS);
  Report("lifecycle", "a_managed", HasProtocol(c.A, &kManagedControllerGuid), "");
  // Only A is managed at this point, which is the case CheckHealth handles with FALSE.
  CheckHealth(driver, c, FALSE);
  CheckPassThruBasics(c.A);
  CheckReads(c.A);
  CheckBlockIo(c.A);
  // ScatteredLba keeps LBAs below kBlocksA - 8 = 16376, so each 4 KiB read of eight blocks stays
  // on the media.
  CheckBlockIo2(c.A, kBlocksA);
  CheckNames(driver, c);
  CheckDiagnostics(driver, c);
  CheckVendorInfo(c.A);
  CheckForm(c.A, u"DUXA0001");
  // This check comes after the others because it starts A once more and then counts A's children.
  CheckSecondStart(driver, c.A);

  ExpectStatus("lifecycle", "connect_b", ConnectWith(c.B, driver, nullptr), EFI_SUCCESS);
  // With B connected, exactly two handles must carry the managed marker, which the second
  // CheckHealth relies on.
  Report("lifecycle", "both_managed", CountHandles(&kManagedControllerGuid) == 2, "%lu",
         (UINT64)CountHandles(&kManagedControllerGuid));
  CheckHealth(driver, c, TRUE);

  // Reads are sent on A and left pending before the image is unloaded. CheckHeldReadsEnded then
  // requires that every one ended with its data before the driver went away.
  HeldReads held;
  SendHeldReads(c.A, &held);
  ExpectStatus("unload", "unload_image", gBS->UnloadImage(driver), EFI_SUCCESS);
  CheckHeldReadsEnded(&held);
  Report("unload", "controllers_released", CountHandles(&kManagedControllerGuid) == 0 &&
                                               !HasProtocol(c.A, &gEfiNvmExpressPassThruProtocolGuid) &&
                                               !HasProtocol(c.B, &gEfiNvmExpressPassThruProtocolGuid),
         "");
  // After unloading, no handle may still carry the tag, and A must have no children left.
  Report("unload", "image_protocols_removed", CountHandles(&kTestTagGuid) == 0 && ChildHandles(c.A, nullptr) == 0, "");
  // This check runs last because it exits boot services, and after that no protocol can be called.
  CheckExitBootServices(ImageHandle, c);
}
