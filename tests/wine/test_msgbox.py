#!/usr/bin/env python3
"""The message box on a real window system: the robot reads what the box
shows (text, bold runs, geometry, buttons) and presses its buttons the way a
user does; the program that showed the box exits with the result."""
import os
import subprocess
import unittest

from brelok_wine import scratch_dir, session

DIR = None
WINE = None


def setUpModule():
    global DIR, WINE
    WINE = session()
    DIR = scratch_dir("msgbox")
    # The first window of a session starts Wine's desktop process, which
    # keeps the standard handles of whoever started it: not ours.
    subprocess.run(["wine", WINE.helper("msgboxshow"), "entry=show", "timeout=200", "text=warm-up"], env=WINE.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)


def quote(arg):
    return '"' + arg.replace('"', '""') + '"' if (" " in arg or '"' in arg) else arg


def run_robot(args, env):
    """The robot's full exit code (that of the program it ran)."""
    command = f'"{WINE.winpath(WINE.helper("robot"))}" {args}'
    result = WINE.wine(WINE.helper("winexec"), "180000", timeout=210, extra_env={"WINEXEC_COMMAND": command, **env})
    for line in result.stdout.splitlines():
        if line.startswith("EXITCODE "):
            return int(line.split()[1])
    raise RuntimeError(f"robot did not run: {result.stderr.strip()}")


class Box:
    """One box shown by msgboxshow and handled by the robot."""

    count = 0

    def __init__(self, press="none", input_="post", font=None, env=None, **show):
        Box.count += 1
        self.name = f"box{Box.count}"
        self.record = os.path.join(DIR, self.name + ".txt")
        self.log = os.path.join(DIR, self.name + ".log")
        if "textfile" in show:
            path = os.path.join(DIR, self.name + ".in")
            with open(path, "wb") as f:
                f.write(show.pop("textfile"))
            show["textfile"] = WINE.winpath(path)
        show.setdefault("log", WINE.winpath(self.log))
        if font:
            show["font"] = font
        show_line = " ".join(quote(f"{k}={v}") for k, v in show.items())
        command = f'"{WINE.winpath(WINE.helper("msgboxshow"))}" {show_line}'
        robot_args = [f"out={WINE.winpath(self.record)}", f"press={press}", f"input={input_}", f"run={command}"]
        if font:
            robot_args.append(f"font={font}")
        self.code = run_robot(" ".join(quote(a) for a in robot_args), env or {})
        self.values = {}
        with open(self.record, "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                key, _, value = line.partition("=")
                self.values.setdefault(key, value)

    def __getitem__(self, key):
        return self.values[key]

    def numbers(self, key):
        return [int(n) for n in self.values[key].split()]

    def text(self):
        return self["text"].replace("\\r", "\r").replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\")

    def buttons(self):
        return [self[f"button{i}"].split("|") for i in range(int(self["buttons"]))]

    def captions(self):
        return [b[0] for b in self.buttons()]

    def log_lines(self):
        with open(self.log) as f:
            return f.read().split()


def expected_text_size(extents, line_height):
    width = max(cx + 10 for cx in extents)
    height = sum((cx // 600 + 1) * line_height for cx in extents)
    return min(width, 600), height


class ButtonsAndResults(unittest.TestCase):
    def test_every_set_every_way_of_choosing(self):
        cases = [
            # flags, press, captions, result
            (0x00, "enter", ["&OK"], 1),
            (0x01, "click:1", ["&OK", "&Cancel"], 2),
            (0x01, "key:o", ["&OK", "&Cancel"], 1),
            (0x02, "alt:r", ["&Abort", "&Retry", "&Ignore"], 4),
            (0x02, "click:2", ["&Abort", "&Retry", "&Ignore"], 5),
            (0x02, "key:a", ["&Abort", "&Retry", "&Ignore"], 3),
            (0x03, "key:c", ["&Yes", "&No", "&Cancel"], 2),
            (0x03, "left,enter", ["&Yes", "&No", "&Cancel"], 2),  # from Yes back round to Cancel
            (0x03, "tab,tab,enter", ["&Yes", "&No", "&Cancel"], 2),
            (0x04, "key:n", ["&Yes", "&No"], 7),
            (0x04, "alt:y", ["&Yes", "&No"], 6),
            (0x04, "down,up,up,enter", ["&Yes", "&No"], 7),
            (0x05, "click:0", ["&Retry", "&Cancel"], 4),
            (0x05, "right,enter", ["&Retry", "&Cancel"], 2),
            (0x04, "escape", ["&Yes", "&No"], 0),
            (0x04, "close", ["&Yes", "&No"], 0),
            (0x06, "escape", [], 0),
            (0x0F, "close", [], 0),
        ]
        for flags, press, captions, result in cases:
            with self.subTest(flags=flags, press=press):
                box = Box(press=press, entry="run", flags=flags, caption="Pick", text="Choose one")
                self.assertEqual(box["found"], "1")
                self.assertEqual(box.captions(), captions)
                self.assertEqual(box.code, result)
                self.assertEqual(box.values.get("gone"), "1")

    def test_real_input_through_the_system(self):
        # SendInput after bringing the box to the front: the keyboard and
        # mouse path a user takes (works under Wine with Xvfb).
        for press, result in (("key:n", 7), ("alt:y", 6), ("click:1", 7), ("enter", 6), ("escape", 0)):
            with self.subTest(press=press):
                box = Box(press=press, input_="send", entry="run", flags=0x04, text="Real keys")
                self.assertEqual(box.code, result)

    def test_default_button_has_the_focus_and_the_default_style(self):
        for flags, focused in ((0x003, 0), (0x103, 1), (0x203, 2), (0x403, 1), (0x104, 1)):
            with self.subTest(flags=hex(flags)):
                box = Box(press="enter", entry="run", flags=flags, text="Which?")
                states = [(b[2], b[3]) for b in box.buttons()]
                expected = [("default", "focus") if i == focused else ("plain", "-") for i in range(len(states))]
                self.assertEqual(states, expected)
                self.assertEqual(box.code, [6, 7, 2][focused] if flags & 0xF == 3 else [6, 7][focused])

    def test_focus_returns_to_the_button_when_the_box_is_activated_again(self):
        box = Box(press="right,steal,enter", entry="run", flags=0x04, text="Away and back")
        self.assertEqual(box["stolen"], "1")
        self.assertEqual(box.code, 7)

    def test_time_out_chooses_the_first_button(self):
        box = Box(entry="run", flags=0x04, timeout=3000, text="Closes itself")
        self.assertEqual(box.code, 6)
        self.assertGreaterEqual(int(box["shown_ms"]), 2000)
        box = Box(entry="run", flags=0x06, timeout=500, text="No buttons")
        self.assertEqual(box.code, 0)

    def test_question_entries_answer_true_only_for_their_button(self):
        cases = [
            ("yesno", "key:y", 1), ("yesno", "key:n", 0), ("yesno", "escape", 0),
            ("okcancel", "enter", 1), ("okcancel", "key:c", 0), ("okcancel", "close", 0),
            ("error", "enter", 0), ("attention", "enter", 0),
        ]
        for entry, press, result in cases:
            with self.subTest(entry=entry, press=press):
                box = Box(press=press, entry=entry, mode=1, text="Sure?")
                self.assertEqual(box.code, result)
                self.assertEqual(box["title"], {"yesno": "Confirm", "okcancel": "Confirm", "error": "Error",
                                                "attention": "Attention"}[entry])
        box = Box(entry="yesno", mode=1, timeout=1000, text="Yes by itself")
        self.assertEqual(box.code, 1)

    def test_short_or_bare_caption_lists(self):
        box = Box(press="key:n", entry="run", flags=0x01, buttons="|Oui|Non|", text="x")
        self.assertEqual(box.captions(), ["Oui", "Non"])
        self.assertEqual(box.code, 2)  # no ampersand: the first letter is the key
        box = Box(press="key:n", entry="run", flags=0x03, buttons="|Oui|Non|", text="x")
        self.assertEqual(box.captions(), ["&Yes", "&No", "Non"])  # missing items: built-in captions
        self.assertEqual(box.code, 2)  # two buttons answer to N: the right-most wins
        # Alt matches the second character of a caption ("a", "e" here): Alt+J
        # chooses nothing, Alt+E chooses "Nein".
        box = Box(press="alt:j,focus,alt:e", entry="run", flags=0x04, buttons="|Oui|Non|Ja|Nein|", text="x")
        self.assertEqual(box.captions(), ["Ja", "Nein"])
        self.assertEqual(box.values.get("focus"), "0")  # still up after Alt+J
        self.assertEqual(box.code, 7)

    def test_close_greyed_keeps_the_box_until_escape(self):
        box = Box(press="close,sleep:500,focus,escape", entry="show", mode=2, flags=0x01, text="Stays")
        self.assertEqual(box.values.get("focus"), "0")  # still up after the Close box was pressed
        self.assertEqual(box.code, 0)

    def test_box_answers_autoplay_and_disables_its_owner(self):
        box = Box(press="autoplay,enter", entry="run", owner=1, flags=0, text="Owned")
        self.assertEqual(box["autoplay"], "1")
        self.assertEqual(box["owner"], "disabled")
        self.assertEqual(box.code, 1)
        self.assertEqual(box.log_lines(), ["result=1", "owner-enabled=1"])

    def test_quit_request_ends_the_box_and_stays_for_the_program(self):
        box = Box(entry="run", flags=0x04, quitafter=1500, text="Quit comes")
        self.assertEqual(box.code, 0)
        self.assertEqual(box.log_lines(), ["result=0", "quit-kept=1"])


class TextAndGeometry(unittest.TestCase):
    def check_geometry(self, box):
        """The window, control and buttons as the layout rules place them."""
        frame_w, frame_h, caption_h = box.numbers("metrics")
        _, _, width, height = box.numbers("window")
        _, _, cw, ch = box.numbers("client")
        cx, cy, rw, control_h = box.numbers("control.rect")
        side = 64 if rw < 200 else 32
        self.assertEqual(width, max(rw + 54 + 2 * side + 2 * frame_w, 360))
        rh = ch - 36 - 2 * cy  # the control is placed half the spare height down
        self.assertEqual(cy, 45 if rh < 39 else 32)
        self.assertEqual(height, rh + 36 + 2 * cy + 2 * frame_h + caption_h)
        self.assertEqual(cx, 54 + (cw - 54 - rw) // 2)
        self.assertEqual(control_h, ch - cy - 39)
        buttons = box.buttons()
        for i, b in enumerate(buttons):
            self.assertEqual([int(n) for n in b[1].split()], [cw - 80 - 70 * (len(buttons) - 1 - i), ch - 29, 70, 23])
        wl, wt, ww, wh = box.numbers("workarea")
        x, y, _, _ = box.numbers("window")
        self.assertEqual((x, y), (wl + (ww - width) // 2, wt + (wh - height) // 2))
        return rw, rh

    def line_height(self, box):
        h, leading = box.numbers("fontmetrics")
        return h + leading

    def test_heading_bold_runs_and_plain_geometry(self):
        box = Box(press="enter", entry="show", mode=0, flags=0x10, caption="Error",
                  text="Disk full.<P>Free <b>some</B> space\\\\tnow")
        self.assertEqual(box.text(), "ERROR\r\n\r\nDisk full.\r\nFree some space\tnow\r\n")
        self.assertEqual(box["bold"], "0-5,26-30")
        self.assertEqual(box["title"], "Error")
        self.assertEqual(box["control.class"], "RICHEDIT")
        rw, rh = self.check_geometry(box)
        self.assertEqual(rh, 4 * self.line_height(box))

    def test_localised_caption_heading_stays_unchanged(self):
        box = Box(press="enter", entry="show", mode=0, caption="Fehler", text="Kaputt")
        self.assertEqual(box.text(), "Fehler\r\n\r\nKaputt\r\n")
        self.assertEqual(box["bold"], "0-6")
        self.assertEqual(box["title"], "Fehler")

    def test_plain_texts_measure_as_the_rules_say(self):
        cases = [
            ("", 1),
            ("One short line", 1),
            ("two\r\n\r\nlines and a gap\r\n", 3),
            ("x" * 400, None),  # one line far wider than 600 pixels
        ]
        for text, lines in cases:
            with self.subTest(text=text[:20]):
                box = Box(press="escape", entry="run", textfile=text.encode(), flags=0)
                self.assertEqual(box.text(), text)
                self.assertEqual(box["bold"], "")
                rw, rh = self.check_geometry(box)
                extents = [int(n) for n in box["extents"].split()]  # an empty text is measured as one space
                width, height = expected_text_size(extents, self.line_height(box))
                self.assertEqual(rw, width + 10)
                self.assertEqual(rh, height)
                if lines:
                    self.assertEqual(rh, lines * self.line_height(box))
                else:
                    self.assertEqual(rw, 610)
                    self.assertGreater(rh, self.line_height(box) * 2)

    def test_unbalanced_tags_show_no_tag_characters(self):
        cases = [("open <B>never closed", "open never closed", ""),
                 ("</B>stray then <b>bold</b>", "stray then bold", "11-15"),
                 ("two<P><b>words</B>", "two\r\nwords", "5-10")]
        for text, shown, bold in cases:
            with self.subTest(text=text):
                box = Box(press="enter", entry="run", text=text)
                self.assertEqual(box.text(), shown)
                self.assertEqual(box["bold"], bold)
                rw, _ = self.check_geometry(box)
                if bold:
                    self.assertGreaterEqual(rw, expected_text_size([int(n) for n in box["extents"].split()], 1)[0])

    def test_long_texts_fit_the_screen_and_scroll(self):
        # Wine's RICHEDIT wraps one long paragraph slowly (100,000 characters
        # in one paragraph take minutes): the longest text comes in lines.
        for text in (("word " * 19 + "end\r\n") * 1000, "word " * 2000):
            with self.subTest(length=len(text)):
                box = Box(press="enter", entry="run", textfile=text.encode())
                self.assertEqual(box.code, 1)
                self.assertEqual(len(box.text()), len(text))
                _, _, rw, _ = box.numbers("control.rect")
                self.assertEqual(rw, 610)
                _, wt, _, wh = box.numbers("workarea")
                x, y, w, h = box.numbers("window")
                self.assertLessEqual(h, wh)
                self.assertGreaterEqual(y, wt)
                self.assertTrue(int(box["control.style"], 16) & 0x00200000)  # scrolls
                self.check_geometry(box)

    def test_font_settings_and_the_developer_offset(self):
        box = Box(press="enter", entry="run", font="Verdana,12,1", text="Bigger<P>text")
        self.assertEqual(box.code, 1)
        rw, rh = self.check_geometry(box)
        self.assertEqual(rh, 2 * self.line_height(box))
        self.assertGreater(self.line_height(box), 14)
        probe = "Do you want to store the new Entry in the list?"
        plain = Box(press="enter", entry="run", text=probe)
        shifted = Box(press="enter", entry="run", text=probe, env={"DVX": "947"})
        other = Box(press="enter", entry="run", text="Another text of the same length as the probe!", env={"DVX": "947"})
        px, py, pw, ph = plain.numbers("window")
        sx, sy, sw, sh = shifted.numbers("window")
        self.assertEqual((sx, sy, sw, sh), (px + 150, py + 150, pw, ph))
        self.check_geometry(other)

    def test_hebrew_character_set_reads_right_to_left(self):
        text = "\u05e9\u05dc\u05d5\u05dd <b>\u05e2\u05d5\u05dc\u05dd</b>".encode("cp1255")
        box = Box(press="enter", entry="show", mode=1, charset=177, textfile=text)
        self.assertEqual(box.code, 1)
        self.assertTrue(int(box["control.style"], 16) & 0x2)  # right-aligned
        self.assertTrue(int(box["control.exstyle"], 16) & 0x2000)  # right-to-left reading
        self.assertEqual(box["align"], "2")  # PFA_RIGHT
        self.assertEqual(box["bold"], "5-9")


if __name__ == "__main__":
    unittest.main()
