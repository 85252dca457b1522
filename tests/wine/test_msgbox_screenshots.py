#!/usr/bin/env python3
"""Screenshots of the message box for a person to look at: a question with a
bold heading and bold words, and a Hebrew one that reads right to left.
The PNGs land in <build>/screenshots/."""
import os
import subprocess
import time
import unittest

from brelok_wine import scratch_dir, session

SHOTS = os.path.join(os.environ["BRELOK_BUILD"], "screenshots")


def read_text(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


class Screenshots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = session()
        cls.dir = scratch_dir("msgbox_shots")
        os.makedirs(SHOTS, exist_ok=True)

    def shoot(self, name, show_args, code, locale=None):
        record = os.path.join(self.dir, name + ".txt")
        go = os.path.join(self.dir, name + ".go")
        png = os.path.join(SHOTS, name + ".png")
        for path in (record, go, png):
            if os.path.exists(path):
                os.remove(path)
        show = f'"{self.wine.winpath(self.wine.helper("msgboxshow"))}" ' + " ".join(show_args)
        env = {**self.wine.env, **({"LC_ALL": locale, "LANG": locale} if locale else {})}
        robot = subprocess.Popen(["wine", self.wine.helper("robot"), f"out={self.wine.winpath(record)}",
                                  f"press=waitfile:{self.wine.winpath(go)},key:y", f"run={show}"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 120
            while not (os.path.exists(record) and "\nbuttons=" in read_text(record)):
                self.assertIsNone(robot.poll(), "the robot ended before the box showed")
                self.assertLess(time.monotonic(), deadline, "no box")
                time.sleep(0.1)
            values = dict(l.split("=", 1) for l in read_text(record).splitlines() if "=" in l)
            x, y, w, h = (int(n) for n in values["window"].split())
            time.sleep(0.5)  # let it paint
            subprocess.run(["import", "-display", self.wine.env["DISPLAY"], "-window", "root", "-crop",
                            f"{w}x{h}+{x}+{y}", "+repage", png], check=True, timeout=60)
        finally:
            open(go, "w").close()
            self.assertEqual(robot.wait(timeout=120) & 0xFF, code)
        self.assertGreater(os.path.getsize(png), 1000)
        return values, png

    def test_bold_question(self):
        values, png = self.shoot("msgbox_bold", [
            "entry=yesno", "mode=0", "caption=Confirm",
            '"text=The update <b>Brelok 2.4.1</b> is ready.<P>Install it <B>now</B>? '
            'The program will be closed first.<P><T>Download size:<T>12.5 MB"'], 1)
        self.assertEqual(values["bold"], "0-7,22-34,57-60")

    def test_right_to_left_hebrew(self):
        text_file = os.path.join(self.dir, "hebrew.txt")
        with open(text_file, "wb") as f:
            f.write("\u05d4\u05e2\u05d3\u05db\u05d5\u05df <b>\u05de\u05d5\u05db\u05df</b> \u05dc\u05d4\u05ea\u05e7\u05e0\u05d4."
                    "<P>\u05dc\u05d4\u05de\u05e9\u05d9\u05da?".encode("cp1255"))
        values, png = self.shoot("msgbox_rtl", [
            "entry=show", "mode=1", "flags=0x24", "charset=177", "font=Tahoma,8,177",
            f"textfile={self.wine.winpath(text_file)}", "caption=\u05d0\u05d9\u05e9\u05d5\u05e8".encode("cp1255").decode("latin-1")],
            6, locale="he_IL.UTF-8")
        self.assertEqual(values["align"], "2")


if __name__ == "__main__":
    unittest.main()
