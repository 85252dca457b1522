#!/usr/bin/env python3
"""Channels under Wine: a stable agent takes the stable information file and
never asks for the beta one; an administrator's /CHANNEL=beta, given to the
agent launcher, is kept with the installation and the agent then takes the
beta file, keeping its local copy under the package's own name. The site is
the test server, or nginx with BRELOK_SITE=nginx."""
import os
import subprocess
import unittest

from agent_rig import INFO, PACK, AgentRig, read_ini, wait_until
from brelok_wine import scratch_dir

BETA_INFO = "Tool.Update.beta.info"
INSTALLED = "PerformAutoUpdate() - END    Result=TRUE"


class Channels(unittest.TestCase):
    def setUp(self):
        self.key = os.path.join(scratch_dir("channels_keys"), "publisher.key")
        subprocess.run([PACK, "keygen", "-o", self.key], check=True, stdout=subprocess.DEVNULL)
        self.rig = AgentRig("channels", sign_key=self.key)
        self.addCleanup(self.rig.cleanup)
        self.location = self.rig.serve_site(self)

    def publish(self, info_name: str, channel: str, version: int):
        r = self.rig
        package = r.build_update(name=f"Update{version}.exe", version_text=b"version %d" % version)
        subprocess.run([PACK, "publish", "--info-file", os.path.join(r.site, info_name), "--download-url",
                        self.location, "--update-package", package, "--version-new", str(version),
                        "--program-name", "Tool", "--shutdown", "wm-close",
                        "--running-process", "<InstallDir>\\dummyapp.exe", "--channel", channel,
                        "--sign-key", self.key], check=True, stdout=subprocess.DEVNULL)

    def wait_installed(self, seen: int) -> list:
        """Waits for the update and for the first decision of the agent's
        successor (it restarts itself after an update), then stops it."""
        r = self.rig
        def after_install():
            lines = r.agent_lines()[seen:]
            done = [i for i, l in enumerate(lines) if INSTALLED in l]
            return done and any("GetOkToPerformAU = " in l for l in lines[done[0]:])
        found = wait_until(after_install, 180)
        r.stop_agent()
        lines = r.agent_lines()[seen:]
        self.assertTrue(found, lines)
        return lines

    def test_beta_agent_takes_the_beta_file(self):
        r = self.rig
        self.publish(INFO, "stable", 2)
        self.publish(BETA_INFO, "beta", 3)
        r.write_original(version=1, interval=0)
        r.start_agent()
        lines = self.wait_installed(0)
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertFalse(any(BETA_INFO in l for l in lines), lines)
        if r.site_kind != "folder":
            self.assertFalse(any(BETA_INFO in e["served"] for e in r.requests()))

        r.write_original(version=1, interval=0)
        seen = len(r.agent_lines())
        r.launcher("/CHANNEL=beta")
        lines = self.wait_installed(seen)
        self.assertTrue(any("Download START" in l and BETA_INFO in l for l in lines), lines)
        self.assertEqual(r.original()["VersionOriginal"], "3")
        self.assertEqual(r.original()["Channel"], "beta")
        kept = read_ini(os.path.join(r.app, INFO))
        self.assertEqual((kept["NewSetup"]["VersionNew"], kept["Release"]["Channel"]), ("3", "beta"))
        self.assertFalse(os.path.exists(os.path.join(r.app, BETA_INFO)))


if __name__ == "__main__":
    unittest.main()
