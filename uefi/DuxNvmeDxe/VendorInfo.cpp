// The controller's vendor information interface: fixed constants for
// outside tools.
#include "DuxNvmeDxe.h"

static EFI_STATUS EFIAPI VendorInfoUnsupported(VENDOR_INFO_PROTOCOL *This) {
  (void)This;
  return EFI_UNSUPPORTED;
}

// Points every Reserved slot at VendorInfoUnsupported, so no slot is left null.
VOID InitVendorInfo(VENDOR_INFO_PROTOCOL *VendorInfo) {
  VendorInfo->GetInfo = VendorInfoGetInfo;
  for (UINTN i = 0; i < ARRAY_SIZE(VendorInfo->Reserved); i++) VendorInfo->Reserved[i] = VendorInfoUnsupported;
}

EFI_STATUS EFIAPI VendorInfoGetInfo(VENDOR_INFO_PROTOCOL *This, UINTN *InfoSize, VOID *Info, UINT32 *Kind,
                                    UINT8 *Flags, UINT64 *InfoLength, UINT32 *Version, CHAR16 **VersionText) {
  if (This == nullptr || InfoSize == nullptr) return EFI_INVALID_PARAMETER;
  // The size is checked before the other pointers, so a caller may pass only InfoSize to learn the
  // size needed.
  if (*InfoSize < VENDOR_INFO_SIZE) {
    *InfoSize = VENDOR_INFO_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Info == nullptr || Kind == nullptr || Flags == nullptr || InfoLength == nullptr || Version == nullptr ||
      VersionText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *InfoSize = VENDOR_INFO_SIZE;
  // The whole info block is zeroed, and nothing else is written into it.
  ZeroMem(Info, VENDOR_INFO_SIZE);
  *Kind = VENDOR_INFO_KIND;
  *Flags = 0;
  *InfoLength = VENDOR_INFO_SIZE;
  *Version = VENDOR_INFO_VERSION;

  const UINTN textBytes = 5 * sizeof(CHAR16);  // "0313" and its terminator
  // The version text is new pool handed to the caller. If allocation fails, the other outputs have
  // already been written.
  CHAR16 *text = (CHAR16 *)AllocatePool(textBytes);
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  // Each byte of the version is printed as two hex digits. The size argument is in bytes, matching
  // textBytes.
  UnicodeSPrint(text, textBytes, u"%02X%02X", VENDOR_INFO_VERSION >> 8, VENDOR_INFO_VERSION & 0xFF);
  *VersionText = text;
  return EFI_SUCCESS;
}
