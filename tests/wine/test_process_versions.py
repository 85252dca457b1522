#!/usr/bin/env python3
"""Process control chooses its method by the Windows version. The shared
prefix reports one version (Windows 7), so the version-dependent tests of the
Windows test program run again from copies that Wine reports, per program
name, as Windows XP, 8.1 and 98."""
import os
import shutil
import subprocess
import unittest

from brelok_wine import scratch_dir, session

# Windows 8.1 reports itself as 6.2 to programs without a compatibility
# manifest, as the real system does.
VERSIONS = {"winxp": "5.1", "win81": "6.2", "win98": "4.10"}


class ProcessControlByVersion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = session()
        cls.dir = scratch_dir("process_versions")
        cls.tests = os.path.join(os.environ["BRELOK_WIN32_BIN"], "stub", "StubTests.exe")

    def run_as(self, version):
        name = f"StubTests_{version}_{os.getpid()}.exe"
        copy = os.path.join(self.dir, name)
        shutil.copyfile(self.tests, copy)
        # Per-program version: other tests on the prefix keep theirs.
        self.wine.wine("reg", "add", rf"HKCU\Software\Wine\AppDefaults\{name}", "/v", "Version", "/d", version, "/f",
                       check=True)
        try:
            env = {**self.wine.env, "BRELOK_HELPER_DIR": self.wine.winpath(os.path.join(self.wine.win32_bin, "tests"))}
            return subprocess.run(["wine", self.wine.winpath(copy), "--gtest_filter=ProcessByVersion.*"],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  errors="replace", timeout=300)
        finally:
            self.wine.wine("reg", "delete", rf"HKCU\Software\Wine\AppDefaults\{name}", "/f")

    def test_each_version_uses_its_method(self):
        for version in VERSIONS:
            with self.subTest(version=version):
                result = self.run_as(version)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                self.assertIn(f"running as Windows {VERSIONS[version]}\n", result.stdout)
                self.assertIn("[  PASSED  ] 3 tests.", result.stdout)


if __name__ == "__main__":
    unittest.main()
