// The drive information form of a controller: the HII package list
// registered for the controller handle, its run-time strings, and the
// configuration access interface that serves the "GqvData" block.
#include "DriveInfo.h"
#include "DuxNvmeDxe.h"
#include "FormPackages.h"

namespace {

// Name of the variable store; its seven UTF-16 units plus the NUL make ARRAY_SIZE 8, which
// kHeaderChars relies on.
const CHAR16 kStoreName[] = u"GqvData";
// Character capacity, NUL included, of both the title format read back from the string package and
// the formatted title in SetRunTimeStrings.
const UINTN kTitleChars = 82;

// Configuration strings encode bytes as two hex digits each, in memory
// order, and names as four hex digits per UTF-16 unit.
CHAR16 *AppendHexBytes(CHAR16 *Out, const UINT8 *Bytes, UINTN Length) {
  // Lowercase digits are written; HeaderMatches compares without case, so a caller's uppercase hex
  // still matches.
  static const CHAR16 kDigits[] = u"0123456789abcdef";
  for (UINTN i = 0; i < Length; i++) {
    *Out++ = kDigits[Bytes[i] >> 4];
    *Out++ = kDigits[Bytes[i] & 0xF];
  }
  *Out = 0;
  // Returns the position of the terminating NUL so the next append overwrites it and calls can be
  // chained.
  return Out;
}

CHAR16 *AppendText(CHAR16 *Out, const CHAR16 *Text) {
  while (*Text != 0) *Out++ = *Text++;
  *Out = 0;
  return Out;
}

// "GUID=...&NAME=..." of our store, without a PATH.
VOID BuildConfigHeader(CHAR16 *Out) {
  Out = AppendText(Out, u"GUID=");
  // The GUID's 16 bytes go out in memory order, giving 32 hex digits.
  Out = AppendHexBytes(Out, (const UINT8 *)&gDuxFormSetGuid, sizeof(EFI_GUID));
  Out = AppendText(Out, u"&NAME=");
  for (const CHAR16 *c = kStoreName; *c != 0; c++) {
    // Each name unit is written high byte first, so 'G' (0x0047) becomes "0047".
    UINT8 be[2] = {(UINT8)(*c >> 8), (UINT8)*c};
    Out = AppendHexBytes(Out, be, 2);
  }
}

// 5 for "GUID=", 32 GUID digits, 6 for "&NAME=" and 4 per name unit: 5 + 32 + 6 + 28 = 71
// characters, exactly what BuildConfigHeader writes.
const UINTN kHeaderChars = 5 + 32 + 6 + 4 * (ARRAY_SIZE(kStoreName) - 1);

// TRUE when Text starts with our header followed by '&' or its end.
BOOLEAN HeaderMatches(const CHAR16 *Text) {
  CHAR16 header[kHeaderChars + 1];
  BuildConfigHeader(header);
  // Only the header's length is compared, case-insensitively; the check below keeps a longer NAME
  // such as one ending in "GqvData2" from matching.
  if (!StrnEqualNoCase(Text, header, kHeaderChars)) return FALSE;
  return Text[kHeaderChars] == 0 || Text[kHeaderChars] == u'&';
}

// A request for the whole block, for callers that ask for everything.
CHAR16 *BuildFullRequest(CONTROLLER_CONTEXT *Context) {
  UINTN pathSize = GetDevicePathSize(Context->ParentDevicePath);
  // Room for the header, "&PATH=", two hex digits per device path byte, 32 for "&OFFSET=0&WIDTH="
  // plus 16 width digits, and the NUL.
  UINTN chars = kHeaderChars + 6 + 2 * pathSize + 32 + 1;
  CHAR16 *request = (CHAR16 *)AllocateZeroPool(chars * sizeof(CHAR16));
  if (request == nullptr) return nullptr;
  BuildConfigHeader(request);
  // BuildConfigHeader returns nothing, so the end is found by length.
  CHAR16 *end = request + StrLen(request);
  end = AppendText(end, u"&PATH=");
  end = AppendHexBytes(end, (const UINT8 *)Context->ParentDevicePath, pathSize);
  // The width is the block size, 326 bytes, printed as "0000000000000146".
  UnicodeSPrint(end, (chars - (UINTN)(end - request)) * sizeof(CHAR16), u"&OFFSET=0&WIDTH=%016LX",
                (UINT64)sizeof(DRIVE_INFO_BLOCK));
  return request;
}

// Serves reads of the block: the request is checked against our header, completed to cover the
// whole block when it names no OFFSET, and passed to BlockToConfig with DriveInfo as the source;
// Progress is then carried back into the caller's string.
EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                CHAR16 **Progress, CHAR16 **Results) {
  if (This == nullptr || Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  CONTROLLER_CONTEXT *context = CONTEXT_FROM_CONFIG_ACCESS(This);
  const CHAR16 *request = Request;
  CHAR16 *ownRequest = nullptr;

  // With no request the full request built here is used, and the caller gets a null Progress
  // afterwards.
  if (Request == nullptr) {
    // Asked for everything (the routing's export does this).
    ownRequest = BuildFullRequest(context);
    if (ownRequest == nullptr) return EFI_OUT_OF_RESOURCES;
    request = ownRequest;
  } else {
    *Progress = (CHAR16 *)Request;
    if (!HeaderMatches(Request)) return EFI_NOT_FOUND;
    // A request with no OFFSET asks for the whole block; when its PATH is the last element, a copy
    // gets the offset and width appended.
    if (StrStr(Request, u"OFFSET") == nullptr) {
      const CHAR16 *path = StrStr(Request, u"PATH=");
      if (path == nullptr) return EFI_INVALID_PARAMETER;
      if (StrStr(path, u"&") == nullptr) {
        UINTN length = StrLen(Request);
        // The appended "&OFFSET=0&WIDTH=" and 16 digits take 32 characters, 64 bytes, plus 2 for
        // the NUL: 66; doubling the copy's length leaves extra room.
        UINTN bytes = 2 * length * sizeof(CHAR16) + 66;
        ownRequest = (CHAR16 *)AllocateZeroPool(bytes);
        if (ownRequest == nullptr) return EFI_OUT_OF_RESOURCES;
        CopyMem(ownRequest, Request, length * sizeof(CHAR16));
        UnicodeSPrint(ownRequest + length, bytes - length * sizeof(CHAR16), u"&OFFSET=0&WIDTH=%016LX",
                      (UINT64)sizeof(DRIVE_INFO_BLOCK));
        request = ownRequest;
      }
    }
  }

  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, (VOID **)&routing);
  if (EFI_ERROR(status)) {
    FreePool(ownRequest);
    *Progress = (CHAR16 *)Request;
    return EFI_NOT_FOUND;
  }
  // BlockToConfig turns the request's OFFSET/WIDTH pairs into hex values read from DriveInfo,
  // allocating Results; on failure Progress points into the request it was given.
  status = routing->BlockToConfig(routing, request, (const UINT8 *)&context->DriveInfo, sizeof(DRIVE_INFO_BLOCK),
                                  Results, Progress);
  if (ownRequest != nullptr) {
    // Progress points into our own copy, which begins with the caller's
    // request: carry a failure's place over to the caller's text (a place
    // in what we appended is its end; no place in the copy, its start).
    if (Request == nullptr) {
      *Progress = nullptr;
    } else {
      // On success place stays at length, the end of the caller's text. Example with length 100: a
      // failure at copy offset 40 gives Request+40, one at offset 110 in the appended part gives
      // Request+100, and a Progress outside the copy gives Request itself.
      UINTN length = StrLen(Request);
      UINTN place = length;
      if (EFI_ERROR(status)) {
        BOOLEAN inCopy = *Progress >= ownRequest && *Progress <= ownRequest + StrLen(ownRequest);
        place = !inCopy ? 0 : (UINTN)(*Progress - ownRequest) < length ? (UINTN)(*Progress - ownRequest) : length;
      }
      *Progress = (CHAR16 *)Request + place;
    }
    FreePool(ownRequest);
  }
  return status;
}

// The form has nothing to store: a configuration for our store is accepted whole and dropped, with
// Progress at its end; any other store gets EFI_NOT_FOUND with Progress at its start.
EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                              CHAR16 **Progress) {
  if (This == nullptr || Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = (CHAR16 *)Configuration;
  if (!HeaderMatches(Configuration)) return EFI_NOT_FOUND;
  // Read-only form: nothing is stored.
  *Progress = (CHAR16 *)Configuration + StrLen(Configuration);
  return EFI_SUCCESS;
}

// No question of the form triggers work, so every browser action is refused.
EFI_STATUS EFIAPI FormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                               EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

// Fills Context->PciConfig with 32-bit reads and returns how many bytes are valid: the whole
// array, 256 when only the classic space can be read, or 0 when reading fails.
UINTN CopyConfigurationSpace(CONTROLLER_CONTEXT *Context) {
  EFI_PCI_IO_PROTOCOL *pciIo = Context->PciIo;
  EFI_STATUS status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, ARRAY_SIZE(Context->PciConfig), Context->PciConfig);
  if (status == EFI_UNSUPPORTED) {
    // Without extended configuration access only the classic 256 bytes.
    ZeroMem(Context->PciConfig, sizeof(Context->PciConfig));
    // 64 dword reads make the classic 256 bytes.
    status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, 64, Context->PciConfig);
    return EFI_ERROR(status) ? 0 : 256;
  }
  return EFI_ERROR(status) ? 0 : sizeof(Context->PciConfig);
}

// Sets the text for the form's one language; the string protocol's status is not passed on.
VOID SetString(const EFI_HII_STRING_PROTOCOL *Strings, EFI_HII_HANDLE Hii, UINT16 Id, const CHAR16 *Text) {
  Strings->SetString(Strings, Hii, Id, DRIVE_FORM_LANGUAGE, Text, nullptr);
}

VOID SetHexId(const EFI_HII_STRING_PROTOCOL *Strings, EFI_HII_HANDLE Hii, UINT16 Id, UINT16 Value) {
  // "%04Xh" needs five characters and a NUL; eight leave room.
  CHAR16 text[8];
  UnicodeSPrint(text, sizeof(text), u"%04Xh", Value);
  SetString(Strings, Hii, Id, text);
}

// Runs once the package list is registered: the title comes from its own packaged format filled
// with bus, device and function, and the values come from DriveInfo, DisplayTexts and the
// configuration space copy.
VOID SetRunTimeStrings(CONTROLLER_CONTEXT *Context, const EFI_HII_STRING_PROTOCOL *Strings, UINTN Bus, UINTN Device,
                       UINTN Function) {
  EFI_HII_HANDLE hii = Context->HiiHandle;
  CHAR16 title[kTitleChars];
  CHAR16 format[kTitleChars];
  UINTN size = sizeof(format);
  // GetString takes and updates size in bytes; when the format is missing or does not fit, the
  // title keeps its packaged text.
  if (!EFI_ERROR(Strings->GetString(Strings, DRIVE_FORM_LANGUAGE, hii, STR_FORM_TITLE, format, &size, nullptr))) {
    UnicodeSPrint(title, sizeof(title), format, (UINT32)Bus, (UINT32)Device, (UINT32)Function);
    SetString(Strings, hii, STR_FORM_TITLE, title);
  }
  SetString(Strings, hii, STR_SERIAL_VALUE, Context->DriveInfo.SerialNumber);
  SetString(Strings, hii, STR_MODEL_VALUE, Context->DriveInfo.ModelNumber);
  SetString(Strings, hii, STR_LINK_WIDTH_VALUE, Context->DisplayTexts.LinkWidth);
  SetString(Strings, hii, STR_LINK_SPEED_VALUE, Context->DisplayTexts.LinkSpeed);
  const UINT8 *config = (const UINT8 *)Context->PciConfig;
  // Vendor and device IDs sit at offsets 0 and 2 of the configuration header, the subsystem vendor
  // and subsystem IDs at 0x2C and 0x2E, all little-endian.
  SetHexId(Strings, hii, STR_VENDOR_ID_VALUE, ReadLe16(config + 0x00));
  SetHexId(Strings, hii, STR_DEVICE_ID_VALUE, ReadLe16(config + 0x02));
  SetHexId(Strings, hii, STR_SUBSYSTEM_VENDOR_VALUE, ReadLe16(config + 0x2C));
  SetHexId(Strings, hii, STR_SUBSYSTEM_ID_VALUE, ReadLe16(config + 0x2E));
  SetString(Strings, hii, STR_DRIVE_TYPE_VALUE, u"NVMe");
  SetString(Strings, hii, STR_FIRMWARE_VALUE, Context->DriveInfo.FirmwareText);
  CHAR16 count[24];
  // The namespace count is printed as a signed 64-bit decimal.
  UnicodeSPrint(count, sizeof(count), u"%ld", (INT64)NvmeNamespaceCount(Context));
  SetString(Strings, hii, STR_NAMESPACES_VALUE, count);
  SetString(Strings, hii, STR_CAPACITY_VALUE, Context->DisplayTexts.Capacity);
}

}  // namespace

// Sets up the form in order: location and routing id, the configuration space copy, the config
// access protocol on the controller handle, the drive information block, then the package list and
// its strings. A failure returns with what was set up so far recorded in ConfigAccessInstalled and
// HiiHandle for RemoveDriveForm.
EFI_STATUS InstallDriveForm(CONTROLLER_CONTEXT *Context) {
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  EFI_STATUS status = Context->PciIo->GetLocation(Context->PciIo, &segment, &bus, &device, &function);
  if (EFI_ERROR(status)) return status;
  // Packs the location like a PCI routing id: bus 3, device 0, function 1 gives 3 * 256 + 0 * 8 +
  // 1 = 769.
  Context->RoutingId = (UINT16)(bus * 256 + device * 8 + function);
  // BuildDriveInfo below takes this copy and its valid size, so the copy is made first.
  UINTN configSize = CopyConfigurationSpace(Context);

  Context->ConfigAccess.ExtractConfig = ExtractConfig;
  Context->ConfigAccess.RouteConfig = RouteConfig;
  Context->ConfigAccess.Callback = FormCallback;
  EFI_HANDLE handle = Context->ControllerHandle;
  status = gBS->InstallProtocolInterface(&handle, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &Context->ConfigAccess);
  if (EFI_ERROR(status)) return status;
  // Recorded so RemoveDriveForm uninstalls only what was installed.
  Context->ConfigAccessInstalled = TRUE;

  BuildDriveInfo(Context->IdentifyController, (const UINT8 *)Context->PciConfig, configSize, &Context->DriveInfo,
                 &Context->DisplayTexts);

  EFI_HII_DATABASE_PROTOCOL *database = nullptr;
  EFI_HII_STRING_PROTOCOL *strings = nullptr;
  status = gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&database);
  if (!EFI_ERROR(status)) status = gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, (VOID **)&strings);
  if (EFI_ERROR(status)) return status;

  // Called twice: first with no buffer to learn the size, then to fill a buffer of that size.
  UINTN size = BuildDriveFormPackageList(&gDuxFormSetGuid, nullptr, 0);
  UINT8 *list = (UINT8 *)AllocatePool(size);
  if (list == nullptr) return EFI_OUT_OF_RESOURCES;
  BuildDriveFormPackageList(&gDuxFormSetGuid, list, size);
  // The package list is tied to the controller handle that now carries the config access protocol;
  // the buffer is only needed for this call and is freed right after.
  status = database->NewPackageList(database, (const EFI_HII_PACKAGE_LIST_HEADER *)list, Context->ControllerHandle,
                                    &Context->HiiHandle);
  FreePool(list);
  // A failed registration leaves HiiHandle null so RemoveDriveForm skips the package removal.
  if (EFI_ERROR(status) || Context->HiiHandle == nullptr) {
    Context->HiiHandle = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  SetRunTimeStrings(Context, strings, bus, device, function);
  return EFI_SUCCESS;
}

// Undoes InstallDriveForm in reverse, package list first and then the config access protocol; each
// step runs only when its handle or flag shows it was installed and then clears it, so a second
// call does nothing.
VOID RemoveDriveForm(CONTROLLER_CONTEXT *Context) {
  if (Context->HiiHandle != nullptr) {
    EFI_HII_DATABASE_PROTOCOL *database = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&database))) {
      database->RemovePackageList(database, Context->HiiHandle);
    }
    Context->HiiHandle = nullptr;
  }
  if (Context->ConfigAccessInstalled) {
    gBS->UninstallProtocolInterface(Context->ControllerHandle, &gEfiHiiConfigAccessProtocolGuid,
                                    &Context->ConfigAccess);
    Context->ConfigAccessInstalled = FALSE;
  }
}
