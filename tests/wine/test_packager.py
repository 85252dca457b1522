#!/usr/bin/env python3
"""The packager built for Windows, under Wine: it verifies and extracts a
spanned package that the Linux build made behind the real Stub.exe, and the
Linux build reads back what the Windows build packs, byte for byte with time
stamps. Hostile packages are refused with nothing written outside the
destination. The Windows build's CNG keys and signatures are the ones openssl
and the Linux build read, and it signs with keys they made."""
import os
import random
import struct
import subprocess
import time
import unittest
import zlib

from brelok_wine import scratch_dir, session

BUILD = os.environ["BRELOK_BUILD"]
WIN32 = os.environ["BRELOK_WIN32_BIN"]
HOST_PACK = os.path.join(BUILD, "tools", "brelok-pack")
WIN_PACK = os.path.join(WIN32, "tools", "brelok-pack.exe")
STUB = os.path.join(WIN32, "stub", "Stub.exe")
STAMP = time.mktime((2022, 3, 4, 5, 6, 8, 0, 0, -1))  # even seconds: DOS time keeps them

SETTINGS = """[package]
token = wine-token
agent-file = X_App.exe
[launch]
file = app\\setup.exe
arguments = /quiet
[language English]
s0 = App Setup
"""


def make_tree(root):
    rng = random.Random(4)
    files = {}
    for i in range(30):
        name = f"app/part{i % 4}/file{i}.dat" if i else "app/setup.exe"
        if i % 3 == 0:
            data = bytes(rng.getrandbits(8) for _ in range(rng.randrange(20000, 90000)))
        elif i % 3 == 1:
            data = (f"text line {i}\r\n" * rng.randrange(100, 5000)).encode()
        else:
            data = b""
        files[name] = data
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (STAMP, STAMP))
    return files


def host(*args):
    return subprocess.run([HOST_PACK, *args], capture_output=True, text=True, errors="replace")


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True)


class Packager(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = session()
        cls.dir = scratch_dir("packager")
        cls.tree = os.path.join(cls.dir, "tree")
        cls.files = make_tree(cls.tree)
        with open(os.path.join(cls.dir, "settings.ini"), "w") as f:
            f.write(SETTINGS)

    def win(self, *args):
        """Runs the Windows packager; paths in args are already Windows paths."""
        result = self.wine.wine(WIN_PACK, *args, timeout=300)
        return result.returncode, result.stdout + result.stderr

    def assert_tree(self, root):
        found = {}
        for base, _, names in os.walk(root):
            for n in names:
                path = os.path.join(base, n)
                found[os.path.relpath(path, root).replace(os.sep, "/")] = path
        self.assertEqual(sorted(found), sorted(self.files))
        for name, path in found.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), self.files[name], name)
            self.assertEqual(int(os.stat(path).st_mtime), int(STAMP), name)

    def test_windows_build_extracts_a_linux_built_spanned_setup(self):
        out = os.path.join(self.dir, "linux", "setup.exe")
        os.makedirs(os.path.dirname(out))
        r = host("build", "--folder", self.tree, "--settings", os.path.join(self.dir, "settings.ini"), "-o", out,
                 "--stub", STUB, "--span-size", str(os.path.getsize(STUB) + 100000), "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        spans = [l for l in r.stdout.splitlines() if l.startswith(os.path.dirname(out))]
        self.assertGreaterEqual(len(spans), 2, r.stdout)
        self.assertTrue(spans[1].endswith("setup.exe.002"), spans)
        for span in spans:
            self.assertLessEqual(os.path.getsize(span), os.path.getsize(STUB) + 100000, span)

        code, text = self.win("verify", self.wine.winpath(out))
        self.assertEqual(code, 0, text)
        self.assertIn("package is sound", text)
        code, text = self.win("list", self.wine.winpath(out))
        self.assertEqual(code, 0, text)
        self.assertIn('-> "wine-token"', text)
        self.assertIn("2022-03-04 05:06:08  app\\setup.exe   [launch: app\\setup.exe*/quiet]", text)
        dest = os.path.join(self.dir, "linux-x")
        code, text = self.win("extract", self.wine.winpath(out), "-d", self.wine.winpath(dest))
        self.assertEqual(code, 0, text)
        self.assertIn("launch entry: app\\setup.exe*/quiet", text)
        self.assert_tree(dest)

    def test_linux_build_reads_what_the_windows_build_packs(self):
        out = os.path.join(self.dir, "windows", "data")
        os.makedirs(os.path.dirname(out))
        code, text = self.win("build", "--folder", self.wine.winpath(self.tree), "--settings",
                              self.wine.winpath(os.path.join(self.dir, "settings.ini")), "-o", self.wine.winpath(out),
                              "--span-size", "150K", "--package-only", "--quiet")
        self.assertEqual(code, 0, text)
        first = out + ".001"
        self.assertTrue(os.path.exists(out + ".002"), os.listdir(os.path.dirname(out)))
        r = host("verify", first)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        dest = os.path.join(self.dir, "windows-x")
        r = host("extract", first, "-d", dest)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_tree(dest)

        # The two builds list the same files with the same sizes and dates.
        linux = os.path.join(self.dir, "same", "data")
        os.makedirs(os.path.dirname(linux))
        self.assertEqual(host("build", "--folder", self.tree, "--settings", os.path.join(self.dir, "settings.ini"),
                              "-o", linux, "--span-size", "150K", "--package-only", "--quiet").returncode, 0)

        def files_of(listing):
            # A file split over span files lists one row per block: add them up.
            sizes = {}
            for row in (l.split() for l in listing.splitlines() if l.startswith("  ") and "\\" in l):
                key = (row[3], row[4], row[5])
                sizes[key] = sizes.get(key, 0) + int(row[0])
            return sorted(sizes.items())

        self.assertEqual(files_of(host("list", linux + ".001").stdout), files_of(host("list", first).stdout))

    def test_hostile_packages_write_nothing_outside(self):
        def block(name, data=b"x"):
            payload = b"|" + name + b"|0|\0" + data
            z = zlib.compress(payload)
            return struct.pack("<i", len(z)) + z

        def package(blocks):
            body = struct.pack("<i", 0) + struct.pack("<i", 6) + b"||||||" + blocks
            trailer = bytearray(74)
            trailer[1] = 2
            struct.pack_into("<IIII", trailer, 4, 0, 1, 0x4A3B2C1D, 1234)
            struct.pack_into("<I", trailer, 70, 74)
            return body + bytes(trailer)

        outside = os.path.join(self.dir, "evil.txt")
        drive_target = self.wine.winpath(outside)
        cases = {
            "parent": block(b"..\\evil.txt"),
            "drive": block(drive_target.encode()),
            "absolute": block(drive_target[2:].encode()),
            "device": block(b"CON"),
            "not zlib": block(b"ok.txt")[:-6] + b"garbage",
            "length past the end": struct.pack("<i", 1 << 24) + b"j" * 100,
        }
        for what, blocks in cases.items():
            with self.subTest(what):
                path = os.path.join(self.dir, "hostile.pkg")
                with open(path, "wb") as f:
                    f.write(package(blocks))
                dest = os.path.join(self.dir, "hostile-x", "inner")
                code, text = self.win("extract", self.wine.winpath(path), "-d", self.wine.winpath(dest))
                self.assertEqual(code, 1, text)
                self.assertIn("brelok-pack:", text)
                self.assertFalse(os.path.exists(outside), what)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "hostile-x", "evil.txt")), what)
                code, text = self.win("verify", self.wine.winpath(path))
                self.assertEqual(code, 1, text)

    def test_windows_build_keys_and_signatures(self):
        keys = os.path.join(self.dir, "keys")
        os.makedirs(keys)
        win_key = os.path.join(keys, "win.key")
        code, text = self.win("keygen", "-o", self.wine.winpath(win_key))
        self.assertEqual(code, 0, text)
        # What openssl accepts and writes again unchanged.
        self.assertEqual(openssl("pkey", "-in", win_key, "-check", "-noout").returncode, 0)
        self.assertEqual(openssl("pkey", "-pubin", "-in", win_key + ".pub", "-noout").returncode, 0)
        with open(win_key, "rb") as f:
            self.assertEqual(openssl("pkey", "-in", win_key).stdout, f.read())
        code, text = self.win("keygen", "-o", self.wine.winpath(win_key))
        self.assertEqual(code, 1, text)
        self.assertIn("keys are never replaced", text)

        linux_key = os.path.join(keys, "linux.key")
        self.assertEqual(host("keygen", "-o", linux_key).returncode, 0)
        openssl_key = os.path.join(keys, "openssl.key")
        self.assertEqual(openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                 "-out", openssl_key).returncode, 0)
        self.assertEqual(openssl("pkey", "-in", openssl_key, "-pubout", "-out", openssl_key + ".pub").returncode, 0)
        small = os.path.join(self.dir, "small")
        os.makedirs(os.path.join(small, "app"))
        with open(os.path.join(small, "app", "setup.exe"), "wb") as f:
            f.write(b"setup" * 1000)
        for key in (win_key, linux_key, openssl_key):
            with self.subTest(os.path.basename(key)):
                package = os.path.join(self.dir, "signed-" + os.path.basename(key) + ".exe")
                code, text = self.win("build", "--folder", self.wine.winpath(small), "--settings",
                                      self.wine.winpath(os.path.join(self.dir, "settings.ini")), "--stub",
                                      self.wine.winpath(STUB), "-o", self.wine.winpath(package), "--quiet",
                                      "--sign-key", self.wine.winpath(key))
                self.assertEqual(code, 0, text)
                r = host("verify", package, "--key", key + ".pub")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("signature: verified", r.stdout)
                r = openssl("dgst", "-sha256", "-verify", key + ".pub", "-signature", package + ".sig", package)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                code, text = self.win("verify", self.wine.winpath(package), "--key", self.wine.winpath(key + ".pub"))
                self.assertEqual(code, 0, text)
                with open(package, "r+b") as f:
                    f.seek(os.path.getsize(package) // 2)
                    byte = f.read(1)
                    f.seek(-1, 1)
                    f.write(bytes([byte[0] ^ 1]))
                code, text = self.win("verify", self.wine.winpath(package), "--key", self.wine.winpath(key + ".pub"))
                self.assertEqual(code, 1, text)
                self.assertIn(".sig is not this key's signature of", text)

        for curve_or_type, reason in (("P-384", "its curve is not P-256"), ("ED25519", "it is not an EC key")):
            with self.subTest(curve_or_type):
                other = os.path.join(keys, curve_or_type + ".key")
                spec = ["-algorithm", "ED25519"] if curve_or_type == "ED25519" else \
                    ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve_or_type]
                self.assertEqual(openssl("genpkey", *spec, "-out", other).returncode, 0)
                code, text = self.win("publish", "--info-file", self.wine.winpath(other + ".info"), "--version-new",
                                      "2", "--sign-key", self.wine.winpath(other))
                self.assertEqual(code, 1, text)
                self.assertIn("is not a PEM private key of curve P-256: " + reason, text)


if __name__ == "__main__":
    unittest.main()
