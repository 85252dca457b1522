#!/usr/bin/env python3
"""Updates through a patch under Wine, over the test HTTP server. Version 1's
setup, run as a user would, leaves its expanded form beside the agent copy
(the first base, byte for byte what the packager expands); the agent then
installs version 2 from the patch that "release --delta-from" wrote (the
server sends the patch and not the setup) and keeps version 2's expanded form
as its next base. When the patch cannot be used (damaged, no base, another
base, a rebuilt setup that fails its signed hash) the agent logs why and
installs the full setup in the same cycle, and nothing runs from the
rebuilt file."""
import hashlib
import os
import random
import shutil
import subprocess
import unittest

import http_server
from agent_rig import INFO, PACK, STUB, TOKEN, AgentRig, HELPERS, read_ini, wait_until

PATCH_START = "Patch: rebuilding the setup with "
PATCH_REBUILT = "Patch: setup rebuilt and verified: "
PATCH_NOT_USED = "Patch not used, the full setup follows: "
BASE_KEPT = "Patch base kept: "
BASE_WRITTEN = " Patch base written: "
INSTALLED = "PerformAutoUpdate() - END    Result=TRUE"


def sha256(path: str) -> str:
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class DeltaUpdates(unittest.TestCase):
    def setUp(self):
        name = self.id().split(".")[-1]
        self.rig = r = AgentRig(name)
        self.addCleanup(self.rig.cleanup)
        self.key = os.path.join(r.dir, "publisher.key")
        subprocess.run([PACK, "keygen", "-o", self.key], check=True, stdout=subprocess.DEVNULL)
        r.sign_key = self.key
        self.log = os.path.join(r.dir, "http-log.jsonl")
        self.server = http_server.running(r.site, self.log)
        self.url = f"http://127.0.0.1:{self.server.__enter__()}/files"
        self.addCleanup(self.server.__exit__, None, None, None)
        r.set_update_site(self.url)
        # The bulk of the application, the same in every version: the part a
        # patch does not carry.
        self.bulk = random.Random(5).randbytes(1500000)
        self.base = os.path.join(r.app, "Agent.exe.base")

    def release(self, version: int, *delta_from: str) -> str:
        """Version's setup and signed information file in the site, as a
        vendor makes them; the patches from the setups in delta_from."""
        r = self.rig
        src = os.path.join(r.dir, f"v{version}")
        os.makedirs(src, exist_ok=True)
        shutil.copy(os.path.join(HELPERS, "engine.exe"), src)
        with open(os.path.join(src, "engine.cfg"), "w", newline="\r\n") as f:
            f.write(f"record={r.win(r.record)}\ncopyto={r.win(r.app)}\nconsume=1\n")
        with open(os.path.join(src, "app-data.txt"), "wb") as f:
            f.write(b"version %d\n" % version)
        with open(os.path.join(src, "library.bin"), "wb") as f:
            f.write(self.bulk)
        settings = os.path.join(r.dir, "setup.ini")
        with open(settings, "w") as f:
            f.write(f"[package]\nupdate-site = {self.url}\ninfo-file = {INFO}\nagent-file = Agent.exe\n"
                    f"token = {TOKEN}\n[trailer]\nagent-log = 1\nmake-agent-copy = 1\n[launch]\nfile = engine.exe\n")
        extra = [a for path in delta_from for a in ("--delta-from", path)]
        subprocess.run([PACK, "release", "--folder", src, "--settings", settings, "--stub", STUB, "--sign-key", self.key,
                        "--version", str(version), "--out", r.site, "--quiet", "--seed", "11", "--program-name", "Tool",
                        "--shutdown", "wm-close", "--running-process", "<InstallDir>\\dummyapp.exe", *extra],
                       check=True, stdout=subprocess.DEVNULL)
        return os.path.join(r.site, f"Tool-{version}.exe")

    def delta(self) -> list:
        """The fields of the information file's first patch entry."""
        return read_ini(os.path.join(self.rig.site, INFO))["NewSetup"]["Delta1"].split(" ")

    def install_version_1(self) -> str:
        """Runs version 1's setup as a user would; its path."""
        r = self.rig
        setup = self.release(1)
        with r.viewer():
            self.assertEqual(r.wine.run(setup, "/S", timeout=120), 0)
        self.assertTrue(any(BASE_WRITTEN in l and l.endswith(" - ok") for l in r.trace_lines()), r.trace_lines())
        self.assertTrue(os.path.exists(self.base), os.listdir(r.app))
        r.write_original(version=1, interval=0)
        return setup

    def update(self) -> list:
        """Starts the agent and waits for the update's end; the log lines it wrote."""
        r = self.rig
        seen = len(r.agent_lines())
        r.start_agent()
        self.assertTrue(wait_until(lambda: any(l.startswith("PerformAutoUpdate() - END") or
                                               "PerformAutoUpdate() - END" in l for l in r.agent_lines()[seen:]), 240),
                        r.agent_lines()[seen:])
        r.stop_agent()
        return r.agent_lines()[seen:]

    def served(self, name: str) -> list:
        """Bytes the server sent of the file name, answer by answer."""
        return [e.get("bytes", 0) for e in http_server.read_log(self.log) if e.get("served") == f"/files/{name}"]

    def test_update_through_the_patch_from_the_base_its_setup_left(self):
        r = self.rig
        v1 = self.install_version_1()
        v2 = self.release(2, v1)
        base_sha, patch_name, patch_size, _, rebuilt_size, rebuilt_sha = self.delta()
        # The setup's own expanded form is the packager's, byte for byte.
        self.assertEqual(sha256(self.base), base_sha)
        self.assertLess(int(patch_size), os.path.getsize(v2) // 20)
        records = len(r.engine_records())
        lines = self.update()
        self.assertTrue(any(INSTALLED in l for l in lines), lines)
        self.assertTrue(any(PATCH_START + patch_name in l for l in lines), lines)
        self.assertTrue(any(PATCH_REBUILT in l for l in lines), lines)
        self.assertFalse(any(PATCH_NOT_USED in l for l in lines), lines)
        self.assertEqual(max(self.served(patch_name)), int(patch_size))
        # At most a size probe of the full setup: its body never came.
        self.assertLess(sum(self.served("Tool-2.exe")), os.path.getsize(v2) // 4)
        self.assertEqual(len(r.engine_records()), records + 1)
        self.assertEqual(r.original()["VersionOriginal"], "2")
        with open(os.path.join(r.app, "app-data.txt"), "rb") as f:
            self.assertEqual(f.read(), b"version 2\n")
        # The next base is version 2's expanded form, the one the patch rebuilt.
        self.assertTrue(any(BASE_KEPT in l for l in lines), lines)
        self.assertEqual(os.path.getsize(self.base), int(rebuilt_size))
        self.assertEqual(sha256(self.base), rebuilt_sha)

    def test_each_unusable_patch_falls_back_to_the_full_setup(self):
        r = self.rig
        v1 = self.install_version_1()
        v1_base = self.base + ".v1"
        shutil.copy(self.base, v1_base)
        v2 = self.release(2, v1)
        patch = os.path.join(r.site, self.delta()[1])
        with open(patch, "rb") as f:
            good_patch = f.read()

        def damaged_patch():
            with open(patch, "r+b") as f:
                f.seek(len(good_patch) // 2)
                f.write(bytes([good_patch[len(good_patch) // 2] ^ 0x40]))

        def another_base():
            with open(self.base, "r+b") as f:
                f.seek(1000)
                f.write(b"another base")

        def rebuilt_hash_fails():
            # The publisher's list names another rebuilt digest; the patch
            # itself is intact and applies.
            info = os.path.join(r.site, INFO)
            with open(info, "rb") as f:
                text = f.read().decode("latin-1")
            entry = read_ini(info)["NewSetup"]["Delta1"]
            text = text.replace(entry, entry[:-64] + "0" * 64)
            with open(info, "wb") as f:
                f.write(text.encode("latin-1"))
            subprocess.run([PACK, "rollout", "--info-file", info, "--sign-key", self.key, "--valid-days", "7"],
                           check=True, stdout=subprocess.DEVNULL)
            # The same length and the server's fixed date: it would answer
            # "unchanged" to the validators the agent kept.
            os.remove(os.path.join(r.app, INFO + ".validators"))

        cases = [("a damaged patch", damaged_patch, "the patch is refused: "),
                 ("no base", lambda: os.remove(self.base), "no kept base"),
                 ("another base", another_base, "no patch of the release applies to the kept base"),
                 ("a rebuilt setup failing its hash", rebuilt_hash_fails, "the rebuilt setup is refused: ")]
        for name, spoil, reason in cases:
            with self.subTest(name):
                shutil.copy(v1_base, self.base)
                with open(patch, "wb") as f:
                    f.write(good_patch)
                r.write_original(version=1, interval=0)
                spoil()
                records = len(r.engine_records())
                before = len(self.served("Tool-2.exe"))
                lines = self.update()
                fallback = [i for i, l in enumerate(lines) if PATCH_NOT_USED + reason in l]
                full = [i for i, l in enumerate(lines) if "Download START: " in l and "Tool-2.exe" in l]
                self.assertTrue(fallback and full and fallback[0] < full[0], lines)
                self.assertTrue(any(INSTALLED in l for l in lines), lines)
                self.assertFalse(any(PATCH_REBUILT in l for l in lines), lines)
                # One engine run, from the full setup, which came whole.
                self.assertEqual(len(r.engine_records()), records + 1)
                self.assertIn(os.path.getsize(v2), self.served("Tool-2.exe")[before:])
                self.assertEqual(r.original()["VersionOriginal"], "2")


if __name__ == "__main__":
    unittest.main()
