#!/usr/bin/env python3
"""Signed releases under Wine: an agent that pins its publisher's key
installs a release signed with it (timer-driven and on a manual check),
takes a new key only from a release signed by the old one, and refuses every
tampered release with nothing run, nothing installed changed and the reason
in its log. An agent without a pinned key still takes unsigned releases."""
import os
import shutil
import subprocess
import unittest

from agent_rig import INFO, ORIGINAL, PACK, AgentRig, wait_until
from brelok_wine import scratch_dir


def keygen(folder: str, name: str) -> str:
    path = os.path.join(folder, name)
    subprocess.run([PACK, "keygen", "-o", path], check=True, stdout=subprocess.DEVNULL)
    return path


class SignedReleases(unittest.TestCase):
    def setUp(self):
        name = self.id().split(".")[-1]
        keys = scratch_dir(name + "_keys")
        self.key = keygen(keys, "publisher.key")
        self.new_key = keygen(keys, "next.key")
        self.rig = AgentRig(name, sign_key=self.key)
        self.addCleanup(self.rig.cleanup)

    def release(self, version=2, sign_key="default", extra=(), package=None, windows=False, stamp=True):
        """stamp: False leaves Stamp to the packager (the version)."""
        r = self.rig
        package = package or r.build_update(version_text=b"version %d" % version)
        stamped = ["--stamp", str(100 + version)] if stamp else []
        r.publish("--download-url", r.win(r.site), "--update-package", package, "--version-new", str(version),
                  *stamped, "--program-name", "Tool", "--shutdown", "wm-close",
                  "--running-process", "<InstallDir>\\dummyapp.exe", *extra,
                  sign_key=self.key if sign_key == "default" else sign_key, windows=windows)
        return package

    def run_agent_until(self, text: str, seconds=120):
        """Starts the agent (one probe at its first evaluation) and waits for
        an agent log line containing text after the lines already there."""
        r = self.rig
        seen = len(r.agent_lines())
        # A stopped agent deletes its X_ copy through a batch file a moment
        # after it ends, which may take a fresh copy with it: start again
        # when no agent came up.
        for _ in range(3):
            wait_until(lambda: not os.path.exists(r.x_agent), 15)
            r.start_agent()
            if wait_until(lambda: any("=== START ===" in l for l in r.agent_lines()[seen:]), 20):
                break
        found = wait_until(lambda: any(text in l for l in r.agent_lines()[seen:]), seconds)
        self.assertTrue(found, f"{text!r} not in {r.agent_lines()[seen:]}")

    def installed_done(self):
        return any("PerformAutoUpdate() - END    Result=TRUE" in l for l in self.rig.agent_lines())

    def test_signed_update_timer_driven(self):
        r = self.rig
        self.release(extra=["--restart"], stamp=False)  # no --stamp: the packager sets it
        r.write_original(version=1, interval=0)
        first = r.start_app()
        with r.viewer():
            r.start_agent()
            self.assertTrue(wait_until(self.installed_done, 180), r.agent_lines())
            self.assertTrue(wait_until(lambda: first.poll() is not None and r.app_pids(), 60), "not restarted")
        r.stop_agent()
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertEqual(len(r.engine_records()), 1)
        trace = r.trace_lines()
        for step in ("information file", "update package"):
            self.assertTrue(any(l.endswith(f" Release verified ({step})") for l in trace), step)
        self.assertFalse(os.path.exists(os.path.join(r.app, "Update.exe")))

    def test_signed_update_on_a_manual_check(self):
        r = self.rig
        # Published by the Windows build of the packager: its CNG signature.
        self.release(windows=True)
        r.write_original(version=1, interval=-1, texts={"s16": "PROG_NAME is up to date."})
        r.start_agent()
        # Up, not merely started: a launcher that finds no agent starts one of its own.
        self.assertTrue(wait_until(lambda: any("WinMain" in l for l in r.agent_lines()), 60))
        r.launcher("/TEST=2")  # a manual check: asks before the probe, tells when done
        question, notice = os.path.join(r.dir, "question.txt"), os.path.join(r.dir, "notice.txt")
        self.assertEqual(r.robot_on("X_Agent.exe", question, "sleep:1000,enter"), 0)
        self.assertEqual(r.robot_on("X_Agent.exe", notice, "sleep:2000,enter"), 0)
        self.assertTrue(wait_until(self.installed_done, 120), r.agent_lines())
        with open(notice, "rb") as f:
            self.assertIn("Tool is up to date.", f.read().decode("latin-1"))
        self.assertEqual(r.original()["VersionOriginal"], "2")

    def test_key_rotation_signed_by_the_old_key(self):
        r = self.rig
        # Version 2, announced with the old key's signature, pins the new one
        # in the agent it installs (the agent copy is made from the package).
        self.release(package=r.build_update(sign_key=self.new_key))
        r.write_original(version=1, interval=0)
        r.start_agent()
        self.assertTrue(wait_until(self.installed_done, 180), r.agent_lines())
        self.assertEqual(r.original()["VersionOriginal"], "2")
        # The old agent restarts itself through the new launcher; the fresh
        # X_ copy pins the new key and refuses what the old one signed,
        # version 2's information file included.
        refused = "Release refused (information file): the signature of the information file does not verify"
        self.assertTrue(wait_until(lambda: any(refused in l for l in r.agent_lines()), 90), r.agent_lines())
        self.release(version=3, sign_key=self.new_key)
        records = len(r.engine_records())
        seen = len(r.agent_lines())
        r.launcher("/TEST=0")
        self.assertTrue(wait_until(lambda: any("Result=TRUE" in l for l in r.agent_lines()[seen:]), 120),
                        r.agent_lines()[seen:])
        self.assertEqual(r.original()["VersionOriginal"], "3")
        self.assertEqual(len(r.engine_records()), records + 1)

    def test_tampered_releases_fail_safely(self):
        r = self.rig
        info = os.path.join(r.site, INFO)
        outside = os.path.join(r.dir, "elsewhere")
        os.makedirs(outside)
        shutil.copy(os.path.join(r.app, "dummyapp.exe"), os.path.join(outside, "dummyapp.exe"))

        def edit(change):
            with open(info, "rb") as f:
                text = f.read().decode("latin-1")
            with open(info, "wb") as f:
                f.write(change(text).encode("latin-1"))

        def flip_package(package):
            with open(package, "r+b") as f:
                f.seek(os.path.getsize(package) - 300)
                byte = f.read(1)
                f.seek(-1, 1)
                f.write(bytes([byte[0] ^ 1]))

        def copied_token():
            # Anyone can copy the token; nobody else has the key.
            self.release(sign_key=None, package=r.build_update(sign_key=None))

        def unpinned_package():
            self.release(package=r.build_update(sign_key=None))

        def flipped_byte():
            flip_package(self.release())

        def forged():
            self.release()
            edit(lambda t: t.replace("VersionNew=2", "VersionNew=5"))

        def unsigned_freeze():
            self.release(version=2147483647, sign_key=None, package=r.build_update(sign_key=None))

        def name_original():
            self.release(extra=["--update-name", ORIGINAL])

        def inform_local_program():
            r.publish("--download-url", r.win(r.site), "--version-new", "2", "--inform-file",
                      os.path.join(r.site, "News.inform"), "--inform-message", "", "--inform-url",
                      "C:\\windows\\notepad.exe", "--token-from", r.agent, sign_key=self.key)

        def inform_named_like_the_program():
            r.publish("--download-url", r.win(r.site), "--version-new", "2", "--inform-file",
                      os.path.join(r.site, "dummyapp.exe"), "--inform-message", "news", "--inform-url",
                      "https://example.com/", "--token-from", r.agent, sign_key=self.key)

        def running_elsewhere():
            self.release(extra=["--running-process", r.win(os.path.join(outside, "dummyapp.exe"))])

        cases = [
            ("copied token, unsigned", copied_token, "Release refused (information file): the information file is not signed"),
            ("one flipped byte", flipped_byte,
             "Release refused (update package): the downloaded file's SHA-256 differs from the announced one"),
            ("package that drops the pinned key", unpinned_package,
             "Release refused (update package): the update package pins no signing key"),
            ("forged signature", forged, "the signature of the information file does not verify"),
            ("missing signature", lambda: (self.release(), edit(lambda t: t[:t.index("[Signature]")])),
             "the information file is not signed"),
            ("expired", lambda: self.release(extra=["--valid-until", "2020-01-01T00:00:00Z"]),
             "the information file has expired: 2020-01-01T00:00:00Z"),
            ("replayed older release", lambda: (self.release(), r.write_original(version=2, interval=0)),
             "GetOkToPerformAU = 3 - New version is not higher then old version"),
            ("an older signed file, issued before the one verified last",
             lambda: (self.release(), r.write_original(version=1, interval=0,
                                                       extra={"OriginalSetup": {"IssuedAt": "2099-01-01T00:00:00Z"}})),
             "Release refused (information file): the information file is older than the one verified before"),
            ("another product's signed file",
             lambda: self.release(extra=["--product-from", r.build_update(name="Other.exe", token="other-token")]),
             "Release refused (information file): the information file is signed for another product"),
            ("another channel's signed file", lambda: self.release(extra=["--channel", "beta"]),
             "Release refused (information file): the information file is signed for another channel: beta"),
            ("VersionNew 2147483647 unsigned", unsigned_freeze, "the information file is not signed"),
            ("NameOfUpdateFile .original", name_original, "NameOfUpdateFile is not a plain name of a new file: Tool.original"),
            ("inform address a local program", inform_local_program,
             "the inform address is not http:// or https://: C:\\windows\\notepad.exe"),
            ("RunningProcess outside", running_elsewhere, "RunningProcess is not inside the installation folder"),
            ("inform file named like a program file", inform_named_like_the_program,
             "NameOfInformFile is not a plain name of a new file: dummyapp.exe"),
        ]
        app = r.start_app()
        elsewhere = subprocess.Popen(["wine", os.path.join(outside, "dummyapp.exe"), "dialogs=0", "life=300000"],
                                     env=r.wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r.started.append(elsewhere)
        for name, prepare, reason in cases:
            with self.subTest(name):
                r.write_original(version=1, interval=0)
                prepare()
                self.run_agent_until(reason)
                if "(update package)" in reason:  # told like a foreign package: an error box
                    box = os.path.join(r.dir, f"box-{len(r.agent_lines())}.txt")
                    self.assertEqual(r.robot_on("X_Agent.exe", box, "sleep:500,enter"), 0)
                    with open(box, "rb") as f:
                        self.assertIn("Release refused: ", f.read().decode("latin-1"))
                r.stop_agent()
                self.assertEqual(r.engine_records(), [])
                self.assertEqual(r.original()["VersionOriginal"], "2" if "replayed" in name else "1")
                self.assertFalse(os.path.exists(os.path.join(r.app, "Update.exe")))
                self.assertFalse(any("Result=TRUE" in l for l in r.agent_lines()))
                self.assertIsNone(app.poll(), "the installed program was shut down")
                self.assertIsNone(elsewhere.poll(), "a program outside the installation was shut down")
        self.assertFalse(os.path.exists(r.app_log), "the installed program was asked to close")


class UnsignedInstallation(unittest.TestCase):
    def test_agent_without_a_pinned_key_takes_an_unsigned_release(self):
        r = AgentRig("unsigned_installation")
        self.addCleanup(r.cleanup)
        package = r.build_update()
        r.publish("--download-url", r.win(r.site), "--update-package", package, "--version-new", "2", "--stamp", "4",
                  "--shutdown", "wm-close", "--running-process", "<InstallDir>\\dummyapp.exe")
        r.write_original(version=1, interval=0)
        with r.viewer():
            r.start_agent()
            self.assertTrue(wait_until(lambda: any("PerformAutoUpdate() - END    Result=TRUE" in l
                                                   for l in r.agent_lines()), 180), r.agent_lines())
        r.stop_agent()
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertTrue(any(l.endswith(" Release unsigned, no key pinned (information file)") for l in r.trace_lines()))


if __name__ == "__main__":
    unittest.main()
