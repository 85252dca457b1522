#!/usr/bin/env python3
"""Layout of the option ROM that uefi/tools/option_rom.py builds, read
back byte by byte at the offsets the firmware reads."""
import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import option_rom  # noqa: E402

DEVICE_TABLE = os.path.join(HERE, "..", "..", "DuxNvmeDxe", "SupportedDevices.inc")


def fake_pe(size=0x300, machine=0x8664, magic=0x20B, subsystem=11, fill=0x5A):
    """Just enough of a PE32+ header for the tool, then filler bytes."""
    image = bytearray([fill]) * size
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x80)
    image[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", image, 0x84, machine)
    struct.pack_into("<H", image, 0x80 + 24, magic)
    struct.pack_into("<H", image, 0x80 + 24 + 0x44, subsystem)
    return bytes(image)


def u16(rom, at):
    return struct.unpack_from("<H", rom, at)[0]


class Layout(unittest.TestCase):
    def test_header_data_structure_and_device_list(self):
        image = fake_pe()
        rom = option_rom.build_rom(image, [(0xD0D0, 0x0101), (0xD0D0, 0x0102), (0xD0D0, 0x0303)])
        self.assertEqual(rom[0:2], b"\x55\xAA")
        self.assertEqual(u16(rom, 0x02) * 512, len(rom), "initialization size")
        self.assertEqual(struct.unpack_from("<I", rom, 0x04)[0], 0x0EF1)
        self.assertEqual(u16(rom, 0x08), 11, "boot-service driver")
        self.assertEqual(u16(rom, 0x0A), 0x8664)
        self.assertEqual(u16(rom, 0x0C), 0, "uncompressed")
        self.assertEqual(rom[0x0E:0x16], bytes(8))
        image_offset, pcir = u16(rom, 0x16), u16(rom, 0x18)
        self.assertEqual(pcir % 4, 0, "PCI data structure 4-byte aligned")
        self.assertEqual(rom[pcir:pcir + 4], b"PCIR")
        self.assertEqual((u16(rom, pcir + 4), u16(rom, pcir + 6)), (0xD0D0, 0x0101))
        self.assertEqual(u16(rom, pcir + 0x0A), 0x1C, "structure length")
        self.assertEqual(rom[pcir + 0x0C], 3, "revision")
        self.assertEqual(rom[pcir + 0x0D:pcir + 0x10], b"\x02\x08\x01", "NVM Express class code")
        self.assertEqual(u16(rom, pcir + 0x10) * 512, len(rom), "image length")
        self.assertEqual(rom[pcir + 0x14], 3, "EFI code")
        self.assertEqual(rom[pcir + 0x15], 0x80, "last image")
        device_list = pcir + u16(rom, pcir + 0x08)
        self.assertEqual([u16(rom, device_list + 2 * i) for i in range(3)], [0x0102, 0x0303, 0])
        self.assertGreaterEqual(image_offset, device_list + 6, "image after the list")
        self.assertEqual(image_offset % 16, 0)
        self.assertEqual(rom[image_offset:image_offset + len(image)], image)
        self.assertEqual(sum(rom) & 0xFF, 0, "checksum")

    def test_single_device_has_no_list(self):
        rom = option_rom.build_rom(fake_pe(), [(0x1B36, 0x0010)])
        pcir = u16(rom, 0x18)
        self.assertEqual((u16(rom, pcir + 4), u16(rom, pcir + 6), u16(rom, pcir + 8)), (0x1B36, 0x0010, 0))

    def test_size_is_whole_units_with_room_for_the_checksum(self):
        offset = option_rom.build_rom(fake_pe(), [(1, 2)])[0x16]
        # Image ends just before, exactly at and just after a unit boundary.
        for size in (1024 - offset - 1, 1024 - offset, 1024 - offset + 1, 0x2001):
            rom = option_rom.build_rom(fake_pe(size), [(1, 2)])
            self.assertEqual(len(rom) % 512, 0, size)
            self.assertGreater(len(rom), offset + size, f"{size}: a byte of padding for the checksum")
            self.assertLessEqual(len(rom), offset + size + 512, f"{size}: no spare unit")
            self.assertEqual(sum(rom) & 0xFF, 0, size)
            self.assertEqual(option_rom.check_rom(rom, fake_pe(size), [(1, 2)]), [])

    def test_refusals(self):
        cases = [
            ("not a PE image", b"\x7fELF" + bytes(300), [(1, 2)], "MZ"),
            ("application", fake_pe(subsystem=10), [(1, 2)], "subsystem 10"),
            ("32-bit image", fake_pe(machine=0x14C, magic=0x10B), [(1, 2)], "x64"),
            ("two vendors", fake_pe(), [(0xD0D0, 1), (0x1B36, 0x10)], "1b36:0010"),
            ("device id 0 in the list", fake_pe(), [(1, 2), (1, 0)], "device id 0"),
            ("larger than a ROM image can say", fake_pe(0xFFFF * 512), [(1, 2)], "too large"),
        ]
        for name, image, devices, message in cases:
            with self.subTest(name), self.assertRaises(option_rom.RomError) as caught:
                option_rom.build_rom(image, devices)
            self.assertIn(message, str(caught.exception), name)

    def test_check_finds_damage(self):
        image = fake_pe()
        rom = option_rom.build_rom(image, [(1, 2)])
        cases = [
            ("flipped image byte", 0x100, "checksum"),
            ("wrong class code", 0x1C + 0x0F, "class_code"),
            ("not the last image", 0x1C + 0x15, "runs past the ROM"),
            ("no signature", 0, "0xAA55"),
        ]
        for name, at, message in cases:
            damaged = bytearray(rom)
            damaged[at] ^= 0x01 if at != 0x1C + 0x15 else 0x80
            problems = option_rom.check_rom(bytes(damaged), image, [(1, 2)])
            self.assertTrue(any(message in p for p in problems), f"{name}: {problems}")


class DeviceTable(unittest.TestCase):
    def test_the_driver_table(self):
        with open(DEVICE_TABLE) as f:
            text = f.read()
        product = option_rom.read_device_table(text, "product")
        self.assertEqual(len(product), 9)
        self.assertEqual({vendor for vendor, _ in product}, {0xD0D0}, "one vendor: one ROM image names them all")
        self.assertEqual(option_rom.read_device_table(text, "test"), [(0x1B36, 0x0010)])

    def test_only_whole_lines_count(self):
        text = "// DUX_DEVICE(0x1111, 0x2222) in a comment\nDUX_DEVICE(0xABCD, 0x0001)\n DUX_TEST_DEVICE(0x1B36,0x0010)\n"
        self.assertEqual(option_rom.read_device_table(text, "product"), [(0xABCD, 1)])
        self.assertEqual(option_rom.read_device_table(text, "test"), [(0x1B36, 0x10)])
        with self.assertRaises(option_rom.RomError):
            option_rom.read_device_table("nothing", "product")


if __name__ == "__main__":
    unittest.main()
