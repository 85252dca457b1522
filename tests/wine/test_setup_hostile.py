#!/usr/bin/env python3
"""Hostile and damaged packages under Wine: names that leave the extraction
directory, a block running past the package end, a block that does not
inflate. Each ends with one error box, no engine, nothing written outside.
The programs' traces are read through the session's debug viewer
(Setup.run and Setup.robot open wine.viewer(...) around each start)."""
import os
import struct
import unittest

from setup_packages import SETUP_FAILED, Setup, read_kv, session


def blocks_of(data: bytes) -> list:
    """(offset of the length word, signed length) of every block."""
    end = len(data)
    trailer = data[end - 74:]
    position = struct.unpack_from("<I", trailer, 4)[0]
    found = []
    while end - position > 74:
        n = struct.unpack_from("<i", data, position)[0]
        found.append((position, n))
        position += 4 + abs(n)
    return found


def rename_entry(old: bytes, new: bytes):
    def patch(data: bytearray):
        at = data.find(b"|" + old + b"|")
        assert at > 0 and len(old) == len(new)
        data[at + 1:at + 1 + len(old)] = new
    return patch


def block_with(marker: bytes, change):
    def patch(data: bytearray):
        for offset, n in blocks_of(bytes(data)):
            if marker in data[offset + 4:offset + 4 + abs(n)]:
                change(data, offset, n)
                return
        raise AssertionError(marker)
    return patch


def set_length(value):
    return lambda data, offset, n: struct.pack_into("<i", data, offset, value(n))


CASES = [
    ("parent folder", rename_entry(b"aa\\evil.txt", b"..\\evil.txt"), "Unsafe file name"),
    ("drive path", rename_entry(b"zzzzzzzzzzz", b"C:\\evil.txt"), "Unsafe file name"),
    ("device name", rename_entry(b"zzzzzzzzzzz", b"zzzz\\CON.tx"), "Unsafe file name"),
    ("length past the end", block_with(b"|zzzzzzzzzzz|", set_length(lambda n: -(abs(n) + 10_000_000))),
     "block runs past the package end"),
    ("stored bytes read as zlib", block_with(b"|zzzzzzzzzzz|", set_length(lambda n: abs(n))),
     "does not inflate"),
]


def assert_refused(test: unittest.TestCase, s: Setup, setup: str, patch, message: str) -> list:
    """Patches the built setup and runs it: one error box with message, then
    the program ends by itself, saying it failed, with no engine started.
    Returns the trace lines for further checks."""
    with open(setup, "rb") as f:
        data = bytearray(f.read())
    patch(data)
    with open(setup, "wb") as f:
        f.write(data)
    out = os.path.join(s.dir, "box.txt")
    code = s.robot(setup, "", out, "enter")
    box = read_kv(out)
    test.assertEqual(box["found"], "1")
    test.assertEqual(box["title"], "Error")
    test.assertIn(message, box["text"])
    test.assertEqual(box["exit"], str(SETUP_FAILED))
    test.assertEqual(code, SETUP_FAILED)
    test.assertEqual(s.records(), [])
    lines = s.trace_lines()
    test.assertTrue(any(" Extraction stopped: " in l for l in lines), lines)
    return lines


class Hostile(unittest.TestCase):
    def test_refused_with_one_box_nothing_started_nothing_outside(self):
        for name, patch, message in CASES:
            with self.subTest(name):
                s = Setup("hostile_" + name.replace(" ", "_"))
                s.add_engine()
                s.add_file("aa/evil.txt", b"evil")
                s.add_file("zzzzzzzzzzz", b"payload")
                lines = assert_refused(self, s, s.build(extra=["--level", "0"]), patch, message)
                self.assertFalse(any("WinExec(Engine.exe)" in l for l in lines))
                for target in (os.path.join(_user_dir(), "Temp", "evil.txt"),
                               os.path.join(session().env["WINEPREFIX"], "drive_c", "evil.txt")):
                    self.assertFalse(os.path.exists(target), target)


def _user_dir() -> str:
    users = os.path.join(session().env["WINEPREFIX"], "drive_c", "users")
    return next(os.path.join(users, u) for u in os.listdir(users) if os.path.isdir(os.path.join(users, u, "Temp")))


if __name__ == "__main__":
    unittest.main()
