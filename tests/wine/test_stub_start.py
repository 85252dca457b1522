#!/usr/bin/env python3
"""Stub.exe as built: a moved-header 32-bit GUI image that starts under Wine,
writes its start and end trace lines to a real debug viewer and exits 0."""
import os
import shutil
import struct
import subprocess
import time
import unittest

from brelok_wine import scratch_dir, session
from setup_packages import Setup

STUB = os.path.join(os.environ["BRELOK_WIN32_BIN"], "stub", "Stub.exe")


class StubImage(unittest.TestCase):
    def test_is_a_32_bit_gui_program(self):
        description = subprocess.run(["file", STUB], capture_output=True, text=True).stdout
        self.assertIn("PE32 executable (GUI) Intel 80386", description)

    def test_pe_header_at_256_with_marker_bytes_free(self):
        with open(STUB, "rb") as f:
            head = f.read(0x400)
        self.assertEqual(struct.unpack_from("<I", head, 0x3C)[0], 0x100)
        self.assertEqual(head[0x100:0x104], b"PE\0\0")
        self.assertEqual(head[248:256], bytes(8))

    def test_links_no_mingw_runtime_dll(self):
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", STUB], capture_output=True, text=True).stdout
        dlls = {line.split(":")[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
        self.assertFalse({d for d in dlls if "libstdc++" in d or "libgcc" in d or "pthread" in d or "zlib" in d}, dlls)

    def test_imports_only_kernel32_and_the_c_runtime(self):
        # What the system loads with the program, before StartUp restricts the
        # search: these two known libraries. The other system libraries are
        # delay-loaded, and so is what they import.
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", STUB], capture_output=True, text=True).stdout
        dlls = {line.split(":")[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
        self.assertEqual(dlls, {"kernel32.dll", "msvcrt.dll"}, dump[:2000])


class StubRun(unittest.TestCase):
    def setUp(self):
        self.wine = session()
        self.dir = scratch_dir("stub_start")
        self.trace = os.path.join(self.dir, "trace.txt")

    def read(self, suffix=""):
        with open(self.trace + suffix, "rb") as f:
            return f.read()

    def chunks(self):
        with open(self.trace + ".chunks") as f:
            return [bytes.fromhex(line.split(" ")[1]) if " " in line.strip() else b"" for line in f]

    def test_start_and_end_lines_carry_the_raw_command_line(self):
        args = '/a="x y" /b=1'
        with self.wine.viewer(self.trace):
            code = self.wine.run(STUB, args)
        self.assertEqual(code, 0)
        lines = self.read().split(b"\r\n")
        command_line = f'"{self.wine.winpath(STUB)}" {args}'.encode()
        # Other scenarios' programs may trace to the same viewer: ours is the
        # process whose start line carries our command line.
        starts = [l for l in lines if l.endswith(b" ==== STUB START ====> " + command_line + b"<")]
        self.assertEqual(len(starts), 1, lines)
        pid = starts[0].partition(b" ")[0]
        self.assertTrue(pid.isdigit(), starts[0])
        self.assertEqual([l for l in lines if l.startswith(pid + b" ==== STUB END")],
                         [pid + b" ==== STUB END ====> " + command_line + b"<"])
        self.assertIn(pid + b" ==== ThisIs_AutoUpdateProg=FALSE", lines)

    def test_long_line_arrives_in_128_character_chunks(self):
        marker = "q" * 300
        with self.wine.viewer(self.trace):
            self.assertEqual(self.wine.run(STUB, "/long=" + marker), 0)
        chunks = self.chunks()
        first = next(i for i, c in enumerate(chunks) if b" ==== STUB START ====> " in c and c.endswith(b"q" * 20))
        ours = [chunks[first]]
        for chunk in chunks[first + 1:]:
            if not chunk.strip(b"q<\r\n"):
                ours.append(chunk)
                if chunk.endswith(b"\r\n"):
                    break
        line = b"".join(ours)
        self.assertTrue(line.endswith(marker.encode() + b"<\r\n"), line)
        expected = [128] * (len(line) // 128) + ([len(line) % 128] if len(line) % 128 else [])
        self.assertEqual([len(c) for c in ours], expected)

    def test_libraries_planted_next_to_the_program_are_not_loaded(self):
        # The libraries we load, and the ones the system libraries we call
        # import themselves (version, imm32, shlwapi, uxtheme: user32's,
        # shell32's and comctl32's under Wine): those load only once StartUp
        # has restricted the search to System32.
        planted = ["riched32.dll", "wininet.dll", "usp10.dll", "msls31.dll", "psapi.dll",
                   "version.dll", "imm32.dll", "shlwapi.dll", "uxtheme.dll"]
        marker_dll = os.path.join(self.wine.win32_bin, "tests", "markerdll.dll")
        stub = os.path.join(self.dir, "Stub.exe")
        shutil.copy(STUB, stub)
        for name in planted:
            shutil.copy(marker_dll, os.path.join(self.dir, name))
        # The planted library does leave its marker when something loads it.
        probe = os.path.join(self.dir, "probe.dll")
        shutil.copy(marker_dll, probe)
        self.wine.wine("rundll32", self.wine.winpath(probe) + ",Nothing")
        self.assertTrue(os.path.exists(probe + ".loaded"))
        native_first = {"WINEDLLOVERRIDES": ",".join(n[:-4] for n in planted) + "=n,b;mscoree,mshtml="}
        with self.wine.viewer(self.trace):
            code = self.wine.run(stub, "/planted", extra_env=native_first)
        self.assertEqual([n for n in planted if os.path.exists(os.path.join(self.dir, n + ".loaded"))], [])
        self.assertEqual(code, 0)
        self.assertIn(b" ==== STUB END ====> ", self.read())

    def test_imports_of_imported_libraries_are_searched_in_system32_only(self):
        # Windows (10 1607 on) takes DependentLoadFlags from the image's load
        # configuration for the imports of the libraries the program imports,
        # which load before any of its code runs. Wine 8 does not apply it
        # (a planted imm32.dll is loaded either way), so the image is read.
        with open(STUB, "rb") as f:
            data = f.read()
        pe, = struct.unpack_from("<I", data, 0x3C)
        optional = pe + 24
        sections, = struct.unpack_from("<H", data, pe + 6)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        rva, size = struct.unpack_from("<II", data, optional + 96 + 8 * 10)
        self.assertEqual(size, 0x40)  # what the system expects of 32-bit images
        offset = None
        for i in range(sections):
            va, raw_size, raw = struct.unpack_from("<III", data, optional + optional_size + 40 * i + 12)
            if va <= rva < va + raw_size:
                offset = raw + rva - va
        self.assertIsNotNone(offset)
        own_size, = struct.unpack_from("<I", data, offset)
        cookie, = struct.unpack_from("<I", data, offset + 0x3C)
        dependent_flags, = struct.unpack_from("<H", data, offset + 0x36)
        self.assertEqual(own_size, 0x40)
        self.assertEqual(cookie, 0)  # no cookie for the system to set up
        self.assertEqual(dependent_flags, 0x800)  # LOAD_LIBRARY_SEARCH_SYSTEM32

    def test_a_viewer_that_never_answers_delays_a_setup_by_one_bound_at_most(self):
        s = Setup("hung_viewer")
        s.add_engine()
        setup = s.build()

        def timed_run():
            started = time.monotonic()
            self.assertEqual(s.start(setup), 0)
            return time.monotonic() - started

        plain = timed_run()
        ready = os.path.join(s.dir, "hung")
        viewer = subprocess.Popen(["wine", self.wine.helper("hungviewer"), self.wine.winpath(ready), "120000"],
                                  env=self.wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(ready + ".ready") and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(ready + ".ready"))
            hung = timed_run()
        finally:
            viewer.kill()
            viewer.wait()
        self.assertEqual(len(s.records()), 2)
        # One bound of a second, and room for a busy machine.
        self.assertLess(hung, plain + 1 + 5, (plain, hung))

    def test_full_exit_code_reaches_the_harness(self):
        self.assertEqual(self.wine.run(self.wine.helper("exitwith"), "3010"), 3010)


if __name__ == "__main__":
    unittest.main()
