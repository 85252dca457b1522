#!/usr/bin/env python3
"""The folders an elevated setup trusts: a folder planted under the name the
setup once used (predictable from its file date) changes nothing, the
engine that runs is the package's; the extraction folder is new, private
to administrators while the setup runs and gone afterwards; DeleteTree
never empties what a link points to, as starting folder or below it; and
folders linked under C:\\TEMP stay intact through a setup, with nothing
created there."""
import glob
import os
import re
import shutil
import subprocess
import time
import unittest

from brelok_wine import links_under_c_temp, scratch_dir, session
from setup_packages import Setup

def drive_c() -> str:
    wine = session()
    return os.path.join(wine.env["WINEPREFIX"], "drive_c")


def temp_dir(setup: Setup) -> str:
    """The unix path of the setup's %TEMP% folder, from the engine's record."""
    cmdline = setup.records()[0]["cmdline"]
    folder = re.match(r"(C:\\.+)\\SETUP_[0-9A-F]{16}\\engine\.exe", cmdline).group(1)
    return os.path.join(drive_c(), *folder[3:].split("\\"))


def dos_stamp_low16(path: str) -> int:
    import time
    t = time.localtime(os.stat(path).st_mtime)
    return (t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2) & 0xFFFF


class ExtractionFolder(unittest.TestCase):
    def test_planted_folder_changes_nothing_and_the_folder_is_new_and_removed(self):
        s = Setup("extraction_folder")
        s.add_engine(copyto=s.win(s.copy))
        s.add_file("payload.txt", b"payload\n")
        setup = s.build()
        # First run: learn the temporary folder (the engine's record).
        self.assertEqual(s.run(setup), 0)
        temp = temp_dir(s)
        first = s.records()[0]["cmdline"]
        # Plant, under the old predictable name and under the folder name
        # just used, an engine of another kind and a foreign payload.
        planted = []
        for name in (f"SETUP_{dos_stamp_low16(setup)}", re.search(r"\\(SETUP_[0-9A-F]{16})\\", first).group(1)):
            folder = os.path.join(temp, name)
            os.makedirs(folder, exist_ok=True)
            shutil.copy(s.wine.helper("exitwith"), os.path.join(folder, "engine.exe"))
            with open(os.path.join(folder, "payload.txt"), "wb") as f:
                f.write(b"planted")
            planted.append(folder)
        os.remove(s.record)
        shutil.rmtree(s.copy)
        self.assertEqual(s.run(setup), 0)
        records = s.records()
        self.assertEqual(len(records), 1, records)
        second = records[0]["cmdline"]
        self.assertNotEqual(second, first)
        used = re.search(r"\\(SETUP_[0-9A-F]{16})\\", second).group(1)
        self.assertNotIn(used, [os.path.basename(p) for p in planted])
        # The engine that ran is the package's, with the package's files.
        with open(os.path.join(s.copy, "engine.exe"), "rb") as a, open(os.path.join(s.src, "engine.exe"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        with open(os.path.join(s.copy, "payload.txt"), "rb") as f:
            self.assertEqual(f.read(), b"payload\n")
        # The planted folders are not ours to touch; ours is gone.
        for folder in planted:
            with open(os.path.join(folder, "payload.txt"), "rb") as f:
                self.assertEqual(f.read(), b"planted")
            shutil.rmtree(folder)
        self.assertFalse(os.path.exists(os.path.join(temp, used)))

    def test_a_folder_swapped_in_by_another_process_is_never_used(self):
        # A process of the same user deletes each new extraction and
        # download folder and makes its own under the name; the setup must
        # extract and run only in the folder it made (or refuse).
        s = Setup("extraction_swap")
        s.add_engine(copyto=s.win(s.copy))
        setup = s.build()
        self.assertEqual(s.run(setup), 0)
        temp = temp_dir(s)
        win_temp = s.win(temp) if temp.startswith(s.wine.build) else \
            "C:\\" + os.path.relpath(temp, drive_c()).replace(os.sep, "\\")
        os.remove(s.record)
        shutil.rmtree(s.copy)
        log = os.path.join(s.dir, "swap.txt")
        stop = os.path.join(s.dir, "swap.stop")
        attacker = subprocess.Popen(
            ["wine", s.wine.helper("folderswap"), win_temp, "SETUP_", s.win(log), "150000", s.win(stop)],
            env=s.wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(3)  # the attacker is watching
            code = s.run(setup)
        finally:
            open(stop, "w").close()
            attacker.wait(60)
        with open(log) as f:
            seen = f.read().split("\n")
        self.assertTrue(any(l.startswith(("swapped ", "kept ")) for l in seen), seen)
        records = s.records()
        if records:
            self.assertEqual(code, 0)
            self.assertFalse(os.path.exists(os.path.join(s.copy, "swapped.txt")),
                             "the engine ran in the attacker's folder")
        else:
            self.assertNotEqual(code, 0)
        for line in seen:
            if line.startswith("swapped "):
                shutil.rmtree(os.path.join(temp, line.split()[1].strip()), ignore_errors=True)

    def test_folders_linked_under_c_temp_stay_intact(self):
        s = Setup("extraction_links")
        s.add_engine()
        setup = s.build()
        target = os.path.join(s.dir, "precious")
        os.makedirs(target)
        with open(os.path.join(target, "keep.txt"), "w") as f:
            f.write("keep\n")
        c_temp = os.path.join(drive_c(), "TEMP")
        with links_under_c_temp(s.wine, target) as before:
            self.assertEqual(s.run(setup), 0)
            self.assertEqual(len(s.records()), 1)
            self.assertEqual(sorted(os.listdir(c_temp)), before)
        self.assertEqual(os.listdir(target), ["keep.txt"])


class PrivateFolderRace(unittest.TestCase):
    # One folder made by a setup gives a same-user attacker one chance in a
    # short window; a folder made by name and then opened by name loses to
    # it about once in 150 tries under Wine. Made here a thousand times, each
    # held a moment: made and opened in one call, none is ever the
    # attacker's, and none is refused.
    COUNT = 1000

    def test_a_thousand_private_folders_are_never_the_attackers(self):
        wine = session()
        base = scratch_dir("private_folder_race")
        attack_log = os.path.join(base, "swap.txt")
        held_log = os.path.join(base, "held.txt")
        stop = os.path.join(base, "swap.stop")
        folders = os.path.join(base, "folders")
        os.makedirs(folders)
        attacker = subprocess.Popen(
            ["wine", wine.helper("folderswap"), wine.winpath(folders), "PRIV_", wine.winpath(attack_log), "600000",
             wine.winpath(stop)], env=wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(3)  # the attacker is watching
            code = wine.run(wine.helper("privatefolders"),
                            f'"{wine.winpath(folders)}" PRIV_ {self.COUNT} 20 "{wine.winpath(held_log)}"', timeout=300)
        finally:
            open(stop, "w").close()
            attacker.wait(60)
        self.assertEqual(code, 0)
        with open(held_log) as f:
            lines = f.read().splitlines()
        with open(attack_log) as f:
            attacks = [l.split() for l in f.read().splitlines() if l]
        held = [l for l in lines if l.startswith("held ")]
        self.assertEqual([l for l in held if l.endswith(" swapped")], [], "held the attacker's folder")
        self.assertEqual(len(held), self.COUNT, "refused: %d" % lines.count("refused"))
        # It did attack them: most it found still held (a sharing violation).
        self.assertGreater(sum(1 for a in attacks if a[0] == "kept" and a[2] == "32"), self.COUNT // 2,
                           attacks[:10])
        shutil.rmtree(base, ignore_errors=True)


class DeleteTreeAndLinks(unittest.TestCase):
    def setUp(self):
        self.wine = session()
        self.dir = scratch_dir("deletetree_links")
        self.target = os.path.join(self.dir, "target")
        os.makedirs(os.path.join(self.target, "sub"))
        with open(os.path.join(self.target, "sub", "keep.txt"), "w") as f:
            f.write("keep\n")

    def delete_tree(self, path: str) -> int:
        return self.wine.run(self.wine.helper("deletetree"), f'"{self.wine.winpath(path)}"')

    def test_a_linked_starting_folder_is_refused_and_a_link_below_is_not_entered(self):
        start = os.path.join(self.dir, "start")
        os.symlink(self.target, start)
        tree = os.path.join(self.dir, "tree")
        os.makedirs(tree)
        os.symlink(self.target, os.path.join(tree, "link"))
        with open(os.path.join(tree, "own.txt"), "w") as f:
            f.write("own\n")
        self.assertEqual(self.delete_tree(start), 1)
        self.assertTrue(os.path.islink(start))
        # Windows removes the link itself too; Wine cannot remove a link to a
        # folder, so the tree's end is not asked for here.
        self.delete_tree(tree)
        self.assertFalse(os.path.exists(os.path.join(tree, "own.txt")))
        self.assertEqual(glob.glob(os.path.join(self.target, "**"), recursive=True),
                         [self.target + os.sep, os.path.join(self.target, "sub"),
                          os.path.join(self.target, "sub", "keep.txt")])


if __name__ == "__main__":
    unittest.main()
