#!/usr/bin/env python3
"""Move a PE image's headers so that "PE" stands at file offset 256.

A package reader accepts a program image only when its PE signature is at
offset 256 and keeps the package-end marker in bytes 248-255 of the header.
GNU ld writes the PE header at offset 128; there is room to shift it within
SizeOfHeaders. Usage: pe_header_move.py IMAGE
"""
import struct
import sys

TARGET = 0x100
MARKER_START = 248


def move_headers(data: bytearray) -> bytearray:
    if data[:2] != b"MZ":
        raise ValueError("not an MZ image")
    (old,) = struct.unpack_from("<I", data, 0x3C)
    if old == TARGET:
        return data
    if data[old:old + 4] != b"PE\0\0":
        raise ValueError("no PE signature at e_lfanew")
    if old > TARGET:
        raise ValueError(f"PE header at {old:#x} is already past {TARGET:#x}")
    sections, = struct.unpack_from("<H", data, old + 6)
    optional_size, = struct.unpack_from("<H", data, old + 20)
    optional = old + 24
    size_of_headers, = struct.unpack_from("<I", data, optional + 60)
    end = optional + optional_size + 40 * sections
    raw_starts = [struct.unpack_from("<I", data, optional + optional_size + 40 * i + 20)[0]
                  for i in range(sections)]
    first_raw = min((r for r in raw_starts if r), default=size_of_headers)  # .bss has none
    new_end = end - old + TARGET
    if new_end > min(size_of_headers, first_raw):
        raise ValueError("no room to move the headers")
    headers = bytes(data[old:end])
    data[old:new_end] = bytes(new_end - old)
    data[TARGET:new_end] = headers
    data[MARKER_START:TARGET] = bytes(TARGET - MARKER_START)
    struct.pack_into("<I", data, 0x3C, TARGET)
    return data


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    try:
        data = move_headers(data)
    except ValueError as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 1
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
