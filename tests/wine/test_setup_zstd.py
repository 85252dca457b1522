#!/usr/bin/env python3
"""zstd setups under Wine: a setup whose file blocks are one zstd run (the
packager's default), and one whose blocks are whole zstd frames (spanned),
install byte for byte with dates, as does the deflate setup of the same
files that readers from before zstd understand; a damaged run block, a
frame that states a false content size and one that asks for more window
than a setup allows each end with one error box, no engine started.
The programs' traces are read through the session's debug viewer
(Setup.run and Setup.robot open wine.viewer(...) around each start)."""
import os
import random
import struct
import subprocess
import time
import unittest

from setup_packages import PACK, Setup, tree_of
from test_setup_hostile import assert_refused, blocks_of

ZSTD_MAGIC = struct.pack("<I", 0xFD2FB528)
RUN_MAGIC, RUN_FIRST = 0x184D2A58, 1


def fill(s: Setup):
    rng = random.Random(23)
    base = int(time.time()) - 86400 * 10
    base -= base % 2  # DOS times have two-second steps
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randrange(2, 9))) for _ in range(400)]
    # Text larger than the decode window, an incompressible file, an empty
    # one and a file split over several blocks (--block-size below).
    s.add_file("docs/manual.txt", b" ".join(rng.choice(words) for _ in range(200_000)), mtime=base)
    s.add_file("bin/random.bin", bytes(rng.getrandbits(8) for _ in range(50_000)), mtime=base + 2)
    s.add_file("empty.dat", b"", mtime=base + 4)
    s.add_file("data/table.csv", b"".join(b"%d;%d;%d\r\n" % (i, i * i, i % 7) for i in range(120_000)), mtime=base + 6)


def kinds(package: str) -> set:
    listing = subprocess.run([PACK, "list", package], check=True, capture_output=True, text=True).stdout
    return {line.split()[2] for line in listing.split("file blocks:\n", 1)[1].splitlines()[1:-1] if "(block" not in line}


def frame_header(window_log: int, stated: int) -> bytes:
    """Frame header with a window descriptor and an 8-byte content size."""
    return ZSTD_MAGIC + bytes([0xC0, (window_log - 10) << 3]) + struct.pack("<Q", stated)


def raw_frame(window_log: int, stated: int, contents: bytes) -> bytes:
    return frame_header(window_log, stated) + struct.pack("<I", len(contents) << 3 | 1)[:3] + contents


def replace_block(marker: bytes, make_frame):
    """The stored block holding marker becomes make_frame(its size)."""
    def patch(data: bytearray):
        for offset, n in blocks_of(bytes(data)):
            if marker in data[offset + 4:offset + 4 + abs(n)]:
                frame = make_frame(abs(n))
                assert len(frame) == abs(n), (len(frame), n)
                struct.pack_into("<i", data, offset, len(frame))
                data[offset + 4:offset + 4 + len(frame)] = frame
                return
        raise AssertionError(marker)
    return patch


def damage_run_block(data: bytearray):
    """A block inside the run (not its first) gets a zstd block header of
    the reserved type."""
    for offset, n in blocks_of(bytes(data)):
        kind = struct.unpack_from("<I", data, offset + 4)[0] if n > 1000 else 0
        if kind & ~3 == RUN_MAGIC and not kind & RUN_FIRST:
            data[offset + 4 + 8] |= 0x06
            return
    raise AssertionError("no zstd run block")


def hostile_frame(window_log: int, extra_stated: int):
    """A frame of size bytes: header (14), block header (3), a file payload."""
    def make(size: int) -> bytes:
        head = b"|hostile.txt|0|\0"
        payload = head + b"h" * (size - 17 - len(head))
        return raw_frame(window_log, len(payload) + extra_stated, payload)
    return make


STORED = b"|zzzzzzzz|"
# (name, build options, patch, message): the frames laid out by hand take
# the place of a stored block (--level 0 stores every block).
CASES = [
    ("damaged run block", [], damage_run_block, "zstd frame does not decode"),
    ("content size lies", ["--level", "0"], replace_block(STORED, hostile_frame(20, 5)), "zstd frame does not decode"),
    ("window too large", ["--level", "0"], replace_block(STORED, hostile_frame(27, 0)),
     "more window memory than a setup allows"),
]


class ZstdSetup(unittest.TestCase):
    def test_zstd_and_deflate_setups_install_the_same_files(self):
        # The run takes every piece (none is over 1 MB); a spanned zstd setup
        # has a whole frame per block, and stores what does not shrink.
        for label, options, want in (("zstd", ["--codec", "zstd"], {"zstd"}),
                                      ("zstd spans", ["--codec", "zstd", "--span-size", "100M"], {"zstd", "stored"}),
                                      ("deflate", ["--codec", "deflate"], {"zlib", "stored"})):
            with self.subTest(label):
                s = Setup("setup_codec_" + label.replace(" ", "_"))
                s.add_engine(copyto=s.win(s.copy))
                fill(s)
                setup = s.build(extra=options + ["--block-size", "256K"])
                self.assertEqual(kinds(setup), want)
                self.assertEqual(s.run(setup), 0)
                self.assertEqual(len(s.records()), 1)
                source, copied = tree_of(s.src), tree_of(s.copy)
                for name, (data, mtime) in source.items():
                    self.assertIn(name, copied)
                    self.assertTrue(copied[name][0] == data, name)
                    self.assertEqual(copied[name][1], mtime, name)
                lines = s.trace_lines()
                self.assertFalse(any(" Extraction stopped: " in l for l in lines), lines)

    def test_hostile_frames_are_refused_with_one_box_and_nothing_started(self):
        for name, options, patch, message in CASES:
            with self.subTest(name):
                s = Setup("setup_zstd_" + name.replace(" ", "_"))
                s.add_engine()
                fill(s)
                s.add_file("zzzzzzzz", os.urandom(40))
                lines = assert_refused(self, s, s.build(extra=options), patch, message)
                self.assertFalse(any("WinExec(Engine.exe)" in l for l in lines))


if __name__ == "__main__":
    unittest.main()
