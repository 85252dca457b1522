// Pure pieces of the drive information form: capacity texts, the block
// layout, the PCI Express capability walk and the package bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DuxNvmeDxe/DriveInfo.h"
#include "DuxNvmeDxe/FormPackages.h"
#include "UefiLayer/BaseMemory.h"

extern const EFI_GUID gDuxFormSetGuid;

namespace {

// Wraps FormatCapacity in a std::u16string. The low and high words together form a 128-bit byte
// count, and the buffer size goes in as bytes (sizeof), not as characters.
std::u16string Capacity(UINT64 low, UINT64 high = 0) {
  CHAR16 text[DRIVE_TEXT_CHARS];
  FormatCapacity(low, high, text, sizeof(text));
  return text;
}

// Capacities below 10^12 bytes show in GB and larger ones in TB, always with two decimals, and
// extra digits are cut, not rounded. So 1999999999999 bytes (1.999999999999 TB) shows as 1.99TB,
// and 999999999999 stays 999.99GB instead of becoming 1.00TB. 999999 bytes is 0.000999999 GB and
// shows as 0.00GB, while exactly 0 shows N/A.
TEST(DriveInfo, CapacityTextsTruncateDigits) {
  EXPECT_EQ(Capacity(0), u"N/A");
  EXPECT_EQ(Capacity(999999999999ull), u"999.99GB");
  EXPECT_EQ(Capacity(1000000000000ull), u"1.00TB");
  EXPECT_EQ(Capacity(1999999999999ull), u"1.99TB");
  EXPECT_EQ(Capacity(512110190592ull), u"512.11GB");
  EXPECT_EQ(Capacity(3840755982336ull), u"3.84TB");
  EXPECT_EQ(Capacity(999999ull), u"0.00GB");
  // A high word of 1 is 2^64 = 18446744073709551616 bytes. Divided by 10^12 that is
  // 18446744.0737... TB, which the cut leaves at 18446744.07.
  EXPECT_EQ(Capacity(0, 1), u"18446744.07TB") << "128-bit capacity: 2^64 bytes";
  EXPECT_EQ(Capacity(~0ull, ~0ull).size(), 15u) << "absurd values are cut to the display buffer";
}

// The identify image is 4096 bytes and the configuration copy 256 bytes, both zero apart from what
// the constructor and Capabilities write. The constructor follows the NVMe Identify Controller
// layout with space-padded ASCII fields: serial number at 4 (20 bytes), model at 24 (40 bytes),
// firmware revision at 64 (8 bytes), and total capacity as a little-endian value at 280.
struct IdentifyFixture {
  std::vector<UINT8> identify = std::vector<UINT8>(4096, 0);
  std::vector<UINT8> config = std::vector<UINT8>(256, 0);
  IdentifyFixture() {
    memcpy(&identify[4], "SER123              ", 20);
    memcpy(&identify[24], "DUVRIN Model X                          ", 40);
    memcpy(&identify[64], "ABCD    ", 8);
    WriteLe64(&identify[280], 512110190592ull);
  }
  // Capabilities chained from 0x40 to the given ids, in order.
  void Capabilities(std::initializer_list<UINT8> ids, UINT32 linkCapabilities = 0) {
    // Offset 0x34 of configuration space holds the pointer to the first capability. Entries are
    // placed 0x20 apart, each with its id at +0 and the next pointer at +1. For {0x01, 0x05, 0x10}
    // the entries sit at 0x40, 0x60 and 0x80, 0x80's next pointer is 0, and the link capabilities
    // go to 0x8C.
    config[0x34] = 0x40;
    UINT8 at = 0x40;
    size_t i = 0;
    for (UINT8 id : ids) {
      config[at] = id;
      // ++i reaches ids.size() only on the last id, which gets next pointer 0 so the chain ends
      // there.
      config[at + 1] = (++i == ids.size()) ? 0 : (UINT8)(at + 0x20);
      // 0x10 is the PCI Express capability id, and its link capabilities register lies 0x0C bytes
      // into the capability.
      if (id == 0x10) WriteLe32(&config[at + 0x0C], linkCapabilities);
      at += 0x20;
    }
  }
};

TEST(DriveInfo, BlockLayoutAndTexts) {
  IdentifyFixture f;
  // In 0x43 the maximum link speed field (bits 0-3) is 3, read as Gen3. The maximum link width
  // field (bits 4-9) is 4, read as x4.
  f.Capabilities({0x01, 0x05, 0x10}, 0x00000043);  // x4, Gen3
  DRIVE_INFO_BLOCK block;
  DRIVE_DISPLAY_TEXTS texts;
  BuildDriveInfo(f.identify.data(), f.config.data(), f.config.size(), &block, &texts);
  // The block is read as raw bytes, so the test pins its byte layout rather than its field names.
  // The serial number is UTF-16 from byte 0 up to 42, the model starts at 42, 16-bit fields follow
  // at 124, 126 and 128, and texts sit at 130, 260 and 304.
  const UINT8 *bytes = (const UINT8 *)&block;
  EXPECT_EQ(std::u16string((const CHAR16 *)bytes), u"SER123");
  EXPECT_EQ(std::u16string((const CHAR16 *)(bytes + 42)), u"DUVRIN Model X");
  EXPECT_EQ(ReadLe16(bytes + 124), 4);
  EXPECT_EQ(ReadLe16(bytes + 126), 0x0015);
  EXPECT_EQ(ReadLe16(bytes + 128), 0x000F);
  EXPECT_EQ(std::u16string((const CHAR16 *)(bytes + 130)), u"N/A");
  // The firmware text is the 8-byte revision with its trailing spaces cut, followed by ".00.00".
  EXPECT_EQ(std::u16string((const CHAR16 *)(bytes + 260)), u"ABCD.00.00");
  EXPECT_EQ(bytes[300], 3);
  EXPECT_EQ(bytes[301], 0);
  EXPECT_EQ(ReadLe16(bytes + 302), 1);
  // The capacity text comes from the 512110190592 written at identify offset 280, cut to 512.11GB.
  EXPECT_EQ(std::u16string((const CHAR16 *)(bytes + 304)), u"512.11GB");
  EXPECT_EQ(std::u16string(texts.LinkWidth), u"x4");
  EXPECT_EQ(std::u16string(texts.LinkSpeed), u"Gen3");
  EXPECT_EQ(std::u16string(texts.Capacity), u"512.11GB");
}

// Fields made only of spaces become empty strings. The firmware text still carries its ".00.00"
// suffix, and a capacity of 0 gives N/A.
TEST(DriveInfo, FieldsOfSpacesOnlyAreEmpty) {
  IdentifyFixture f;
  memset(&f.identify[4], ' ', 20);
  memset(&f.identify[64], ' ', 8);
  WriteLe64(&f.identify[280], 0);
  DRIVE_INFO_BLOCK block;
  DRIVE_DISPLAY_TEXTS texts;
  BuildDriveInfo(f.identify.data(), f.config.data(), f.config.size(), &block, &texts);
  EXPECT_EQ(std::u16string(block.SerialNumber), u"");
  EXPECT_EQ(std::u16string(block.FirmwareText), u".00.00");
  EXPECT_EQ(std::u16string(block.CapacityText), u"N/A");
}

// Each case reshapes a fresh fixture's configuration space. Any chain that does not reach a PCI
// Express capability whose link register lies inside the copy must end in N/A, without looping or
// reading outside the buffer.
TEST(DriveInfo, CapabilityWalk) {
  struct Case {
    const char *name;
    void (*shape)(IdentifyFixture &);
    const char16_t *width;
  };
  const Case cases[] = {
      {"no list", [](IdentifyFixture &) {}, u"N/A"},
      {"no express capability", [](IdentifyFixture &f) { f.Capabilities({0x01, 0x05, 0x11}); }, u"N/A"},
      {"express first", [](IdentifyFixture &f) { f.Capabilities({0x10}, 0x12); }, u"x1"},
      {"loop to itself",
       [](IdentifyFixture &f) {
         f.config[0x34] = 0x40;
         f.config[0x40] = 0x01;
         f.config[0x41] = 0x40;
       },
       u"N/A"},
      {"loop of two",
       [](IdentifyFixture &f) {
         f.config[0x34] = 0x40;
         f.config[0x40] = 0x01;
         f.config[0x41] = 0x50;
         f.config[0x50] = 0x05;
         f.config[0x51] = 0x40;
       },
       u"N/A"},
      {"pointer into the header", [](IdentifyFixture &f) { f.config[0x34] = 0x10; }, u"N/A"},
      {"registers beyond the copy",
       [](IdentifyFixture &f) {
         // A PCI Express capability at 0xF8 puts its link capabilities at 0xF8 + 0x0C = 0x104.
         // That is past the 256 bytes handed to BuildDriveInfo.
         f.config[0x34] = 0xF8;
         f.config[0xF8] = 0x10;
       },
       u"N/A"},
  };
  // A new fixture per case keeps one case's capability chain out of the next.
  for (const Case &c : cases) {
    IdentifyFixture f;
    c.shape(f);
    DRIVE_INFO_BLOCK block;
    DRIVE_DISPLAY_TEXTS texts;
    BuildDriveInfo(f.identify.data(), f.config.data(), f.config.size(), &block, &texts);
    EXPECT_EQ(std::u16string(texts.LinkWidth), c.width) << c.name;
  }
}

// Parses the package list the way the firmware's database does.
struct ParsedPackages {
  std::vector<std::pair<UINT8, std::vector<UINT8>>> packages;  // type, bytes incl. header
};

// First checks that the list length, stored after the 16-byte GUID, equals the buffer size. Each
// package header then holds its length in the low 24 bits and its type in the top byte. A length
// under 4, or one running past the end, stops the walk. The final check fails unless the packages
// end exactly at the buffer's end.
ParsedPackages Parse(const std::vector<UINT8> &list) {
  ParsedPackages parsed;
  EXPECT_EQ(ReadLe32(&list[16]), list.size());
  size_t at = 20;
  while (at + 4 <= list.size()) {
    UINT32 header = ReadLe32(&list[at]);
    UINT32 length = header & 0xFFFFFF;
    EXPECT_GE(length, 4u);
    if (length < 4 || at + length > list.size()) break;
    parsed.packages.emplace_back((UINT8)(header >> 24), std::vector<UINT8>(list.begin() + at, list.begin() + at + length));
    at += length;
  }
  EXPECT_EQ(at, list.size());
  return parsed;
}

// Strings of a string package by id (UCS-2 blocks and skips only).
std::vector<std::u16string> Strings(const std::vector<UINT8> &package, std::string *language) {
  // The string package header is 52 bytes: header size and string info offset both 52, a zeroed
  // 32-byte language window, language name string id 1 at 44, and the ASCII language tag from 46.
  EXPECT_EQ(ReadLe32(&package[4]), 52u);
  EXPECT_EQ(ReadLe32(&package[8]), 52u);
  for (int i = 12; i < 44; i++) EXPECT_EQ(package[i], 0) << "language window";
  EXPECT_EQ(ReadLe16(&package[44]), 1);
  *language = (const char *)&package[46];
  // The vector index is the string id. Block 0x14 is one UCS-2 string, 0x22 is a skip whose count
  // byte adds that many empty ids, and 0x00 is the end block.
  std::vector<std::u16string> strings(1);  // id 0 unused
  size_t at = 52;
  while (at < package.size()) {
    UINT8 type = package[at++];
    if (type == 0x00) break;
    if (type == 0x22) {
      for (int i = 0; i < package[at]; i++) strings.emplace_back();
      at++;
      continue;
    }
    EXPECT_EQ(type, 0x14);
    std::u16string s;
    // Reads 16-bit characters up to the null terminator; the two terminator bytes are stepped over
    // afterwards.
    for (UINT16 c; (c = ReadLe16(&package[at])) != 0; at += 2) s.push_back(c);
    at += 2;
    strings.push_back(s);
  }
  EXPECT_EQ(at, package.size()) << "end block closes the package";
  return strings;
}

TEST(FormPackages, PackageListLayout) {
  // Sizing uses two calls. A null buffer of size 0 returns the size needed, and the second call
  // must fill the buffer and return that same size.
  UINTN size = BuildDriveFormPackageList(&gDuxFormSetGuid, nullptr, 0);
  std::vector<UINT8> list(size);
  ASSERT_EQ(BuildDriveFormPackageList(&gDuxFormSetGuid, list.data(), list.size()), size);
  EXPECT_EQ(memcmp(list.data(), &gDuxFormSetGuid, 16), 0);
  ParsedPackages parsed = Parse(list);
  // The expected order is English strings, dummy-language strings, the form package, and the end
  // package.
  ASSERT_EQ(parsed.packages.size(), 4u);
  EXPECT_EQ(parsed.packages[0].first, 0x04);
  EXPECT_EQ(parsed.packages[1].first, 0x04);
  EXPECT_EQ(parsed.packages[2].first, 0x02);
  EXPECT_EQ(parsed.packages[3].first, 0xDF);

  std::string language;
  std::vector<std::u16string> english = Strings(parsed.packages[0].second, &language);
  EXPECT_EQ(language, "en-US");
  // Every id of the table; the empty ones are set at run time or unused.
  const std::vector<std::u16string> expected = {
      u"",  // id 0 does not exist
      u"English", u"", u"Critical warning is indicated.", u"DUVRIN NVMe SSD %02X-%02X-%X",
      u"PCI Generic Information", u"", u"", u"", u"Max Data Width", u"", u"PCIe Maximum Speed", u"",
      u"Vendor ID", u"", u"Device ID", u"", u"Subsystem ID", u"", u"Subsystem Vendor ID", u"",
      u"Drive Information", u"", u"Firmware Version", u"", u"Number of Namespaces", u"", u"Capacity", u"",
      u"Serial Number", u"Model", u"Location", u"Drive Type", u"", u"", u"", u"", u"", u"", u""};
  // 40 entries are the unused id 0 plus ids 1 to 39.
  ASSERT_EQ(english.size(), 40u) << "ids 1 to 39";
  for (size_t id = 1; id < expected.size(); id++) EXPECT_TRUE(english[id] == expected[id]) << "string " << id;

  std::vector<std::u16string> dummy = Strings(parsed.packages[1].second, &language);
  EXPECT_EQ(language, "xx-YY");
  // In the dummy package, string 1 plus a skip of 38 gives 1 + 1 + 38 = 40 entries, the same id
  // range as the English package.
  ASSERT_EQ(dummy.size(), 40u) << "string 1 and a skip of 38";
  EXPECT_EQ(dummy[1], u"Dummy");
}

TEST(FormPackages, FormOpcodes) {
  UINTN size = BuildDriveFormPackageList(&gDuxFormSetGuid, nullptr, 0);
  std::vector<UINT8> list(size);
  BuildDriveFormPackageList(&gDuxFormSetGuid, list.data(), list.size());
  // The package bytes include their 4-byte header, so the first opcode sits at offset 4.
  std::vector<UINT8> form = Parse(list).packages[2].second;
  // (opcode, length, scope) in order, and the operands that matter.
  std::vector<std::tuple<UINT8, UINT8, bool>> ops;
  std::vector<std::pair<UINT16, UINT16>> texts;
  std::vector<UINT16> subtitles, defaultStores;
  size_t at = 4;
  int depth = 0;
  while (at < form.size()) {
    // Each IFR opcode header has the opcode in byte 0, the length in the low 7 bits of byte 1, and
    // a scope flag in its top bit. A length under 2 would never advance the walk, so the assert
    // ends it.
    UINT8 op = form[at], length = form[at + 1] & 0x7F;
    bool scope = (form[at + 1] & 0x80) != 0;
    ASSERT_GE(length, 2);
    ops.emplace_back(op, length, scope);
    // 0x0E is the form set. Its GUID is at +2, the title id at +18 and the help id at +20. The low
    // two bits of the flags at +22 count the class GUIDs that follow from +23.
    if (op == 0x0E) {
      EXPECT_EQ(memcmp(&form[at + 2], &gDuxFormSetGuid, 16), 0);
      EXPECT_EQ(ReadLe16(&form[at + 18]), 4);
      EXPECT_EQ(ReadLe16(&form[at + 20]), 2);
      EXPECT_EQ(form[at + 22] & 3, 1);
    }
    if (op == 0x5F) EXPECT_EQ(ReadLe16(&form[at + 19]), 1) << "disk device class";
    if (op == 0x01) EXPECT_EQ(ReadLe16(&form[at + 2]), 0xD300);
    if (op == 0x03) {
      // Each text op is recorded as (prompt, second text) pairs. The second id is one whose
      // English string is empty and is filled at run time.
      texts.emplace_back(ReadLe16(&form[at + 2]), ReadLe16(&form[at + 6]));
      EXPECT_EQ(ReadLe16(&form[at + 4]), 2) << "help string";
    }
    if (op == 0x02) {
      subtitles.push_back(ReadLe16(&form[at + 2]));
      EXPECT_EQ(ReadLe16(&form[at + 4]), 2) << "help string";
      EXPECT_EQ(form[at + 6], 0) << "subtitle flags";
    }
    if (op == 0x5C) {
      EXPECT_EQ(ReadLe16(&form[at + 2]), 0) << "default store name";
      defaultStores.push_back(ReadLe16(&form[at + 4]));
    }
    if (op == 0x5F) {
      EXPECT_EQ(memcmp(&form[at + 2], &gEdkIfrExtensionGuid, 16), 0);
      EXPECT_EQ(form[at + 18], 1) << "class extension";
    }
    if (op == 0x01) EXPECT_EQ(ReadLe16(&form[at + 4]), 4) << "form title";
    // Every opcode with the scope bit adds one and every end op 0x29 removes one, so a final depth
    // of 0 means each opened scope was closed.
    if (scope) depth++;
    if (op == 0x29) depth--;
    at += length;
  }
  EXPECT_EQ(at, form.size());
  EXPECT_EQ(depth, 0) << "every scope closed";
  EXPECT_EQ(std::get<0>(ops.front()), 0x0E);
  // 39 bytes are the 23 bytes of fixed form set fields plus one 16-byte class GUID.
  EXPECT_EQ(std::get<1>(ops.front()), 39);
  std::vector<std::pair<UINT16, UINT16>> expected = {{29, 6},  {30, 7},  {9, 10},  {11, 12}, {13, 14}, {15, 16},
                                                     {19, 20}, {17, 18}, {32, 22}, {23, 24}, {25, 26}, {27, 28}};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(subtitles, (std::vector<UINT16>{5, 2, 21}));
  EXPECT_EQ(defaultStores, (std::vector<UINT16>{0, 1}));
  // The whole statement sequence: (opcode, length, opens a scope).
  std::vector<std::tuple<UINT8, UINT8, bool>> sequence = {
      {0x0E, 39, true}, {0x5F, 21, false}, {0x5C, 6, false}, {0x5C, 6, false}, {0x01, 6, true},
      {0x02, 7, true},  {0x29, 2, false}};
  // The sequence holds twelve text ops, matching the twelve expected pairs: eight after the first
  // subtitle and four after the next two. The final two ends close the form and then the form set.
  for (int i = 0; i < 8; i++) sequence.emplace_back(0x03, 8, false);
  for (int i = 0; i < 2; i++) {
    sequence.emplace_back(0x02, 7, true);
    sequence.emplace_back(0x29, 2, false);
  }
  for (int i = 0; i < 4; i++) sequence.emplace_back(0x03, 8, false);
  sequence.emplace_back(0x29, 2, false);
  sequence.emplace_back(0x29, 2, false);
  EXPECT_EQ(ops, sequence);
  // The class GUID of the form set: platform setup.
  const UINT8 kPlatformSetup[16] = {0x71, 0x99, 0x03, 0x93, 0x45, 0x85, 0x04, 0x4B,
                                    0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E};
  // The class GUID begins 23 bytes into the form set, which itself starts after the 4-byte package
  // header.
  EXPECT_EQ(memcmp(&form[4 + 23], kPlatformSetup, 16), 0);
}

}  // namespace
