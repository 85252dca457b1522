#!/usr/bin/env python3
"""Spanned setups under Wine: span files on disk, a missing span file asked
for and answered, Cancel at the prompt, a span file with a bad checksum, and
the Y_ relaunch from the temporary folder.
The programs' traces are read through the session's debug viewer
(Setup.run and Setup.robot open wine.viewer(...) around each start)."""
import os
import re
import shutil
import threading
import unittest

from setup_packages import ROBOT, SETUP_FAILED, STUB, Setup, read_kv, unix_path, wait_until


def spanned(name: str, **engine) -> tuple:
    """Setup.exe (program + first part) and Setup.exe.002, .003 ..."""
    s = Setup(name)
    s.add_engine(copyto=s.win(s.copy), **engine)
    for i in range(3):
        s.add_file(f"data/part{i}.bin", os.urandom(150000))
    # The first span file holds the program and a little of the package.
    span = os.path.getsize(STUB) + 150000
    setup = s.build(extra=["--span-size", str(span), "--level", "1"])
    return s, setup


class SpanSet(unittest.TestCase):
    def test_all_span_files_present_no_prompt(self):
        s, setup = spanned("span_present")
        self.assertTrue(os.path.exists(setup + ".002"))
        self.assertEqual(s.run(setup, timeout=240), 0)
        [rec] = s.records()
        for name in os.listdir(os.path.join(s.src, "data")):
            with open(os.path.join(s.src, "data", name), "rb") as a, open(os.path.join(s.copy, "data", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_missing_span_file_is_asked_for_then_found(self):
        s, setup = spanned("span_prompt")
        later = setup + ".002"
        hidden = later + ".away"
        os.rename(later, hidden)
        out = os.path.join(s.dir, "prompt.txt")

        def put_back():
            if wait_until(lambda: os.path.exists(out), 180):
                os.rename(hidden, later)

        helper = threading.Thread(target=put_back)
        helper.start()
        # Once the prompt is up, the launcher window cancels AutoPlay.
        autoplay_out = os.path.join(s.dir, "autoplay.txt")
        autoplay = threading.Thread(target=lambda: s.wine.run(ROBOT, (
            f'exe=Setup.exe "class={s.win(setup)}" "out={s.win(autoplay_out)}" '
            f'press=waitfile:{s.win(out)},autoplay wait=180000 endwait=1'), timeout=240))
        autoplay.start()
        code = s.robot(setup, "", out, f"waitfile:{s.win(later)},enter")
        helper.join(30)
        autoplay.join(60)
        with open(autoplay_out) as f:
            self.assertIn("autoplay=1", f.read())
        box = read_kv(out)
        self.assertEqual(box["title"], "Attention")
        self.assertEqual(box["text"], "Please insert DISK #2 and press OK to continue")
        self.assertNotEqual(box["bold"], "")
        self.assertEqual(code, 0)
        self.assertEqual(len(s.records()), 1)
        self.assertTrue(os.path.exists(os.path.join(s.copy, "data", "part2.bin")))

    def test_cancel_at_the_prompt_starts_nothing_and_shows_no_error(self):
        s, setup = spanned("span_cancel")
        os.remove(setup + ".002")
        out = os.path.join(s.dir, "prompt.txt")
        code = s.robot(setup, "", out, "click:1")
        results = read_kv(out)
        self.assertEqual(results["found"], "1")
        self.assertEqual(results["exit"], "0")  # ended by itself: no further box waited
        self.assertEqual(code, 0)
        self.assertEqual(s.records(), [])


def relaunch_set(name: str, token: str = "") -> tuple:
    """Setup.exe: the program with a relaunch package and no files;
    Setup.exe.001, .002 ...: the files, in span files small enough to carry
    checksums."""
    s = Setup(name)
    s.add_engine()
    s.add_file("data.bin", os.urandom(60000))
    empty = os.path.join(s.dir, "empty")
    os.makedirs(empty)
    package = {"package": {"token": token}} if token else {}
    setup = s.build(sections={**package, "trailer": {"relaunch": 1}, "launch": {}}, src=empty)
    s.build(stub=False, extra=["--span-size", "40K"], sections=package or None)
    return s, setup


class Relaunch(unittest.TestCase):
    def test_y_copy_runs_from_the_temporary_folder_and_removes_itself(self):
        s, setup = relaunch_set("span_relaunch")
        with s.wine.viewer(s.trace):
            self.assertEqual(s.start(setup, "/mine=1", timeout=240), 0)
            # The first start only relaunched; the Y_ copy runs on: wait for the engine.
            self.assertTrue(wait_until(lambda: any("done" in r for r in s.records()), 180))
            self.assertTrue(wait_until(lambda: any(" ==== STUB END ====> " in l and "Y_Setup" in l
                                                   for l in s.trace_lines()), 120))
        [rec] = s.records()
        command = rec["cmdline"]
        match = re.fullmatch(r'(C:\\.+\\SETUP_[0-9A-F]{16})\\engine\.exe /mine=1 /OriginExe="' + re.escape(s.win(setup)) +
                             r'" /TH_ID=_\d+', command)
        self.assertTrue(match, command)
        self.assertNotIn("SpanCdLvl", command)
        self.assertNotIn("SpanDiskFName1", command)
        # The Y_ copy itself ran with the span switches.
        y_start = [l for l in s.trace_lines() if " ==== STUB START ====> " in l and "\\Y_Setup.exe " in l]
        self.assertEqual(len(y_start), 1, s.trace_lines())
        self.assertTrue(y_start[0].endswith(
            f' /mine=1 /SpanCdLvl=2 /SpanDiskFName1="{s.win(setup)}.001" /OriginExe="{s.win(setup)}"<'), y_start[0])
        self.assertIn(match.group(1) + "\\Y_Setup.exe", y_start[0])
        folder = unix_path(match.group(1))
        self.assertTrue(wait_until(lambda: not os.path.exists(folder), 120), os.listdir(folder) if os.path.exists(folder) else "")

    def test_span_switches_load_no_foreign_package(self):
        # Another package, named by the span switches: its engine must never run.
        evil = Setup("span_foreign_package")
        evil.add_engine()
        foreign = evil.build(out_name="Foreign.exe")
        # Given to a plain start of a setup, the switches are ignored: the
        # setup extracts and runs its own package.
        s = Setup("span_switches_plain")
        s.add_engine()
        setup = s.build()
        self.assertEqual(s.run(setup, f'/SpanCdLvl=2 /SpanDiskFName1="{s.win(foreign)}"'), 0)
        self.assertEqual(evil.records(), [])
        self.assertEqual(len(s.records()), 1)
        self.assertTrue(os.path.exists(setup))  # and the setup did not delete itself
        self.assertTrue(any(" Span switches ignored" in l for l in s.trace_lines()))
        # A Y_ copy in an extraction folder takes only span files of its own
        # package (same token and identity).
        r, relaunch = relaunch_set("span_switches_y", token="mine")
        theirs, foreign_set = relaunch_set("span_foreign_set", token="theirs")
        place = os.path.join(r.dir, "SETUP_0123456789ABCDEF")
        os.makedirs(place)
        y_copy = os.path.join(place, "Y_Setup.exe")
        shutil.copy(relaunch, y_copy)
        out = os.path.join(r.dir, "box.txt")
        code = r.robot(y_copy, f'/SpanCdLvl=2 /SpanDiskFName1="{r.win(foreign_set)}.001"', out, "enter")
        box = read_kv(out)
        self.assertEqual(box["title"], "Error")
        self.assertIn("no part of this setup", box["text"])
        self.assertEqual(code, SETUP_FAILED)
        self.assertEqual(r.records(), [])
        self.assertEqual(theirs.records(), [])
        self.assertTrue(any(" Span file refused: " in l for l in r.trace_lines()))

    def test_bad_checksum_of_a_span_file_shows_the_crc_error(self):
        s, setup = relaunch_set("span_crc")
        with open(setup + ".002", "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 0xFF]))
        out = os.path.join(s.dir, "crc.txt")
        # The Y_ copy shows the box: watch every process of its name.
        helper = os.path.join(s.dir, "robot-out.txt")
        thread = threading.Thread(target=lambda: s.wine.run(
            os.path.join(os.environ["BRELOK_WIN32_BIN"], "tests", "robot.exe"),
            f'exe=Y_Setup.exe "out={s.win(out)}" press=enter wait=180000', timeout=240))
        thread.start()
        self.assertEqual(s.wine.run(setup, "", timeout=120), 0)
        thread.join(260)
        box = read_kv(out)
        self.assertEqual(box["found"], "1")
        self.assertEqual(box["title"], "Error")
        self.assertTrue(box["text"].startswith("Bad CRC!"), box["text"])
        self.assertEqual(s.records(), [])
        del helper


if __name__ == "__main__":
    unittest.main()
