// The facts the drive information form shows, computed from the identify-
// controller data and the PCI configuration space: the "GqvData" block and
// the display texts. Pure functions, no firmware calls.
#pragma once

#include "../UefiLayer/UefiBase.h"

// Packed for its byte layout, but kept on a 2-byte boundary wherever it is
// placed so that its UTF-16 texts can be written in place.
#pragma pack(push, 1)
struct alignas(2) DRIVE_INFO_BLOCK {
  CHAR16 SerialNumber[21];  // NUL-terminated
  CHAR16 ModelNumber[41];
  UINT16 MaxLinkWidth;      // 0 without a PCI Express capability
  UINT16 LayoutRevision;    // DRIVE_INFO_LAYOUT_REVISION
  UINT16 FieldMask;         // DRIVE_INFO_FIELD_MASK
  CHAR16 SlotText[65];      // "N/A"
  CHAR16 FirmwareText[20];  // revision + ".00.00"
  UINT8 DriveKind;          // DRIVE_INFO_KIND_NVME
  UINT8 Reserved;
  UINT16 DriveCount;        // 1
  CHAR16 CapacityText[11];  // at most 10 characters
};
#pragma pack(pop)
static_assert(sizeof(DRIVE_INFO_BLOCK) == 326, "GqvData is 326 bytes");
static_assert(offsetof(DRIVE_INFO_BLOCK, ModelNumber) == 42, "model at 42");
static_assert(offsetof(DRIVE_INFO_BLOCK, MaxLinkWidth) == 124, "link width at 124");
static_assert(offsetof(DRIVE_INFO_BLOCK, SlotText) == 130, "slot text at 130");
static_assert(offsetof(DRIVE_INFO_BLOCK, FirmwareText) == 260, "firmware at 260");
static_assert(offsetof(DRIVE_INFO_BLOCK, DriveKind) == 300, "kind at 300");
static_assert(offsetof(DRIVE_INFO_BLOCK, DriveCount) == 302, "count at 302");
static_assert(offsetof(DRIVE_INFO_BLOCK, CapacityText) == 304, "capacity at 304");

#define DRIVE_INFO_LAYOUT_REVISION 0x0015
#define DRIVE_INFO_FIELD_MASK 0x000F
#define DRIVE_INFO_KIND_NVME 3
#define DRIVE_INFO_DRIVE_COUNT 1

#define DRIVE_TEXT_CHARS 16u  // display texts: 15 characters and a NUL

struct DRIVE_DISPLAY_TEXTS {
  CHAR16 LinkWidth[DRIVE_TEXT_CHARS];
  CHAR16 LinkSpeed[DRIVE_TEXT_CHARS];
  CHAR16 Capacity[DRIVE_TEXT_CHARS];
};

#define PCI_CAPABILITY_POINTER 0x34
#define PCI_CAPABILITY_ID_PCI_EXPRESS 0x10
#define PCI_EXPRESS_LINK_CAPABILITIES 0x0C
#define PCI_CAPABILITY_WALK_LIMIT 48

// Offset of the PCI Express capability in Config (ConfigSize bytes), or 0
// when there is none. Stops after PCI_CAPABILITY_WALK_LIMIT steps so that
// a looping list cannot hang the firmware, and ignores pointers that leave
// the copied space.
UINT32 FindPciExpressCapability(const UINT8 *Config, UINTN ConfigSize);

// "N/A" for 0, else decimal gigabytes or terabytes with two truncated
// decimals (999,999,999,999 -> "999.99GB"). Capacity is 128-bit.
VOID FormatCapacity(UINT64 CapacityLow, UINT64 CapacityHigh, CHAR16 *Text, UINTN TextBytes);

// Builds the block and the display texts. Identify is the 4096-byte
// identify-controller data; Config the configuration space copy.
VOID BuildDriveInfo(const UINT8 *Identify, const UINT8 *Config, UINTN ConfigSize, DRIVE_INFO_BLOCK *Block,
                    DRIVE_DISPLAY_TEXTS *Texts);
