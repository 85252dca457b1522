#!/usr/bin/env python3
"""The kept information file is the agent's own and holds only what it
verified: it is written after the check, as a new file (a hard link planted
in its place leads nowhere), and a refused file leaves it as it was, whether
the release carries a second [NewSetup], a section the agent does not know,
or a forged value fetched by the fetch-only command of a linked application.
What is kept holds only the keys the agent reads, with the signature."""
import os
import subprocess
import unittest

from agent_rig import HELPERS, INFO, PACK, AgentRig, read_ini, wait_until
from brelok_wine import scratch_dir


class KeptInformationFile(unittest.TestCase):
    def test_kept_only_after_the_check_and_never_through_a_planted_file(self):
        keys = scratch_dir("agent_kept_info_keys")
        key = os.path.join(keys, "publisher.key")
        subprocess.run([PACK, "keygen", "-o", key], check=True, stdout=subprocess.DEVNULL)
        r = AgentRig("agent_kept_info", sign_key=key)
        self.addCleanup(r.cleanup)
        site_info, kept = os.path.join(r.site, INFO), os.path.join(r.app, INFO)
        package = os.path.join(r.site, "Update.exe")  # never downloaded: no release here is newer
        with open(package, "wb") as f:
            f.write(b"x" * 10)

        def publish(version=2):
            r.publish("--download-url", r.win(r.site), "--update-package", package, "--product-from", r.agent,
                      "--version-new", str(version), "--stamp", "7", "--program-name", "Tool", sign_key=key)

        def edit(change):
            with open(site_info, "rb") as f:
                text = f.read().decode("latin-1")
            with open(site_info, "wb") as f:
                f.write(change(text).encode("latin-1"))

        def probe_until(text):
            seen = len(r.agent_lines())
            r.launcher("/TEST=0")
            self.assertTrue(wait_until(lambda: any(text in l for l in r.agent_lines()[seen:]), 90),
                            r.agent_lines()[seen:])

        # A file planted where the copy is kept, linked to one elsewhere.
        victim = os.path.join(r.dir, "victim.txt")
        with open(victim, "w") as f:
            f.write("victim")
        os.link(victim, kept)
        publish()
        r.write_original(version=2, interval=-1)  # nothing newer: the probe only fetches and keeps
        r.start_agent()
        self.assertTrue(wait_until(lambda: any("WinMain" in l for l in r.agent_lines()), 60))
        probe_until("GetOkToPerformAU = 3")
        with open(victim) as f:
            self.assertEqual(f.read(), "victim")
        self.assertEqual(os.stat(kept).st_nlink, 1)
        copy = read_ini(kept)
        self.assertEqual(copy["NewSetup"]["VersionNew"], "2")
        self.assertIn("ECDSA_P256_SHA256", copy["Signature"])
        with open(kept, "rb") as f:
            verified = f.read()

        cases = [
            ("second [NewSetup]", lambda: edit(lambda t: t + "\r\n[NewSetup]\r\nRunningProcess=C:\\evil.exe\r\n"),
             "Release refused (information file): the information file has a section twice: NewSetup"),
            ("unknown section", lambda: edit(lambda t: t + "\r\n[Engine]\r\nRun=evil.exe\r\n"),
             "Release refused (information file): the information file has a section the agent does not know: Engine"),
            ("second key", lambda: edit(lambda t: t.replace("[NewSetup]\r\n", "[NewSetup]\r\nVersionNew=9\r\n")),
             "Release refused (information file): the information file has a key twice: NewSetup.VersionNew"),
        ]
        for name, tamper, reason in cases:
            with self.subTest(name):
                publish(version=3)
                tamper()
                probe_until(reason)
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(), verified)

        # The fetch-only command of a linked application checks too.
        publish(version=3)
        edit(lambda t: t.replace("VersionNew=3", "VersionNew=5"))
        client_out = os.path.join(r.dir, "client.txt")
        client = subprocess.Popen(["wine", os.path.join(HELPERS, "agentclient.exe"), f"out={r.win(client_out)}",
                                   "msg=49001", "commands=32:0", "ms=60000"], env=r.wine.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r.started.append(client)
        self.assertTrue(wait_until(lambda: os.path.exists(client_out) and os.path.getsize(client_out) > 0, 60))
        with open(client_out) as f:
            hwnd = f.readline().strip().split("=")[1]
        seen = len(r.agent_lines())
        self.assertEqual(r.launcher(f"/WM_MSG={hwnd}:49001"), 0)
        refused = "the signature of the information file does not verify"
        self.assertTrue(wait_until(lambda: any(refused in l for l in r.agent_lines()[seen:]), 60),
                        r.agent_lines()[seen:])
        self.assertFalse(any("GetOkToPerformAU" in l for l in r.agent_lines()[seen:]))
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), verified)
        r.stop_agent()
        self.assertEqual(r.original()["VersionOriginal"], "2")


if __name__ == "__main__":
    unittest.main()
