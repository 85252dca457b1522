// The HII package list of the drive information form: two string
// packages ("en-US" and "xx-YY") and the IFR form package. Pure byte
// building; no firmware calls.
#pragma once

#include "../UefiLayer/UefiBase.h"

// String ids of the form.
enum DRIVE_FORM_STRING : UINT16 {
  STR_LANGUAGE_NAME = 1,
  STR_EMPTY = 2,
  STR_CRITICAL_WARNING = 3,
  STR_FORM_TITLE = 4,
  STR_PCI_SECTION = 5,
  STR_SERIAL_VALUE = 6,
  STR_MODEL_VALUE = 7,
  STR_LINK_WIDTH_PROMPT = 9,
  STR_LINK_WIDTH_VALUE = 10,
  STR_LINK_SPEED_PROMPT = 11,
  STR_LINK_SPEED_VALUE = 12,
  STR_VENDOR_ID_PROMPT = 13,
  STR_VENDOR_ID_VALUE = 14,
  STR_DEVICE_ID_PROMPT = 15,
  STR_DEVICE_ID_VALUE = 16,
  STR_SUBSYSTEM_ID_PROMPT = 17,
  STR_SUBSYSTEM_ID_VALUE = 18,
  STR_SUBSYSTEM_VENDOR_PROMPT = 19,
  STR_SUBSYSTEM_VENDOR_VALUE = 20,
  STR_DRIVE_SECTION = 21,
  STR_DRIVE_TYPE_VALUE = 22,
  STR_FIRMWARE_PROMPT = 23,
  STR_FIRMWARE_VALUE = 24,
  STR_NAMESPACES_PROMPT = 25,
  STR_NAMESPACES_VALUE = 26,
  STR_CAPACITY_PROMPT = 27,
  STR_CAPACITY_VALUE = 28,
  STR_SERIAL_PROMPT = 29,
  STR_MODEL_PROMPT = 30,
  STR_LOCATION_PROMPT = 31,
  STR_DRIVE_TYPE_PROMPT = 32,
  STR_LAST = 39,
};

#define DRIVE_FORM_ID 0xD300
#define DRIVE_FORM_LANGUAGE "en-US"

extern const EFI_GUID gEdkIfrExtensionGuid;

// Writes the package list (header with PackageListGuid, the packages and
// the end package) into Buffer when it is large enough; returns the size
// it needs either way.
UINTN BuildDriveFormPackageList(const EFI_GUID *PackageListGuid, UINT8 *Buffer, UINTN BufferSize);
