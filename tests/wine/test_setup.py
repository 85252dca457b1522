#!/usr/bin/env python3
"""A setup made by the packager runs from start to end under Wine: files
extracted byte for byte with their dates, the engine started with the
documented command line, its exit code passed on, the atom and dialog
windows handled, shortcuts removed, nothing left behind.
The programs' traces are read through the session's debug viewer
(Setup.run and Setup.robot open wine.viewer(...) around each start)."""
import glob
import hashlib
import os
import random
import re
import threading
import time
import unittest

from setup_packages import SETUP_FAILED, Setup, read_kv, tree_of, unix_path, wait_until


def format_mb(size: int) -> str:
    mb = size / 1048576
    return f"{mb:.{1 if mb > 10 else 2 if mb >= 1 else 3}f}"


class FullSetup(unittest.TestCase):
    def test_thousand_files_engine_command_exit_code_atom_dialog_shortcuts(self):
        s = Setup("setup_full")
        s.add_engine(copyto=s.win(s.copy), consume="1", dialog_ms="6000", exit="3010")
        rng = random.Random(6)
        base = int(time.time()) - 86400 * 30
        base -= base % 2  # DOS times have two-second steps
        for i in range(1000):
            name = f"d{i % 7}/s{i % 3}/f{i:04d}.{'bin' if i % 5 else 'txt'}"
            size = rng.choice([0, 1, 100, 3000, 70000]) if i % 50 else 300000
            data = bytes(rng.getrandbits(8) for _ in range(min(size, 64))) * (size // 64 + 1)
            s.add_file(name, data[:size], mtime=base + 2 * i)
        links = {k: os.path.join(s.dir, k + ".lnk") for k in ("startup", "check")}
        for path in links.values():
            open(path, "w").close()
        setup = s.build(sections={"package": {"info-file": "Demo.info"},
                                  "launch": {"file": "engine.exe", "arguments": "/extra"}})
        with open(os.path.join(s.dir, "Demo.original"), "w") as f:
            f.write(f"[UnInstall]\nStartUpLink={s.win(links['startup'])}\n"
                    f"CheckforNewUpdateLink={s.win(links['check'])}\n")
        with open(os.path.join(s.dir, "Demo.info"), "w") as f:
            f.write("[NewSetup]\nRemoveStartUpShortcut=1\nRemoveCheckForNewUpdateShortcut=1\n")

        code = s.run(setup, '/a=1 /b="x y"', timeout=600)

        self.assertEqual(code, 3010)
        [rec] = s.records()
        pattern = (r'(C:\\.+\\SETUP_[0-9A-F]{16})\\engine\.exe /a=1 /b="x y" /extra /TH_ID=_(\d+) /OriginExe="'
                   + re.escape(s.win(setup)) + '"')
        match = re.fullmatch(pattern, rec["cmdline"])
        self.assertTrue(match, rec["cmdline"])
        self.assertEqual(rec["atom"], "1")
        self.assertEqual(rec["show"], "1")  # shown normally in the foreground
        # Started in its folder, not in the caller's.
        self.assertEqual(rec["cwd"].lower(), match.group(1).lower())
        # Every file byte for byte with its date; the engine's own files too.
        source, copied = tree_of(s.src), tree_of(s.copy)
        self.assertEqual(set(source), set(copied))
        for name, (data, mtime) in source.items():
            self.assertEqual(copied[name][0], data, name)
            self.assertEqual(copied[name][1], mtime, name)
        # The stub waited for the engine's dialog window to close.
        self.assertTrue(os.path.exists(s.record + ".dialog-closed"))
        # The atom was consumed: both shortcuts are gone.
        self.assertFalse(os.path.exists(links["startup"]))
        self.assertFalse(os.path.exists(links["check"]))
        self.assertFalse(os.path.exists(unix_path(match.group(1))), "extraction directory left behind")
        lines = s.trace_lines()
        self.assertIn("========= ForegroundOp=TRUE ==========", lines)
        self.assertIn("FileInfo.FilesCount=1002", lines)
        self.assertTrue(any(re.fullmatch(r"UnCompressTime: \d+ MS", l) for l in lines), lines)
        self.assertTrue(any(l.endswith(" ==== WinExec(Engine.exe) >>" + rec["cmdline"] + "<<") for l in lines))

    def test_atom_left_keeps_the_shortcuts_and_background_runs_hidden(self):
        # /hide on the command line, or a package that asks for the background.
        for args, package in (("/hide", {}), ("", {"background": 1})):
            with self.subTest(args=args, package=package):
                s = Setup("setup_hide" + args.replace("/", "_"))
                s.add_engine(exit="7")
                s.add_file("readme.txt", b"x")
                link = os.path.join(s.dir, "startup.lnk")
                open(link, "w").close()
                # An extraction notice is asked for, but in the background none shows.
                setup = s.build(sections={"package": {"info-file": "Demo.info", **package},
                                          "trailer": {"extract-notice": 1}})
                with open(os.path.join(s.dir, "Demo.original"), "w") as f:
                    f.write(f"[UnInstall]\nStartUpLink={s.win(link)}\n")
                with open(os.path.join(s.dir, "Demo.info"), "w") as f:
                    f.write("[NewSetup]\nRemoveStartUpShortcut=1\n")
                out = os.path.join(s.dir, "window.txt")
                # The robot watches for the launcher window (class: the program path).
                code = s.robot(setup, args, out, "none", cls=s.win(setup), wait_ms=60000)
                self.assertEqual(code, 9001)  # never visible
                self.assertEqual(read_kv(out)["found"], "0")
                [rec] = s.records()
                self.assertEqual(rec["show"], "0")
                self.assertEqual(rec["launcher"], "1")  # exists, hidden
                self.assertTrue(os.path.exists(link))  # the atom was left: shortcuts stay
                self.assertIn("========= ForegroundOp=FALSE ==========", s.trace_lines())


    def test_exit_code_success_counts_exit_code_0_as_installed(self):
        # [trailer] success = exit-code: for engines that cannot delete the
        # atom, an exit code of 0 counts as installed (the shortcuts go).
        for rule, exit_code, installed in (("exit-code", 0, True), ("exit-code", 7, False), ("atom", 0, False)):
            with self.subTest(rule=rule, exit_code=exit_code):
                s = Setup(f"setup_success_{rule}_{exit_code}")
                s.add_engine(exit=str(exit_code))
                link = os.path.join(s.dir, "startup.lnk")
                open(link, "w").close()
                setup = s.build(sections={"package": {"info-file": "Demo.info"}, "trailer": {"success": rule}})
                with open(os.path.join(s.dir, "Demo.original"), "w") as f:
                    f.write(f"[UnInstall]\nStartUpLink={s.win(link)}\n")
                with open(os.path.join(s.dir, "Demo.info"), "w") as f:
                    f.write("[NewSetup]\nRemoveStartUpShortcut=1\n")
                self.assertEqual(s.run(setup, "/hide"), exit_code)
                self.assertEqual(len(s.records()), 1)
                self.assertIn(f"Engine exit code {exit_code}, atom left", "\n".join(s.trace_lines()))
                self.assertEqual(os.path.exists(link), not installed)
                self.assertEqual(any(" Installed by the engine's exit code 0" in l for l in s.trace_lines()), installed)


class Questions(unittest.TestCase):
    def test_extraction_notice_text_and_answers(self):
        s = Setup("setup_notice")
        s.add_engine()
        # Well below 1 MB with the stand-in engine (itself about 0.8 MB).
        s.add_file("data.bin", os.urandom(50000))
        setup = s.build(sections={"trailer": {"extract-notice": 1}})
        for press, started in (("click:1", False), ("click:0", True)):
            with self.subTest(press=press):
                if os.path.exists(s.record):
                    os.remove(s.record)
                out = os.path.join(s.dir, f"box-{press[-1]}.txt")
                code = s.robot(setup, "", out, press)
                box = read_kv(out)
                self.assertEqual(box["found"], "1")
                self.assertEqual(box["title"], "Confirm")
                text = box["text"]
                self.assertIn("Brelok will extract files to your Temp Drive (C:)", text)
                need = re.search(r"Estimated space required on your Temp drive is: (?:\\t)? *(\S+) MB", text)
                free = re.search(r"Free space available on your Temp drive is: (?:\\t)? *(\S+) MB", text)
                self.assertTrue(need and free, text)
                self.assertRegex(need.group(1), r"^\d+\.\d{3}$")  # below 1 MB: three decimals
                self.assertRegex(free.group(1), r"^\d+\.\d$")  # above 10 MB: one decimal
                self.assertIn("Continue with Setup?", text)
                self.assertEqual(code, 0)
                self.assertEqual(len(s.records()), 1 if started else 0)

    def test_launcher_window_title_size_label_and_right_to_left_layout(self):
        for charset, label_x, rtl in ((0, 70, False), (177, 122, True)):
            with self.subTest(charset=charset):
                s = Setup(f"setup_window_{charset}")
                s.add_engine()
                setup = s.build(sections={"language English": {"s0": '"Demo Setup"', "s1": '"Unpacking..."',
                                                               "Charset": charset}})
                out = os.path.join(s.dir, "window.txt")
                s.robot(setup, "", out, "none", cls=s.win(setup))
                window = read_kv(out)
                self.assertEqual(window["found"], "1")
                self.assertEqual(window["title"], "Demo Setup")
                x, y, width, height = map(int, window["window"].split())
                self.assertEqual((width, height), (492, 110))
                wx, wy, ww, wh = map(int, window["workarea"].split())
                self.assertEqual((x, y), (wx + (ww - 492) // 2, wy + (wh - 110) // 2))
                # The label: first child, restyled by the setup flow.
                self.assertEqual(window["control.class"].lower(), "static")
                self.assertEqual(window["control.rect"], f"{label_x} 20 340 18")
                self.assertEqual(window["text"], "Unpacking...")
                self.assertEqual(bool(int(window["control.exstyle"], 16) & 0x2000), rtl)  # WS_EX_RTLREADING
                self.assertEqual(bool(int(window["control.style"], 16) & 0x2), rtl)  # SS_RIGHT


class AgentCopyAndInternetSetup(unittest.TestCase):
    def test_agent_copy_is_written_next_to_the_engine(self):
        s = Setup("setup_agent_copy")
        s.add_engine(copyto=s.win(s.copy))
        s.add_file("app.txt", b"app")
        setup = s.build(sections={"package": {"agent-file": "MyAgent.exe", "info-file": "My.info"},
                                  "trailer": {"make-agent-copy": 1}})
        self.assertEqual(s.run(setup), 0)
        with open(os.path.join(s.copy, "MyAgent.exe"), "rb") as f:
            copy = f.read()
        with open(setup, "rb") as f:
            original = f.read()
        trailer = copy[-74:]
        self.assertEqual(trailer[69], 1)  # agent byte
        self.assertEqual(int.from_bytes(trailer[70:74], "little"), 74)
        self.assertEqual(copy[252:256], bytes(4))  # read from its own end
        self.assertEqual(copy[248:252], original[248:252])
        header_end = len(copy) - 74
        self.assertEqual(copy[256:header_end], original[256:header_end])
        self.assertEqual(trailer[:69], original[-74:-5])  # every other field as read
        self.assertEqual(int(os.path.getmtime(os.path.join(s.copy, "MyAgent.exe"))) // 2,
                         int(os.path.getmtime(setup)) // 2)
        self.assertTrue(any(l.endswith("\\MyAgent.exe") and " New AU-Agent: " in l for l in s.trace_lines()))

    def test_internet_setup_uses_the_setup_file_next_to_it_only_with_its_digest(self):
        for token, started in (("T0ken-1", True), ("other", False)):
            with self.subTest(token=token):
                s = Setup("setup_internet_" + token)
                s.add_engine()
                inner = s.build(out_name="Inner.exe", sections={"download": {"token": "T0ken-1"}})
                empty = os.path.join(s.dir, "empty")
                os.makedirs(empty)
                # The digest is the inner setup's: only the token differs.
                outer = s.build(out_name="Outer.exe", src=empty, sections={
                    "download": {"folder": "http://127.0.0.1:9/none", "package": "Inner.exe", "token": "T0ken-1"},
                    "trailer": {"internet-setup": 1, "ask-before-download": 1}, "launch": {}})
                if not started:  # planted after the build (the packager refuses a mismatch)
                    s.build(out_name="Inner.exe", sections={"download": {"token": token}})
                out = os.path.join(s.dir, "box.txt")
                code = s.robot(outer, "", out, "enter", wait_ms=20000 if started else 120000)
                self.assertEqual(len(s.records()), 1 if started else 0)
                self.assertTrue(os.path.exists(inner))  # a local file is never deleted
                box = read_kv(out)
                if started:
                    self.assertEqual(box["found"], "0")  # no question, no error
                    self.assertEqual(code, 9001)
                else:
                    # A file of the download's name is used only when it is
                    # the one whose digest the setup names.
                    self.assertEqual(box["title"], "Error")
                    self.assertIn("SHA-256 mismatch", box["text"])
                    self.assertEqual(code, SETUP_FAILED)


    def test_internet_setup_without_the_digest_of_its_download_runs_nothing(self):
        from http_server import read_log, running
        s = Setup("setup_no_digest")
        s.add_engine()
        served = os.path.join(s.dir, "server")
        os.makedirs(served)
        # The right token, next to the setup and on the server: only the
        # digest could tell it from a planted file, and there is none.
        inner = s.build(out_name="Inner.exe", sections={"download": {"token": "T0ken-1"}})
        with open(inner, "rb") as f, open(os.path.join(served, "Inner.exe"), "wb") as g:
            g.write(f.read())
        empty = os.path.join(s.dir, "empty")
        os.makedirs(empty)
        log = os.path.join(s.dir, "http.log")
        with running(served, log) as port:
            outer = s.build(out_name="Outer.exe", src=empty, sections={
                "download": {"folder": f"http://127.0.0.1:{port}/files", "package": inner, "token": "T0ken-1"},
                "trailer": {"internet-setup": 1}, "launch": {}})
            # The packager no longer writes such a setup; older ones carry an
            # empty digest item, made here by emptying it in place.
            with open(inner, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            with open(outer, "rb") as f:
                data = f.read()
            found = [d for d in (digest.encode(), digest.upper().encode()) if data.count(b"|" + d + b"|") == 1]
            self.assertEqual(len(found), 1)
            with open(outer, "wb") as f:
                f.write(data.replace(b"|" + found[0] + b"|", b"|" * 66))
            out = os.path.join(s.dir, "box.txt")
            code = s.robot(outer, "", out, "enter")
            requests = [r.get("path") for r in read_log(log)]
        box = read_kv(out)
        self.assertEqual(box["title"], "Error")
        self.assertIn("names no SHA-256", box["text"])
        self.assertEqual(code, SETUP_FAILED)
        self.assertEqual(s.records(), [])
        self.assertEqual(requests, [])
        self.assertTrue(any("Download refused: the package names no SHA-256 of Inner.exe" in l
                            for l in s.trace_lines()))

    def test_internet_setup_downloads_after_the_question_and_deletes_the_download(self):
        from http_server import read_log, running
        for press, started in (("click:1", False), ("click:0", True)):
            with self.subTest(press=press):
                s = Setup("setup_download_" + press[-1])
                s.add_engine()
                served = os.path.join(s.dir, "server")
                os.makedirs(served)
                inner = s.build(out_name="Inner.exe", sections={"download": {"token": "T0ken-1"}})
                os.rename(inner, os.path.join(served, "Inner.exe"))
                size = os.path.getsize(os.path.join(served, "Inner.exe"))
                empty = os.path.join(s.dir, "empty")
                os.makedirs(empty)
                log = os.path.join(s.dir, "http.log")
                with running(served, log) as port:
                    outer = s.build(out_name="Outer.exe", src=empty, sections={
                        "download": {"folder": f"http://127.0.0.1:{port}/files",
                                     "package": os.path.join(served, "Inner.exe"), "token": "T0ken-1", "size": size},
                        "trailer": {"internet-setup": 1, "ask-before-download": 1}, "launch": {}})
                    out = os.path.join(s.dir, "box.txt")
                    # Other scenarios may leave folders of their own in the
                    # same %TEMP% (an agent's interrupted download).
                    downloads = os.path.join(s.wine.env["WINEPREFIX"], "drive_c", "users", "*", "Temp", "DOWNLOAD_*")
                    before = set(glob.glob(downloads))
                    code = s.robot(outer, "", out, press)
                    requests = [r.get("path") for r in read_log(log)]
                box = read_kv(out)
                self.assertEqual(box["title"], "Confirm")
                self.assertIn("INTERNET DOWNLOAD", box["text"])
                self.assertIn(f"Size: {format_mb(size)} MB", box["text"].replace("\\t", ""))
                self.assertEqual(box["exit"], "0")  # no further box: a "No" is no error
                self.assertEqual(code, 0)
                self.assertEqual(len(s.records()), 1 if started else 0)
                self.assertEqual("/files/Inner.exe" in requests, started)
                if started:
                    # Downloaded into a folder of its own in %TEMP%, gone with it.
                    temp = unix_path(s.records()[0]["cmdline"].split("\\SETUP_")[0])
                    self.assertEqual(set(glob.glob(os.path.join(temp, "DOWNLOAD_*"))) - before, set())
                    self.assertFalse(os.path.exists(os.path.join(temp, "Inner.exe")))


    def test_internet_setup_runs_only_the_setup_of_its_download_digest(self):
        from http_server import running
        for where, tampered in (("local", False), ("local", True), ("http", True)):
            with self.subTest(where=where, tampered=tampered):
                s = Setup(f"setup_digest_{where}_{int(tampered)}")
                s.add_engine()
                inner = s.build(out_name="Inner.exe", sections={"download": {"token": "T0ken-1"}})
                empty = os.path.join(s.dir, "empty")
                os.makedirs(empty)
                served = os.path.join(s.dir, "server")
                os.makedirs(served)
                with running(served, os.path.join(s.dir, "http.log")) as port:
                    # [download] package: the packager stores Inner.exe's SHA-256.
                    outer = s.build(out_name="Outer.exe", src=empty, sections={
                        "download": {"folder": f"http://127.0.0.1:{port}/files", "package": "Inner.exe",
                                     "token": "T0ken-1"},
                        "trailer": {"internet-setup": 1}, "launch": {}})
                    if tampered:  # same token, one changed byte in the files
                        with open(inner, "r+b") as f:
                            f.seek(os.path.getsize(inner) - 200)
                            byte = f.read(1)
                            f.seek(-1, 1)
                            f.write(bytes([byte[0] ^ 1]))
                    if where == "http":
                        os.rename(inner, os.path.join(served, "Inner.exe"))
                    out = os.path.join(s.dir, "box.txt")
                    code = s.robot(outer, "", out, "enter", wait_ms=120000 if tampered else 20000)
                box = read_kv(out)
                self.assertEqual(len(s.records()), 0 if tampered else 1)
                if tampered:
                    self.assertEqual(box["title"], "Error")
                    self.assertIn("SHA-256 mismatch", box["text"])
                    [refused] = [re.search(r"Download refused: SHA-256 [0-9a-f]{64} of (.+), expected [0-9a-f]{64}$", l)
                                 for l in s.trace_lines() if "Download refused" in l]
                    self.assertIsNotNone(refused)
                    # Downloaded or copied into a folder of its own, checked there; the
                    # refused file is deleted.
                    self.assertRegex(refused.group(1), r"\\DOWNLOAD_[0-9A-F]{16}\\Inner\.exe$")
                    self.assertFalse(os.path.exists(unix_path(refused.group(1))), refused.group(1))
                    self.assertEqual(code, SETUP_FAILED)
                else:
                    self.assertEqual(box["found"], "0")
                self.assertEqual(os.path.exists(inner), where == "local")  # a local file is never deleted


class UserSwitches(unittest.TestCase):
    def test_usage_log_file_and_silent(self):
        s = Setup("setup_user_switches")
        s.add_engine()
        setup = s.build()
        # /? shows the switches and runs nothing.
        out = os.path.join(s.dir, "usage.txt")
        self.assertEqual(s.robot(setup, "/?", out, "enter"), 0)
        box = read_kv(out)
        self.assertEqual(box["found"], "1")
        for switch in ("/S", "/hide", "/lang=", "/log=", "/?"):
            self.assertIn(switch, box["text"])
        self.assertEqual(s.records(), [])
        # /log=FILE: the run's trace in the file, as the viewer gets it.
        log = os.path.join(s.dir, "setup log.txt")
        self.assertEqual(s.run(setup, f'/log="{s.win(log)}" /lang=de'), 0)
        with open(log, "rb") as f:
            logged = f.read().decode("latin-1").split("\r\n")
        self.assertTrue(any(" ==== STUB START ====> " in l for l in logged), logged)
        self.assertTrue(any(" Engine exit code 0, atom left" in l for l in logged), logged)
        self.assertEqual([l for l in s.trace_lines() if " ==== WinExec(Engine.exe) >>" in l],
                         [l for l in logged if " ==== WinExec(Engine.exe) >>" in l])
        # /S: no window, the switch passed on to the engine.
        os.remove(s.record)
        out = os.path.join(s.dir, "window.txt")
        self.assertEqual(s.robot(setup, "/S", out, "none", cls=s.win(setup), wait_ms=30000), 9001)  # never visible
        [rec] = s.records()
        self.assertEqual(rec["show"], "0")
        self.assertIn(" /S ", rec["cmdline"])


class SecondStart(unittest.TestCase):
    def test_second_start_while_the_first_runs_does_nothing(self):
        s = Setup("setup_twice")
        s.add_engine(dialog_ms="20000")
        setup = s.build()
        first = {}
        thread = threading.Thread(target=lambda: first.update(code=s.wine.run(setup, "/first", timeout=180)))
        thread.start()
        try:
            self.assertTrue(wait_until(lambda: len(s.records()) == 1, 120))
            started = time.monotonic()
            self.assertEqual(s.wine.run(setup, "/second", timeout=120), 0)
            self.assertLess(time.monotonic() - started, 15)
        finally:
            thread.join(240)
        self.assertEqual(first.get("code"), 0)
        [rec] = s.records()
        self.assertIn("/first", rec["cmdline"])


if __name__ == "__main__":
    unittest.main()
