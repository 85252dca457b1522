#!/usr/bin/env python3
"""Wraps the driver's PE image into a PCI expansion ROM image that the
firmware dispatches from the controller's option ROM.

  build --efi FILE --devices TABLE --set product|test --out ROM
  check ROM --efi FILE --devices TABLE --set product|test

Layout (one image, uncompressed, last image of the ROM):
  0x00  ROM header: 0xAA55, initialization size (512-byte units), EFI
        signature 0x0EF1, subsystem and machine type of the PE image,
        compression type 0, offset of the PE image, offset of the PCI data
        structure
  0x1C  PCI data structure "PCIR", revision 3: vendor and first device,
        class code 01-08-02, image length, code type EFI, last-image flag,
        and a pointer to the device list of the other devices
  0x38  device list: device ids of the same vendor, ended by 0
  ...   the PE image, 16-byte aligned; zero padding to a multiple of 512
        bytes whose last byte makes all bytes sum to 0 modulo 256

The (vendor, device) pairs come from the driver's SupportedDevices.inc:
DUX_DEVICE lines for the product ROM, DUX_TEST_DEVICE lines for the test
ROM.
"""
import argparse
import re
import struct
import sys

ROM_SIGNATURE = 0xAA55
EFI_SIGNATURE = 0x0EF1
PCIR_SIGNATURE = b"PCIR"
PCIR_REVISION = 3
CODE_TYPE_EFI = 3
LAST_IMAGE = 0x80
CLASS_CODE = bytes([0x02, 0x08, 0x01])  # programming interface, subclass, base class: NVM Express
COMPRESSION_NONE = 0
ROM_UNIT = 512
ROM_HEADER_SIZE = 0x1C  # 0x1A bytes, padded so that the PCI data structure is 4-byte aligned
PCIR_SIZE = 0x1C
IMAGE_ALIGNMENT = 16
MACHINE_X64 = 0x8664
PE32_PLUS = 0x20B
DRIVER_SUBSYSTEMS = (11, 12)  # boot-service and runtime drivers; applications do not belong in a ROM

ROM_HEADER = struct.Struct("<HHIHHH8sHH")  # 0x1A bytes
PCIR = struct.Struct("<4sHHHHB3sHHBBHHH")  # 0x1C bytes


class RomError(Exception):
    pass


def read_device_table(text, which):
    """(vendor, device) pairs of the DUX_DEVICE ("product") or
    DUX_TEST_DEVICE ("test") lines, in order."""
    macro = {"product": "DUX_DEVICE", "test": "DUX_TEST_DEVICE"}[which]
    pattern = re.compile(r"^\s*" + macro + r"\(\s*(0x[0-9A-Fa-f]{1,4})\s*,\s*(0x[0-9A-Fa-f]{1,4})\s*\)\s*$")
    devices = [(int(m.group(1), 16), int(m.group(2), 16)) for m in map(pattern.match, text.splitlines()) if m]
    if not devices:
        raise RomError(f"no {macro} lines in the device table")
    return devices


def pe_machine_and_subsystem(image):
    """Machine type and subsystem of a PE32+ image; RomError when the bytes
    are not an x64 EFI driver."""
    if len(image) < 0x40 or image[:2] != b"MZ":
        raise RomError("not a PE image (no MZ header)")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if pe + 24 + 0x46 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        raise RomError("not a PE image (no PE signature)")
    machine = struct.unpack_from("<H", image, pe + 4)[0]
    magic, = struct.unpack_from("<H", image, pe + 24)
    subsystem, = struct.unpack_from("<H", image, pe + 24 + 0x44)
    if machine != MACHINE_X64 or magic != PE32_PLUS:
        raise RomError(f"not an x64 PE32+ image (machine 0x{machine:04X}, magic 0x{magic:03X})")
    if subsystem not in DRIVER_SUBSYSTEMS:
        raise RomError(f"subsystem {subsystem} is not an EFI driver")
    return machine, subsystem


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def build_rom(image, devices, code_revision=0):
    """The ROM image for the PE image, naming devices[0] and listing the
    other devices (all of the same vendor)."""
    machine, subsystem = pe_machine_and_subsystem(image)
    vendor, first = devices[0]
    others = [device for v, device in devices[1:]]
    foreign = [f"{v:04x}:{d:04x}" for v, d in devices if v != vendor]
    if foreign:
        raise RomError(f"one ROM image names one vendor (0x{vendor:04x}), not " + ", ".join(foreign))
    if 0 in others:
        raise RomError("device id 0 would end the device list")

    device_list = b"".join(struct.pack("<H", d) for d in others + [0]) if others else b""
    list_offset = ROM_HEADER_SIZE + PCIR_SIZE
    image_offset = align(list_offset + len(device_list), IMAGE_ALIGNMENT)
    # At least one byte of padding carries the checksum.
    total = align(image_offset + len(image) + 1, ROM_UNIT)
    units = total // ROM_UNIT
    if units > 0xFFFF:
        raise RomError(f"image too large for a ROM ({total} bytes)")

    rom = bytearray(total)
    ROM_HEADER.pack_into(rom, 0, ROM_SIGNATURE, units, EFI_SIGNATURE, subsystem, machine, COMPRESSION_NONE,
                         bytes(8), image_offset, ROM_HEADER_SIZE)
    PCIR.pack_into(rom, ROM_HEADER_SIZE, PCIR_SIGNATURE, vendor, first, PCIR_SIZE if others else 0, PCIR_SIZE,
                   PCIR_REVISION, CLASS_CODE, units, code_revision, CODE_TYPE_EFI, LAST_IMAGE, 0, 0, 0)
    rom[list_offset:list_offset + len(device_list)] = device_list
    rom[image_offset:image_offset + len(image)] = image
    rom[-1] = (-sum(rom[:-1])) & 0xFF
    return bytes(rom)


def parse_rom(rom):
    """The fields of each image of the ROM, walked as the firmware walks
    them (next image at the end of this one, until the last-image flag)."""
    images = []
    start = 0
    while True:
        if start + ROM_HEADER_SIZE > len(rom):
            raise RomError(f"image at 0x{start:x} runs past the ROM")
        (signature, init_units, efi_signature, subsystem, machine, compression, _reserved, image_offset,
         pcir_offset) = ROM_HEADER.unpack_from(rom, start)
        if signature != ROM_SIGNATURE:
            raise RomError(f"no 0xAA55 at 0x{start:x}")
        if pcir_offset % 4 or start + pcir_offset + PCIR_SIZE > len(rom):
            raise RomError("PCI data structure misplaced")
        (pcir, vendor, device, list_pointer, length, revision, class_code, units, code_revision, code_type, indicator,
         _max_runtime, _config, _dmtf) = PCIR.unpack_from(rom, start + pcir_offset)
        if pcir != PCIR_SIGNATURE:
            raise RomError("no PCIR signature")
        devices = [device]
        if list_pointer:
            at = start + pcir_offset + list_pointer
            while True:
                entry, = struct.unpack_from("<H", rom, at)
                if entry == 0:
                    break
                devices.append(entry)
                at += 2
        end = start + units * ROM_UNIT
        if end > len(rom):
            raise RomError("image length runs past the ROM")
        images.append({
            "offset": start, "init_size": init_units * ROM_UNIT, "efi_signature": efi_signature,
            "subsystem": subsystem, "machine": machine, "compression": compression, "image_offset": image_offset,
            "pcir_offset": pcir_offset, "vendor": vendor, "devices": devices, "pcir_length": length,
            "revision": revision, "class_code": class_code, "length": units * ROM_UNIT,
            "code_revision": code_revision, "code_type": code_type, "last": bool(indicator & LAST_IMAGE),
            "checksum": sum(rom[start:end]) & 0xFF, "efi": rom[start + image_offset:end],
        })
        if indicator & LAST_IMAGE:
            return images
        start = end


def check_rom(rom, image, devices):
    """Problems of a built ROM against the PE image and the device table."""
    try:
        images = parse_rom(rom)
    except RomError as e:
        return [str(e)]
    problems = []
    if len(images) != 1:
        problems.append(f"{len(images)} images, want 1")
    found = images[0]
    machine, subsystem = pe_machine_and_subsystem(image)
    want = {"efi_signature": EFI_SIGNATURE, "subsystem": subsystem, "machine": machine,
            "compression": COMPRESSION_NONE, "vendor": devices[0][0], "devices": [d for _, d in devices],
            "revision": PCIR_REVISION, "pcir_length": PCIR_SIZE, "class_code": CLASS_CODE,
            "code_type": CODE_TYPE_EFI, "last": True, "checksum": 0, "init_size": len(rom), "length": len(rom)}
    for key, value in want.items():
        if found[key] != value:
            problems.append(f"{key}: {found[key]!r}, want {value!r}")
    if found["efi"][:len(image)] != image or any(found["efi"][len(image):-1]):
        problems.append("the embedded image differs from the driver image")
    return problems


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("build", "check"):
        p = sub.add_parser(name)
        p.add_argument("--efi", required=True)
        p.add_argument("--devices", required=True, help="SupportedDevices.inc")
        p.add_argument("--set", required=True, choices=("product", "test"))
        if name == "build":
            p.add_argument("--out", required=True)
        else:
            p.add_argument("rom")
    args = parser.parse_args()
    try:
        with open(args.efi, "rb") as f:
            image = f.read()
        with open(args.devices) as f:
            devices = read_device_table(f.read(), args.set)
        if args.command == "build":
            rom = build_rom(image, devices)
            with open(args.out, "wb") as f:
                f.write(rom)
            return 0
        with open(args.rom, "rb") as f:
            problems = check_rom(f.read(), image, devices)
    except (OSError, RomError) as e:
        print(f"option_rom: {e}", file=sys.stderr)
        return 1
    print(f"{args.rom}: {'ok' if not problems else '; '.join(problems)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
