// The small UEFI library: formatter, name tables, text fields, device paths.
#include <gtest/gtest.h>

#include <string>

#include "FakeFirmware.h"
#include "UefiLayer/DevicePathLib.h"
#include "UefiLayer/MemoryAllocation.h"
#include "UefiLayer/NameTable.h"
#include "UefiLayer/Print.h"
#include "UefiLayer/Strings.h"

namespace {

// Formats into a 128-byte stack buffer with AsciiVSPrint and returns the result as a std::string,
// so every expected string below must stay under 128 characters.
std::string Ascii(const CHAR8 *format, ...) {
  CHAR8 buffer[128];
  va_list marker;
  va_start(marker, format);
  AsciiVSPrint(buffer, sizeof(buffer), format, marker);
  va_end(marker);
  return buffer;
}

// Each case pins one conversion rule: %x and %X print upper case, a zero-padded width fills with
// leading zeros (326 is 0x146, so %016LX gives twelve zeros then 146), and a plain width
// right-aligns while a '-' flag left-aligns.
TEST(Print, Conversions) {
  EXPECT_EQ(Ascii("%a-%a", "ab", "cd"), "ab-cd");
  EXPECT_EQ(Ascii("%x", 0xabcdu), "ABCD");
  EXPECT_EQ(Ascii("%x", (UINT32)0x1122334455667788ull), "55667788") << "low 32 bits, upper case";
  EXPECT_EQ(Ascii("%x", 0u), "0");
  EXPECT_EQ(Ascii("%02X%02X", 3, 19), "0313");
  EXPECT_EQ(Ascii("%02X-%02X-%X", 0x3A, 0, 1), "3A-00-1");
  EXPECT_EQ(Ascii("%04Xh", 0x1B36), "1B36h");
  EXPECT_EQ(Ascii("%ld", (INT64)256), "256");
  EXPECT_EQ(Ascii("%lld.%02lldGB", (INT64)512, (INT64)11), "512.11GB");
  EXPECT_EQ(Ascii("%lld", (INT64)-42), "-42");
  EXPECT_EQ(Ascii("%016LX", (UINT64)326), "0000000000000146");
  EXPECT_EQ(Ascii("%lu", (UINT64)18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(Ascii("%d|%5d|%-5d|", -7, 42, 42), "-7|   42|42   |");
  EXPECT_EQ(Ascii("100%%"), "100%");
  // A null string argument prints as the text (null).
  EXPECT_EQ(Ascii("%a", (const CHAR8 *)nullptr), "(null)");
}

// sizeof(wide) is 16 bytes, which is 8 CHAR16 characters; one is kept for the terminator, so of
// "ab=cdefghij" only the first 7 characters fit, and the returned count is those 7.
TEST(Print, UnicodeAndTruncation) {
  CHAR16 wide[8];
  UINTN n = UnicodeSPrint(wide, sizeof(wide), u"%s=%a", u"ab", "cdefghij");
  EXPECT_EQ(n, 7u) << "capacity 8 characters, one for the terminator";
  EXPECT_EQ(std::u16string(wide), u"ab=cdef");
  CHAR8 small[4];
  // Four bytes hold three digits and a terminator, so 123456 is cut to 123.
  AsciiSPrint(small, sizeof(small), "%x", 0x123456u);
  EXPECT_EQ(std::string(small), "123");
}

TEST(Strings, TrimmedIdentifyFields) {
  struct Case {
    const char *field;
    size_t length;
    const char *expected;
  };
  // CopyTrimmedField drops trailing spaces but keeps interior ones, gives an empty string for an
  // all-space field, and stops at an embedded NUL, so AB\0D yields AB.
  const Case cases[] = {
      {"ABCD    ", 8, "ABCD"},
      {"        ", 8, ""},
      {"A B C   ", 8, "A B C"},
      {"12345678", 8, "12345678"},
      {"AB\0D    ", 8, "AB"},
  };
  for (const Case &c : cases) {
    CHAR8 out[16];
    CopyTrimmedField(out, (const UINT8 *)c.field, c.length);
    EXPECT_STREQ(out, c.expected);
  }
}

class NameTableTest : public ::testing::Test {
 protected:
  FakeFirmware firmware;
};

TEST_F(NameTableTest, LookupByLanguageFlavour) {
  // One entry lists both an ISO 639-2 code and an RFC 4646 code, separated by ';', so it serves
  // lookups in either mode.
  UNICODE_NAME_ENTRY table[] = {{(CHAR8 *)"eng;en", (CHAR16 *)u"Driver"}, {nullptr, nullptr}};
  struct Case {
    const char *language;
    const char *supported;
    BOOLEAN iso;
    EFI_STATUS expected;
  };
  // With iso TRUE, only the first three letters are compared, so engx matches and en does not.
  // With iso FALSE, the primary subtag is compared without regard to case, so EN-us matches en,
  // while eng and the empty string do not.
  const Case cases[] = {
      {"eng", "eng", TRUE, EFI_SUCCESS},
      {"engx", "eng", TRUE, EFI_SUCCESS},  // ISO codes are the first three letters
      {"fra", "eng", TRUE, EFI_UNSUPPORTED},
      {"en", "eng", TRUE, EFI_UNSUPPORTED},
      {"en", "en", FALSE, EFI_SUCCESS},
      {"en-US", "en", FALSE, EFI_SUCCESS},
      {"EN-us", "en", FALSE, EFI_SUCCESS},
      {"fr-FR", "en", FALSE, EFI_UNSUPPORTED},
      {"eng", "en", FALSE, EFI_UNSUPPORTED},
      {"", "en", FALSE, EFI_UNSUPPORTED},
  };
  for (const Case &c : cases) {
    CHAR16 *name = nullptr;
    EXPECT_EQ(LookupName(c.language, c.supported, table, &name, c.iso), c.expected) << c.language;
    if (c.expected == EFI_SUCCESS) EXPECT_EQ(std::u16string(name), u"Driver");
  }
  CHAR16 *name = nullptr;
  // A null language or a null result pointer is an invalid parameter, but a null table only means
  // no name is found.
  EXPECT_EQ(LookupName(nullptr, "en", table, &name, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupName("en", "en", table, nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupName("en", "en", nullptr, &name, FALSE), EFI_UNSUPPORTED);
}

TEST_F(NameTableTest, AddReplaceAndFree) {
  UNICODE_NAME_ENTRY *table = nullptr;
  ASSERT_EQ(AddName("eng", "eng", &table, u"Model A", TRUE), EFI_SUCCESS);
  ASSERT_EQ(AddName("en", "en;fr", &table, u"Model A", FALSE), EFI_SUCCESS);
  // en-GB matches the existing en entry and overwrites its name instead of adding a second entry.
  ASSERT_EQ(AddName("en-GB", "en;fr", &table, u"Model B", FALSE), EFI_SUCCESS) << "replaces the en entry";
  EXPECT_EQ(AddName("de", "en;fr", &table, u"X", FALSE), EFI_UNSUPPORTED);
  CHAR16 *name = nullptr;
  ASSERT_EQ(LookupName("eng", "eng", table, &name, TRUE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Model A");
  ASSERT_EQ(LookupName("en", "en", table, &name, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Model B");
  // fr is in the supported list, but no fr name was ever added, so the lookup fails.
  EXPECT_EQ(LookupName("fr", "en;fr", table, &name, FALSE), EFI_UNSUPPORTED);
  FreeNameTable(table);
  EXPECT_EQ(firmware.LivePoolAllocations(), 0);
}

TEST_F(NameTableTest, AllocationFailureLeavesTableIntact) {
  UNICODE_NAME_ENTRY *table = nullptr;
  ASSERT_EQ(AddName("eng", "eng", &table, u"A", TRUE), EFI_SUCCESS);
  // fail_allocate_pool_after makes the Nth next pool allocation fail. Failing each of the first
  // three allocations AddName makes must leave the eng entry readable and leak nothing.
  for (int failing = 1; failing <= 3; failing++) {
    firmware.fail_allocate_pool_after = failing;
    EXPECT_EQ(AddName("en", "en", &table, u"B", FALSE), EFI_OUT_OF_RESOURCES) << failing;
    firmware.fail_allocate_pool_after = 0;
  }
  CHAR16 *name = nullptr;
  EXPECT_EQ(LookupName("eng", "eng", table, &name, TRUE), EFI_SUCCESS);
  FreeNameTable(table);
  EXPECT_EQ(firmware.LivePoolAllocations(), 0);
}

TEST(DevicePath, AppendAndMeasure) {
  FakeFirmware firmware;
  // The PCI node is type 1, subtype 1, 6 bytes long, followed by a 4-byte end node, for a total of
  // 10. The NVMe node is 16 bytes, so appending it gives 6 + 16 + 4 = 26 bytes, and with no
  // leading path it gives 16 + 4 = 20.
  const uint8_t pci[] = {1, 1, 6, 0, 0, 0x1C, 0x7F, 0xFF, 4, 0};
  const uint8_t nvme[] = {3, 23, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto *path = (const EFI_DEVICE_PATH_PROTOCOL *)pci;
  EXPECT_EQ(GetDevicePathSize(path), 10u);
  EFI_DEVICE_PATH_PROTOCOL *joined = AppendDevicePathNode(path, (const EFI_DEVICE_PATH_PROTOCOL *)nvme);
  ASSERT_NE(joined, nullptr);
  ASSERT_EQ(GetDevicePathSize(joined), 26u);
  EXPECT_EQ(memcmp(joined, pci, 6), 0);
  EXPECT_EQ(memcmp((uint8_t *)joined + 6, nvme, 16), 0);
  EXPECT_TRUE(IsDevicePathEnd(NextDevicePathNode(NextDevicePathNode(joined))));
  FreePool(joined);

  EFI_DEVICE_PATH_PROTOCOL *alone = AppendDevicePathNode(nullptr, (const EFI_DEVICE_PATH_PROTOCOL *)nvme);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(GetDevicePathSize(alone), 20u);
  FreePool(alone);

  // A node claiming a length below its header would loop forever.
  const uint8_t broken[] = {1, 1, 2, 0, 0x7F, 0xFF, 4, 0};
  // The first node claims 2 bytes, which is less than the 4-byte node header. Size reports 0,
  // append returns nullptr, and nothing is left allocated.
  EXPECT_EQ(GetDevicePathSize((const EFI_DEVICE_PATH_PROTOCOL *)broken), 0u);
  EXPECT_EQ(AppendDevicePathNode(path, (const EFI_DEVICE_PATH_PROTOCOL *)broken), nullptr);
  EXPECT_EQ(firmware.LivePoolAllocations(), 0);
}

}  // namespace
