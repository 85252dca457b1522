#!/usr/bin/env python3
"""Point a 32-bit PE image's load-configuration directory at the structure
the program carries (launcher/win/LoadConfiguration.cpp).

GNU ld before 2.42 leaves the directory empty even when the image defines
_load_config_used. The structure is found by its size field and its marker
(in TimeDateStamp, which the system only reports); exactly one match in a
section's raw data is required. Usage: pe_load_config.py IMAGE
"""
import struct
import sys

SIZE = 0x40  # what the system expects of x86 images
MARKER = 0x4746434C  # "LCFG"
LOAD_CONFIG = 10  # index in the data directory


def patch(data: bytearray) -> bytearray:
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ValueError("not a 32-bit image")
    directory = optional + 96 + 8 * LOAD_CONFIG
    pattern = struct.pack("<II", SIZE, MARKER)
    found = []
    table = optional + optional_size
    for i in range(sections):
        header = table + 40 * i
        virtual_address, raw_size, raw_offset = struct.unpack_from("<III", data, header + 12)
        at = data.find(pattern, raw_offset, raw_offset + raw_size)
        while at != -1:
            if at % 4 == 0:
                found.append(virtual_address + at - raw_offset)
            at = data.find(pattern, at + 1, raw_offset + raw_size)
    if len(found) != 1:
        raise ValueError(f"{len(found)} load configurations found, need exactly one")
    struct.pack_into("<II", data, directory, found[0], SIZE)
    return data


def main() -> int:
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = patch(bytearray(f.read()))
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
