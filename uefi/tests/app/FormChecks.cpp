// The drive information form of a started controller, as the firmware's
// own HII components see it: the package list registered for the
// controller handle (exported through the HII database, its strings read
// both from the export and through the string protocol) and the "GqvData"
// block through the firmware's configuration routing.
#include "../../UefiLayer/Protocol/Hii.h"
#include "TestApp.h"

namespace {

// The same form set GUID is checked in three places: the first 16 bytes of the exported package
// list, the form-set opcode of the form package, and the GUID= part of every configuration request
// built here.
const EFI_GUID kFormSetGuid = {0x71F61AC9, 0xBDD7, 0x41AC, {0xBD, 0x3F, 0xA4, 0x7E, 0xDB, 0xD3, 0xF3, 0xDA}};
// The whole GqvData block is 326 bytes, so routing must report WIDTH 0x146 (326) and return 652
// hex digits after VALUE=.
const UINTN kBlockSize = 326;

// Writes two lowercase hex digits per byte, high nibble first, so byte 0x3C becomes "3c". It then
// writes a terminator.
CHAR16 *AppendHex(CHAR16 *Out, const UINT8 *Bytes, UINTN Length) {
  for (UINTN i = 0; i < Length; i++) {
    *Out++ = u"0123456789abcdef"[Bytes[i] >> 4];
    *Out++ = u"0123456789abcdef"[Bytes[i] & 0xF];
  }
  *Out = 0;
  // Returns the terminator's position so the next append overwrites it and appends chain without
  // rescanning the string.
  return Out;
}

// "GUID=<form set>&NAME=<Name>&PATH=<controller path>" as the routing
// rules encode them.
CHAR16 *ConfigRequest(EFI_HANDLE Controller, const CHAR16 *Name) {
  // The request's PATH part is the controller's own device path, so the routing can send the
  // request to the driver that serves this handle.
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&path);
  UINTN pathSize = GetDevicePathSize(path);
  // 64 characters cover the three labels (17 characters) plus the 32 digits of the GUID. Each name
  // character takes 4 digits and each path byte takes 2, with 16 spare. The zeroed pool means the
  // buffer is terminated even before the appends.
  CHAR16 *request = (CHAR16 *)AllocateZeroPool((64 + 4 * StrLen(Name) + 2 * pathSize + 16) * sizeof(CHAR16));
  CHAR16 *out = request;
  for (const CHAR16 *t = u"GUID="; *t != 0; t++) *out++ = *t;
  out = AppendHex(out, (const UINT8 *)&kFormSetGuid, 16);
  for (const CHAR16 *t = u"&NAME="; *t != 0; t++) *out++ = *t;
  for (const CHAR16 *c = Name; *c != 0; c++) {
    // Each UTF-16 unit is written big-endian as four digits, so 'G' (0x0047) becomes "0047".
    UINT8 be[2] = {(UINT8)(*c >> 8), (UINT8)*c};
    out = AppendHex(out, be, 2);
  }
  for (const CHAR16 *t = u"&PATH="; *t != 0; t++) *out++ = *t;
  // The path bytes are written in memory order. GetDevicePathSize counts the end node, so that
  // node is encoded too.
  AppendHex(out, (const UINT8 *)path, pathSize);
  return request;
}

// Accepts both letter cases and returns 0xFF for any other character.
UINT8 HexValue(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return (UINT8)(c - u'0');
  if (c >= u'a' && c <= u'f') return (UINT8)(c - u'a' + 10);
  if (c >= u'A' && c <= u'F') return (UINT8)(c - u'A' + 10);
  return 0xFF;
}

// Finds the package list whose owner handle is Controller. When several lists match, the last one
// wins. Returns null when none match or the second listing fails.
EFI_HII_HANDLE PackageListOf(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HANDLE Controller) {
  UINTN length = 0;
  EFI_HII_HANDLE found = nullptr;
  // This first call passes no buffer and is used only to learn the byte length of the handle
  // array.
  Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &length, nullptr);
  // One spare handle keeps the allocation non-empty when the database reports zero length.
  EFI_HII_HANDLE *handles = (EFI_HII_HANDLE *)AllocateZeroPool(length + sizeof(EFI_HII_HANDLE));
  if (!EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &length, handles))) {
    for (UINTN i = 0; i < length / sizeof(EFI_HII_HANDLE); i++) {
      EFI_HANDLE owner = nullptr;
      if (!EFI_ERROR(Database->GetPackageListHandle(Database, handles[i], &owner)) && owner == Controller) {
        found = handles[i];
      }
    }
  }
  FreePool(handles);
  return found;
}

// The exported list of the form, as the database hands it out.
struct Export {
  // The buffer always comes back allocated, even when the export fails, so the caller must free
  // it.
  UINT8 *Bytes;
  UINTN Size;
  const UINT8 *English;  // the "en-US" string package, or null
  UINTN EnglishSize;
  // These are package counts over the whole list. The check in CheckForm expects exactly two
  // string packages and one form package.
  UINTN StringPackages;
  UINTN FormPackages;
  // Set from the last form package the walk meets.
  BOOLEAN FormSetOk;
};

// Uses the same two-call pattern as PackageListOf. It then walks the packages that follow the
// 20-byte list header (16-byte GUID, then a 32-bit total length at offset 16).
Export ExportList(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Hii, EFI_STATUS *Status) {
  Export e = {};
  Database->ExportPackageLists(Database, Hii, &e.Size, nullptr);
  // Four spare bytes beyond the reported size.
  e.Bytes = (UINT8 *)AllocateZeroPool(e.Size + 4);
  *Status = Database->ExportPackageLists(Database, Hii, &e.Size, (EFI_HII_PACKAGE_LIST_HEADER *)e.Bytes);
  // On failure, a truncated header or a length larger than the buffer, the counts stay zero and
  // English stays null.
  if (EFI_ERROR(*Status) || e.Size < 20 || ReadLe32(e.Bytes + 16) > e.Size) return e;
  UINTN end = ReadLe32(e.Bytes + 16);
  for (UINTN at = 20; at + 4 <= end;) {
    UINT32 header = ReadLe32(e.Bytes + at);
    // Each package header packs a 24-bit length and an 8-bit type. For example, 0x04000120 means
    // type 4 and length 288.
    UINTN length = header & 0xFFFFFF;
    UINT8 type = (UINT8)(header >> 24);
    // A length under 4 would never advance the walk, and an overrun would read past the list, so
    // either one ends the walk.
    if (length < 4 || at + length > end) break;
    if (type == EFI_HII_PACKAGE_STRINGS) {
      e.StringPackages++;
      // In a string package header the ASCII language name starts at byte 46. A length above 52
      // leaves room for "en-US" and its terminator.
      if (length > 52 && AsciiStrCmp((const CHAR8 *)e.Bytes + at + 46, "en-US") == 0) {
        e.English = e.Bytes + at;
        e.EnglishSize = length;
      }
    }
    if (type == EFI_HII_PACKAGE_FORMS) {
      e.FormPackages++;
      // The first opcode after the 4-byte package header must be 0x0E, the IFR form-set opcode.
      // Its GUID follows the 2-byte opcode header at offset 6.
      e.FormSetOk = e.Bytes[at + 4] == 0x0E && CompareMem(e.Bytes + at + 6, &kFormSetGuid, 16) == 0;
    }
    at += length;
  }
  return e;
}

// Copies string Id of an exported string package into Text; FALSE when
// the package does not hold it or has a block this reader does not know.
BOOLEAN ExportedString(const UINT8 *Package, UINTN Size, UINT16 Id, CHAR16 *Text, UINTN Capacity) {
  // A null package, meaning no en-US package was exported, makes every string lookup fail.
  if (Package == nullptr) return FALSE;
  // The offset is relative to the package start, and Size is the package length, so every read is
  // bounded by the package.
  UINTN at = ReadLe32(Package + 8);  // string information offset
  UINT16 current = 1;
  while (at < Size) {
    UINT8 type = Package[at++];
    if (type == 0x00) return FALSE;  // end
    // Skip blocks advance the string id without strings. For example, a count of 3 at id 1 makes
    // the next string id 4, and asking for id 2 fails here.
    if (type == 0x22 || type == 0x21) {  // skip of 1 or 2 bytes' count
      if (at + (type == 0x22 ? 1 : 2) > Size) return FALSE;
      UINT16 skip = type == 0x22 ? Package[at] : ReadLe16(Package + at);
      at += type == 0x22 ? 1 : 2;
      if (Id >= current && Id < current + skip) return FALSE;
      current = (UINT16)(current + skip);
      continue;
    }
    if (type == 0x15) at++;  // UCS-2 with a font identifier
    else if (type != 0x14) return FALSE;
    UINTN n = 0;
    // The walk continues to the terminator even after Text is full, so that `at` lands on the next
    // block. Only the first Capacity-1 units are kept.
    for (;; at += 2) {
      if (at + 2 > Size) return FALSE;
      CHAR16 c = ReadLe16(Package + at);
      if (current == Id && n + 1 < Capacity) Text[n++] = c;
      if (c == 0) break;
    }
    // Steps past the terminator that ended the loop.
    at += 2;
    if (current == Id) {
      Text[n < Capacity ? n : Capacity - 1] = 0;
      return TRUE;
    }
    current++;
  }
  return FALSE;
}

}  // namespace

VOID CheckForm(EFI_HANDLE Controller, const CHAR16 *Serial) {
  EFI_HII_DATABASE_PROTOCOL *database = nullptr;
  EFI_HII_STRING_PROTOCOL *strings = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = nullptr;
  gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&database);
  gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, (VOID **)&strings);
  gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, (VOID **)&routing);
  // All three HII protocols are needed. If any is missing, one failed report stands for the whole
  // form check.
  if (database == nullptr || strings == nullptr || routing == nullptr) {
    Report("form", "hii_protocols", FALSE, "");
    return;
  }
  EFI_HII_HANDLE hii = PackageListOf(database, Controller);
  // Without the controller's package list none of the later checks can run.
  if (!Report("form", "package_list_for_controller", hii != nullptr, "")) return;

  // The exported list: our form set GUID, two string packages, one form
  // package whose form set names our GUID.
  EFI_STATUS exportStatus = EFI_SUCCESS;
  Export exported = ExportList(database, hii, &exportStatus);
  // The first 16 bytes of an exported list are its package-list GUID.
  Report("form", "exported_packages",
         !EFI_ERROR(exportStatus) && CompareMem(exported.Bytes, &kFormSetGuid, 16) == 0 &&
             exported.StringPackages == 2 && exported.FormPackages == 1 && exported.FormSetOk &&
             exported.English != nullptr,
         "%a, %lu string and %lu form packages", StatusText(exportStatus), (UINT64)exported.StringPackages,
         (UINT64)exported.FormPackages);

  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  gBS->HandleProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo);
  UINTN segment, bus, device, function;
  pciIo->GetLocation(pciIo, &segment, &bus, &device, &function);
  UINT16 ids[2], subsystem[2];
  // Config offsets 0 and 0x2C each hold two 16-bit words: the vendor and device IDs, then the
  // subsystem vendor and subsystem IDs.
  pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, 0, 2, ids);
  pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, 0x2C, 2, subsystem);
  UINT8 *identify = (UINT8 *)AllocateZeroPool(4096);
  Identify(PassThruOf(Controller), 0, 1, identify);
  CHAR8 firmware[9];
  // Bytes 64-71 of NVMe identify-controller data hold the firmware revision. These 8 characters
  // plus a terminator fill `firmware`.
  CopyTrimmedField(firmware, identify + 64, 8);

  // Texts set at run time, then fixed prompts of the package.
  struct Expected {
    UINT16 Id;
    CHAR16 Text[64];
  };
  // Ids are paired with texts by array index, not by Id. For example, expected[7] is id 20 and
  // expected[8] is id 18.
  Expected expected[] = {{4, {}},  {6, {}},  {7, {}},  {10, {}}, {12, {}}, {14, {}}, {16, {}}, {20, {}},
                         {18, {}}, {22, {}}, {24, {}}, {26, {}}, {28, {}}, {1, {}},  {5, {}},  {9, {}},
                         {11, {}}, {21, {}}, {29, {}}, {32, {}}};
  // The size 128 is in bytes, matching Text[64] of CHAR16. Bus 1, device 0, function 0 gives the
  // suffix "01-00-0".
  UnicodeSPrint(expected[0].Text, 128, u"DUVRIN NVMe SSD %02X-%02X-%X", (UINT32)bus, (UINT32)device,
                (UINT32)function);
  UnicodeSPrint(expected[1].Text, 128, u"%s", Serial);
  UnicodeSPrint(expected[2].Text, 128, u"QEMU NVMe Ctrl");
  UnicodeSPrint(expected[3].Text, 128, u"x1");
  UnicodeSPrint(expected[4].Text, 128, u"Gen1");
  UnicodeSPrint(expected[5].Text, 128, u"%04Xh", ids[0]);
  UnicodeSPrint(expected[6].Text, 128, u"%04Xh", ids[1]);
  UnicodeSPrint(expected[7].Text, 128, u"%04Xh", subsystem[0]);
  UnicodeSPrint(expected[8].Text, 128, u"%04Xh", subsystem[1]);
  UnicodeSPrint(expected[9].Text, 128, u"NVMe");
  UnicodeSPrint(expected[10].Text, 128, u"%a.00.00", firmware);
  // Bytes 516-519 of NVMe identify-controller data give the namespace count.
  UnicodeSPrint(expected[11].Text, 128, u"%d", ReadLe32(identify + 516));
  UnicodeSPrint(expected[12].Text, 128, u"N/A");  // QEMU reports no total capacity
  UnicodeSPrint(expected[13].Text, 128, u"English");
  UnicodeSPrint(expected[14].Text, 128, u"PCI Generic Information");
  UnicodeSPrint(expected[15].Text, 128, u"Max Data Width");
  UnicodeSPrint(expected[16].Text, 128, u"PCIe Maximum Speed");
  UnicodeSPrint(expected[17].Text, 128, u"Drive Information");
  UnicodeSPrint(expected[18].Text, 128, u"Serial Number");
  UnicodeSPrint(expected[19].Text, 128, u"Drive Type");
  for (const Expected &e : expected) {
    CHAR16 text[128], fromExport[128];
    // GetString takes its buffer size in bytes.
    UINTN size = sizeof(text);
    EFI_STATUS status = strings->GetString(strings, "en-US", hii, e.Id, text, &size, nullptr);
    // Each id must match twice: once through the string protocol and once in the parsed export.
    BOOLEAN inExport = ExportedString(exported.English, exported.EnglishSize, e.Id, fromExport, 128);
    CHAR8 name[24];
    AsciiSPrint(name, sizeof(name), "string_%u", (UINT32)e.Id);
    Report("form", name,
           status == EFI_SUCCESS && StrCmp(text, e.Text) == 0 && inExport && StrCmp(fromExport, e.Text) == 0,
           "'%s' exported '%s' want '%s'", status == EFI_SUCCESS ? text : u"?", inExport ? fromExport : u"?",
           e.Text);
  }
  // The identify buffer is needed only for building the expected texts, so it is released here.
  FreePool(exported.Bytes);
  FreePool(identify);

  // The block through the firmware's configuration routing.
  CHAR16 *request = ConfigRequest(Controller, u"GqvData");
  CHAR16 *progress = nullptr, *results = nullptr;
  EFI_STATUS status = routing->ExtractConfig(routing, request, &progress, &results);
  const CHAR16 *value = results != nullptr ? StrStr(results, u"&VALUE=") : nullptr;
  // 0x146 is kBlockSize written as the 16-digit width the routing uses.
  BOOLEAN widthOk = results != nullptr && StrStr(results, u"&OFFSET=0&WIDTH=0000000000000146") != nullptr;
  UINTN digits = 0;
  if (value != nullptr) {
    // Skips the 7 characters of "&VALUE=" and then counts digits up to the next '&' or the end.
    value += 7;
    while (value[digits] != 0 && value[digits] != u'&') digits++;
  }
  // A complete block is 2 × 326 = 652 digits.
  Report("form", "extract_config_whole_block", status == EFI_SUCCESS && widthOk && digits == 2 * kBlockSize,
         "%a, %lu hex digits", StatusText(status), (UINT64)digits);
  if (digits == 2 * kBlockSize) {
    // The routing writes the block as one little-endian number: the last
    // byte first.
    UINT8 block[kBlockSize];
    for (UINTN i = 0; i < kBlockSize; i++) {
      // For example, i = 0 turns the first two digits into block[325], the last byte.
      block[kBlockSize - 1 - i] = (UINT8)((HexValue(value[2 * i]) << 4) | HexValue(value[2 * i + 1]));
    }
    // Checks fixed offsets: the serial from byte 0, a 30-byte name at 42, 16-bit values at
    // 124-128, "N/A" at 130 and 304, and bytes 300-303.
    Report("form", "block_contents",
           CompareMem(block, Serial, (StrLen(Serial) + 1) * sizeof(CHAR16)) == 0 &&
               CompareMem(block + 42, u"QEMU NVMe Ctrl", 30) == 0 && ReadLe16(block + 124) == 1 &&
               ReadLe16(block + 126) == 0x15 && ReadLe16(block + 128) == 0x0F &&
               CompareMem(block + 130, u"N/A", 8) == 0 && block[300] == 3 && block[301] == 0 &&
               ReadLe16(block + 302) == 1 && CompareMem(block + 304, u"N/A", 8) == 0,
           "");
  }
  FreePool(results);
  FreePool(request);

  // The driver serves no block by this name, so routing must answer EFI_NOT_FOUND.
  request = ConfigRequest(Controller, u"OtherData");
  results = nullptr;
  status = routing->ExtractConfig(routing, request, &progress, &results);
  ExpectStatus("form", "extract_config_other_name", status, EFI_NOT_FOUND);
  FreePool(results);
  FreePool(request);

  // Calls the driver's config access on the controller handle directly, without going through the
  // routing.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&access))) {
    Report("form", "config_access", FALSE, "missing");
    return;
  }
  request = ConfigRequest(Controller, u"OtherData");
  status = access->ExtractConfig(access, request, &progress, &results);
  // For a name the driver does not serve, Progress must point at the first character of the
  // request.
  Report("form", "other_name_progress_at_start", status == EFI_NOT_FOUND && progress == request, "%a",
         StatusText(status));
  FreePool(request);
  request = ConfigRequest(Controller, u"GqvData");
  status = access->RouteConfig(access, request, &progress);
  // On success, Progress must point at the request's terminator.
  Report("form", "route_config", status == EFI_SUCCESS && progress == request + StrLen(request), "%a",
         StatusText(status));
  ExpectStatus("form", "route_config_null", access->RouteConfig(access, nullptr, &progress), EFI_INVALID_PARAMETER);
  ExpectStatus("form", "extract_config_null", access->ExtractConfig(access, request, nullptr, &results),
               EFI_INVALID_PARAMETER);
  ExpectStatus("form", "callback", access->Callback(access, 0, 0, 0, nullptr, nullptr), EFI_UNSUPPORTED);
  // A null request asks for all of the driver's configuration, which must include a VALUE= part.
  status = access->ExtractConfig(access, nullptr, &progress, &results);
  Report("form", "extract_all", status == EFI_SUCCESS && results != nullptr && StrStr(results, u"&VALUE=") != nullptr,
         "%a", StatusText(status));
  FreePool(results);
  FreePool(request);
}

// After the driver stops, both the controller's package list and its config access protocol must
// be gone.
VOID CheckFormRemoved(EFI_HANDLE Controller) {
  EFI_HII_DATABASE_PROTOCOL *database = nullptr;
  gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&database);
  Report("form", "removed_at_stop",
         database != nullptr && PackageListOf(database, Controller) == nullptr &&
             !HasProtocol(Controller, &gEfiHiiConfigAccessProtocolGuid),
         "");
}
