/*
 * Derives the drive information block and the display texts from a controller's identify data and
 * its PCI configuration space copy. BuildDriveInfo cuts the serial, model and firmware fields out
 * of the identify data, uses FindPciExpressCapability to reach the maximum link width and speed,
 * and formats the 128-bit capacity with FormatCapacity. FormatCapacity divides through
 * DivideInPlace, so no 128-bit arithmetic support is needed.
 */
#include "DriveInfo.h"

#include "../UefiLayer/BaseMemory.h"
#include "../UefiLayer/Print.h"
#include "../UefiLayer/Strings.h"

namespace {

// Byte offsets and lengths of the ASCII serial, model and firmware fields and of the 16-byte
// little-endian capacity in the identify data.
constexpr UINTN kSerialOffset = 4, kSerialLength = 20;
constexpr UINTN kModelOffset = 24, kModelLength = 40;
constexpr UINTN kFirmwareOffset = 64, kFirmwareLength = 8;
constexpr UINTN kCapacityOffset = 280;

// Divides the 128-bit value (High:Low) by Divisor (< 2^32) in place and
// returns the remainder; no compiler runtime needed.
UINT32 DivideInPlace(UINT64 *Low, UINT64 *High, UINT32 Divisor) {
  // Most significant limb first, as in long division by hand.
  UINT32 limbs[4] = {(UINT32)(*High >> 32), (UINT32)*High, (UINT32)(*Low >> 32), (UINT32)*Low};
  UINT64 remainder = 0;
  for (UINT32 &limb : limbs) {
    // remainder is below Divisor < 2^32, so shifting it up 32 bits and adding a limb fits in 64
    // bits. Example: High 0, Low 2,500,000 divided by 1,000,000 leaves quotient 2 and returns
    // 500,000.
    UINT64 current = (remainder << 32) | limb;
    limb = (UINT32)(current / Divisor);
    remainder = current % Divisor;
  }
  *High = ((UINT64)limbs[0] << 32) | limbs[1];
  *Low = ((UINT64)limbs[2] << 32) | limbs[3];
  return (UINT32)remainder;
}

}  // namespace

UINT32 FindPciExpressCapability(const UINT8 *Config, UINTN ConfigSize) {
  if (ConfigSize <= PCI_CAPABILITY_POINTER) return 0;
  // Capability pointers are dword-aligned; the low two bits are masked off.
  UINT32 pointer = Config[PCI_CAPABILITY_POINTER] & ~3u;
  for (UINT32 step = 0; step < PCI_CAPABILITY_WALK_LIMIT && pointer != 0; step++) {
    // Offsets below 0x40 lie in the standard header, and both the id byte and the next pointer
    // must lie inside the copy.
    if (pointer < 0x40 || pointer + 2 > ConfigSize) return 0;
    if (Config[pointer] == PCI_CAPABILITY_ID_PCI_EXPRESS) return pointer;
    pointer = Config[pointer + 1] & ~3u;
  }
  return 0;
}

VOID FormatCapacity(UINT64 CapacityLow, UINT64 CapacityHigh, CHAR16 *Text, UINTN TextBytes) {
  if (CapacityLow == 0 && CapacityHigh == 0) {
    UnicodeSPrint(Text, TextBytes, u"N/A");
    return;
  }
  UINT64 low = CapacityLow, high = CapacityHigh;
  // The remainder is discarded, so digits below a megabyte are truncated.
  DivideInPlace(&low, &high, 1000000);        // decimal megabytes
  // Example: 2,000,398,934,016 bytes gives 2,000,398 MB, then 2000 GB with megaRest 398; that is
  // not below 1000, so the next division gives 2 TB with rest 0, printed "2.00TB".
  UINT32 megaRest = DivideInPlace(&low, &high, 1000);  // now gigabytes
  if (high == 0 && low < 1000) {
    // megaRest / 10 gives the truncated hundredths: 999 becomes 99.
    UnicodeSPrint(Text, TextBytes, u"%lld.%02lldGB", (INT64)low, (INT64)(megaRest / 10));
    return;
  }
  UINT32 gigaRest = DivideInPlace(&low, &high, 1000);  // terabytes
  // Beyond 2^63 TB the text would not fit anyway; show the low part.
  UnicodeSPrint(Text, TextBytes, u"%lld.%02lldTB", (INT64)(low & 0x7FFFFFFFFFFFFFFFull), (INT64)(gigaRest / 10));
}

VOID BuildDriveInfo(const UINT8 *Identify, const UINT8 *Config, UINTN ConfigSize, DRIVE_INFO_BLOCK *Block,
                    DRIVE_DISPLAY_TEXTS *Texts) {
  ZeroMem(Block, sizeof(*Block));
  // Sized for the longest field, the 40-character model, and reused for serial and firmware.
  CHAR8 text[kModelLength + 1];
  CopyTrimmedField(text, Identify + kSerialOffset, kSerialLength);
  AsciiToUnicodeBounded(Block->SerialNumber, ARRAY_SIZE(Block->SerialNumber), text);
  CopyTrimmedField(text, Identify + kModelOffset, kModelLength);
  AsciiToUnicodeBounded(Block->ModelNumber, ARRAY_SIZE(Block->ModelNumber), text);

  UINT32 capability = FindPciExpressCapability(Config, ConfigSize);
  // The 32-bit read of link capabilities must lie wholly inside the copy.
  if (capability != 0 && capability + PCI_EXPRESS_LINK_CAPABILITIES + 4 <= ConfigSize) {
    UINT32 link = ReadLe32(Config + capability + PCI_EXPRESS_LINK_CAPABILITIES);
    // Bits 9:4 hold the maximum link width and bits 3:0 the maximum link speed; 0x43 gives "x4"
    // and "Gen3".
    UINT32 width = (link >> 4) & 0x3F;
    UINT32 speed = link & 0xF;
    UnicodeSPrint(Texts->LinkWidth, sizeof(Texts->LinkWidth), u"x%d", width);
    UnicodeSPrint(Texts->LinkSpeed, sizeof(Texts->LinkSpeed), u"Gen%d", speed);
    Block->MaxLinkWidth = (UINT16)width;
  } else {
    UnicodeSPrint(Texts->LinkWidth, sizeof(Texts->LinkWidth), u"N/A");
    UnicodeSPrint(Texts->LinkSpeed, sizeof(Texts->LinkSpeed), u"N/A");
    Block->MaxLinkWidth = 0;
  }

  Block->LayoutRevision = DRIVE_INFO_LAYOUT_REVISION;
  Block->FieldMask = DRIVE_INFO_FIELD_MASK;
  UnicodeSPrint(Block->SlotText, sizeof(Block->SlotText), u"N/A");
  Block->DriveKind = DRIVE_INFO_KIND_NVME;
  Block->DriveCount = DRIVE_INFO_DRIVE_COUNT;

  CopyTrimmedField(text, Identify + kFirmwareOffset, kFirmwareLength);
  UnicodeSPrint(Block->FirmwareText, sizeof(Block->FirmwareText), u"%a.00.00", text);

  FormatCapacity(ReadLe64(Identify + kCapacityOffset), ReadLe64(Identify + kCapacityOffset + 8), Texts->Capacity,
                 sizeof(Texts->Capacity));
  // The block keeps a bounded copy of at most 10 characters and a NUL.
  StrCopyBounded(Block->CapacityText, ARRAY_SIZE(Block->CapacityText), Texts->Capacity);
}
