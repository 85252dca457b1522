#!/usr/bin/env python3
"""Macro expansion as a program sees it: the origin folder from its own
/OriginExe= switch (or its own folder), and ".." steps made full against
its current directory."""
import os
import unittest

from brelok_wine import scratch_dir, session


class ProgramMacros(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = session()
        cls.dir = scratch_dir("paths")
        cls.exe = cls.wine.helper("expandmacros")

    def expand(self, text, args="", cwd=None):
        command = f'"{self.wine.winpath(self.exe)}"' + (" " + args if args else "")
        result = self.wine.wine(self.exe, *([args] if args else []), cwd=cwd,
                                extra_env={"EXPAND_TEXT": text})
        self.assertEqual(result.returncode, 0, (command, result.stderr))
        return result.stdout.rstrip("\r\n")

    def test_origin_folder_from_the_switch_or_the_program(self):
        own = self.wine.winpath(os.path.dirname(self.exe))
        self.assertEqual(self.expand("<OriginDir>x.exe|<OriginDrive>"), own + "\\x.exe|W:\\")
        self.assertEqual(self.expand("<OriginDir>x.exe <OriginDisk>", r"/OriginExe=C:\Setup\Disk1\setup.exe"),
                         r"C:\Setup\Disk1\x.exe C:")
        self.assertEqual(self.expand("<SrcDir>", r"/OriginExe=C:\Setup\setup.exe"), own)

    def test_dot_steps_against_the_current_directory(self):
        cwd = os.path.join(self.dir, "work")
        os.makedirs(cwd)
        here = self.wine.winpath(cwd)
        self.assertEqual(self.expand(r"..\up.txt", cwd=cwd), here.rsplit("\\", 1)[0] + r"\up.txt")
        self.assertEqual(self.expand(r"|a.txt|sub\..\b.txt|", cwd=cwd), "|a.txt|" + here + r"\b.txt|")


if __name__ == "__main__":
    unittest.main()
