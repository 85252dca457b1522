/*
 * Serialises an HII package list into a caller's buffer in one pass. Writer appends little-endian
 * fields and keeps counting even when the buffer is null or full, so a single call can both
 * measure and fill. BuildDriveFormPackageList writes the list header, an English string package, a
 * second string package holding one string and a skip block, the IFR form package and the end
 * package. Each package reserves a 4-byte header first and patches its 24-bit length and type once
 * its content is written.
 */
#include "FormPackages.h"

#include "../UefiLayer/BaseMemory.h"
#include "../UefiLayer/Guids.h"

const EFI_GUID gEdkIfrExtensionGuid = {0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};
extern const EFI_GUID gDuxFormSetGuid;

namespace {

// Package types and string block / IFR opcodes.
constexpr UINT8 kPackageForms = 0x02;
constexpr UINT8 kPackageStrings = 0x04;
constexpr UINT8 kPackageEnd = 0xDF;
constexpr UINT8 kStringBlockEnd = 0x00;
constexpr UINT8 kStringBlockSkip1 = 0x22;
constexpr UINT8 kStringBlockUcs2 = 0x14;
constexpr UINT8 kIfrForm = 0x01;
constexpr UINT8 kIfrSubtitle = 0x02;
constexpr UINT8 kIfrText = 0x03;
constexpr UINT8 kIfrFormSet = 0x0E;
constexpr UINT8 kIfrEnd = 0x29;
constexpr UINT8 kIfrDefaultStore = 0x5C;
constexpr UINT8 kIfrGuid = 0x5F;
constexpr UINT8 kIfrExtendClass = 0x01;
constexpr UINT16 kDiskDeviceClass = 0x01;
constexpr UINT8 kScope = 0x80;

// Entry i is string id i + 1, because ids in a string package count from 1: "English" is
// STR_LANGUAGE_NAME (1) and index 3 is STR_FORM_TITLE (4).
const CHAR16 *const kEnglishStrings[STR_LAST] = {
    u"English", u"", u"Critical warning is indicated.", u"DUVRIN NVMe SSD %02X-%02X-%X",
    u"PCI Generic Information", u"", u"", u"", u"Max Data Width", u"", u"PCIe Maximum Speed", u"",
    u"Vendor ID", u"", u"Device ID", u"", u"Subsystem ID", u"", u"Subsystem Vendor ID", u"",
    u"Drive Information", u"", u"Firmware Version", u"", u"Number of Namespaces", u"", u"Capacity", u"",
    u"Serial Number", u"Model", u"Location", u"Drive Type", u"", u"", u"", u"", u"", u"", u"",
};

// Appends bytes while there is room and counts them either way.
class Writer {
 public:
  Writer(UINT8 *buffer, UINTN capacity) : buffer_(buffer), capacity_(capacity) {}
  UINTN Size() const { return size_; }
  // A run is copied only if all of it fits. size_ grows either way, so once one run is dropped
  // every later one is dropped too, and Size() reports the full size needed.
  void Bytes(const void *data, UINTN length) {
    if (buffer_ != nullptr && size_ + length <= capacity_) CopyMem(buffer_ + size_, data, length);
    size_ += length;
  }
  void U8(UINT8 v) { Bytes(&v, 1); }
  void U16(UINT16 v) {
    UINT8 b[2];
    WriteLe16(b, v);
    Bytes(b, 2);
  }
  void U32(UINT32 v) {
    UINT8 b[4];
    WriteLe32(b, v);
    Bytes(b, 4);
  }
  void Guid(const EFI_GUID &g) { Bytes(&g, sizeof(g)); }
  // The do-while also writes the terminating zero: u"ab" gives 6 bytes, and an empty string gives
  // 2.
  void Text(const CHAR16 *s) {
    do U16(*s); while (*s++ != 0);
  }
  // Patches a 24-bit package length and its type at Offset.
  void PackageHeader(UINTN offset, UINT8 type) {
    UINT32 value = (UINT32)(size_ - offset) | ((UINT32)type << 24);
    if (buffer_ != nullptr && offset + 4 <= capacity_) WriteLe32(buffer_ + offset, value);
  }

 private:
  UINT8 *buffer_;
  UINTN capacity_;
  UINTN size_ = 0;
};

void StringPackage(Writer &w, const CHAR8 *language, const CHAR16 *const *strings, UINTN count, UINT8 skipAfter) {
  UINTN start = w.Size();
  w.U32(0);  // package header, patched below
  UINTN languageBytes = 0;
  while (language[languageBytes] != 0) languageBytes++;
  languageBytes++;
  // The header is the package header, HdrSize, StringInfoOffset, 16 language-window words, the
  // language-name id, and the language with its zero. For "en-US" that is 46 + 6 = 52.
  UINT32 headerSize = 4 + 4 + 4 + 32 + 2 + (UINT32)languageBytes;
  w.U32(headerSize);
  w.U32(headerSize);  // string information follows the header
  for (int i = 0; i < 16; i++) w.U16(0);
  w.U16(STR_LANGUAGE_NAME);
  w.Bytes(language, languageBytes);
  for (UINTN i = 0; i < count; i++) {
    w.U8(kStringBlockUcs2);
    w.Text(strings[i]);
  }
  // A skip block advances the string id without adding a string. "Dummy" takes id 1, and a skip of
  // STR_LAST - 1 = 38 carries the package through id 39.
  if (skipAfter != 0) {
    w.U8(kStringBlockSkip1);
    w.U8(skipAfter);
  }
  w.U8(kStringBlockEnd);
  w.PackageHeader(start, kPackageStrings);
}

// The length includes the 2-byte header. The scope bit marks an opcode whose scope stays open
// until a matching kIfrEnd.
void Op(Writer &w, UINT8 opcode, UINT8 length, bool scope) {
  w.U8(opcode);
  w.U8((UINT8)(length | (scope ? kScope : 0)));
}

void Subtitle(Writer &w, UINT16 prompt) {
  Op(w, kIfrSubtitle, 7, true);
  w.U16(prompt);
  w.U16(STR_EMPTY);
  w.U8(0);
  Op(w, kIfrEnd, 2, false);
}

void Text(Writer &w, UINT16 prompt, UINT16 value) {
  Op(w, kIfrText, 8, false);
  w.U16(prompt);
  w.U16(STR_EMPTY);
  w.U16(value);
}

void FormPackage(Writer &w) {
  UINTN start = w.Size();
  w.U32(0);
  // 39 bytes: header, form-set GUID, title, help, a flags byte holding the class GUID count, and
  // one class GUID.
  Op(w, kIfrFormSet, 2 + 16 + 2 + 2 + 1 + 16, true);
  w.Guid(gDuxFormSetGuid);
  w.U16(STR_FORM_TITLE);
  w.U16(STR_EMPTY);
  w.U8(1);  // one class GUID
  w.Guid(gEfiHiiPlatformSetupFormsetGuid);

  Op(w, kIfrGuid, 2 + 16 + 1 + 2, false);
  w.Guid(gEdkIfrExtensionGuid);
  w.U8(kIfrExtendClass);
  w.U16(kDiskDeviceClass);

  for (UINT16 id = 0; id <= 1; id++) {  // standard and manufacturing defaults
    Op(w, kIfrDefaultStore, 6, false);
    w.U16(0);
    w.U16(id);
  }

  Op(w, kIfrForm, 6, true);
  w.U16(DRIVE_FORM_ID);
  w.U16(STR_FORM_TITLE);
  Subtitle(w, STR_PCI_SECTION);
  Text(w, STR_SERIAL_PROMPT, STR_SERIAL_VALUE);
  Text(w, STR_MODEL_PROMPT, STR_MODEL_VALUE);
  Text(w, STR_LINK_WIDTH_PROMPT, STR_LINK_WIDTH_VALUE);
  Text(w, STR_LINK_SPEED_PROMPT, STR_LINK_SPEED_VALUE);
  Text(w, STR_VENDOR_ID_PROMPT, STR_VENDOR_ID_VALUE);
  Text(w, STR_DEVICE_ID_PROMPT, STR_DEVICE_ID_VALUE);
  Text(w, STR_SUBSYSTEM_VENDOR_PROMPT, STR_SUBSYSTEM_VENDOR_VALUE);
  Text(w, STR_SUBSYSTEM_ID_PROMPT, STR_SUBSYSTEM_ID_VALUE);
  Subtitle(w, STR_EMPTY);
  Subtitle(w, STR_DRIVE_SECTION);
  Text(w, STR_DRIVE_TYPE_PROMPT, STR_DRIVE_TYPE_VALUE);
  Text(w, STR_FIRMWARE_PROMPT, STR_FIRMWARE_VALUE);
  Text(w, STR_NAMESPACES_PROMPT, STR_NAMESPACES_VALUE);
  Text(w, STR_CAPACITY_PROMPT, STR_CAPACITY_VALUE);
  // Closes the form opened above, then the form set; each Subtitle closes its own scope.
  Op(w, kIfrEnd, 2, false);  // form
  Op(w, kIfrEnd, 2, false);  // form set
  w.PackageHeader(start, kPackageForms);
}

}  // namespace

UINTN BuildDriveFormPackageList(const EFI_GUID *PackageListGuid, UINT8 *Buffer, UINTN BufferSize) {
  Writer w(Buffer, BufferSize);
  w.Guid(*PackageListGuid);
  w.U32(0);  // total length, patched below
  StringPackage(w, DRIVE_FORM_LANGUAGE, kEnglishStrings, STR_LAST, 0);
  static const CHAR16 *const kDummy[] = {u"Dummy"};
  StringPackage(w, "xx-YY", kDummy, 1, STR_LAST - 1);
  FormPackage(w);
  w.U32(4 | ((UINT32)kPackageEnd << 24));
  // Offset 16 is the length field right after the 16-byte list GUID. It is written only when the
  // whole list fit; the return value is the needed size either way.
  if (Buffer != nullptr && w.Size() <= BufferSize) WriteLe32(Buffer + 16, (UINT32)w.Size());
  return w.Size();
}
