#!/usr/bin/env python3
"""The update decision under Wine: one running agent probing every second
(or when asked) while the settings files change under it shows each decision code 0 to 5
with its exact reason in the agent log, and survives a .original file that
is missing, empty or huge. Nothing is installed on the way."""
import os
import unittest

from agent_rig import INFO, ORIGINAL, AgentRig, wait_until, write_ini, write_whole

REASONS = {
    0: "Error downloading .INFO file",
    1: "Error reading .ORIGINAL file",
    2: "Too early for retesting",
    3: "New version is not higher then old version",
    4: '"Valid for version" mismatch',
    5: "Download file size error",
}


class Decisions(unittest.TestCase):
    def setUp(self):
        self.rig = AgentRig("agent_decisions")
        self.addCleanup(self.rig.cleanup)
        with open(os.path.join(self.rig.site, "Update.exe"), "wb") as f:
            f.write(b"x" * 1000)

    def info(self, **values):
        r = self.rig
        new_setup = {"DownloadURL_UPDATE": r.win(r.site), "NameOfUpdateFile": "Update.exe", "SizeOfUpdateFile": 1000,
                     "VersionNew": 8, "Stamp": 100, "ValidVersions": "", "ProgramName": "Tool"}
        new_setup.update(values)
        write_ini(os.path.join(r.site, INFO), {"NewSetup": new_setup, "General": {"AutoInform": 0}})

    def original(self, text=None, **values):
        path = os.path.join(self.rig.app, ORIGINAL)
        if text is not None:
            write_whole(path, text)
            return
        setup = {"VersionOriginal": 7, "ProbeSecondsInterval": 1, "ReAskSecondsInterval": 0, "Stamp": 1,
                 "ProgramName": "Tool"}
        setup.update(values)
        write_ini(path, {"OriginalSetup": setup})

    def expect(self, code, prepare, force=False):
        """Prepares the files until the agent's latest decision is code.
        Writing again covers a probe that rewrote the .original file
        meanwhile; force asks for the probe through the agent launcher."""
        r = self.rig
        seen = len(r.decisions())

        def step():
            prepare()
            if force:
                r.launcher("/TEST=0")

        def latest():
            decisions = r.decisions()
            if len(decisions) > seen and decisions[-1] == code:
                return True
            step()
            return False

        step()
        self.assertTrue(wait_until(latest, 60), f"code {code}: {r.decisions()[seen:]}")

    def test_each_code_with_its_reason(self):
        r = self.rig
        self.info()
        self.original()
        r.start_agent()
        # An empty information file in the update folder (no network is asked).
        self.expect(0, lambda: open(os.path.join(r.site, INFO), "w").close())
        self.expect(1, lambda: (self.info(), self.original(VersionOriginal=0)))
        self.expect(2, lambda: self.original(Stamp=100))
        self.expect(3, lambda: (self.info(VersionNew=7), self.original()))
        self.expect(4, lambda: (self.info(ValidVersions="5,6"), self.original()))
        self.expect(5, lambda: (self.info(SizeOfUpdateFile=1100), self.original()))
        # A huge .original with the keys at its end still reads.
        filler = "".join(f"[Filler{i}]\nKey=" + "v" * 200 + "\n" for i in range(10000))
        self.expect(3, lambda: (self.info(VersionNew=7), self.original(
            text=filler + "[OriginalSetup]\nVersionOriginal=7\nProbeSecondsInterval=1\nStamp=1\n")))
        # Without a .original file the interval reads 0: one more probe, then
        # only probes asked for from outside.
        self.expect(1, lambda: os.path.exists(os.path.join(r.app, ORIGINAL)) and
                    os.remove(os.path.join(r.app, ORIGINAL)))
        self.expect(1, lambda: self.original(text=""), force=True)
        self.expect(3, lambda: self.original(ProbeSecondsInterval=-1), force=True)
        r.stop_agent()

        lines = r.agent_lines()
        for code, reason in REASONS.items():
            self.assertTrue(any(l.endswith(f"GetOkToPerformAU = {code} - {reason}") for l in lines), code)
        self.assertNotIn(6, r.decisions())
        # The size test names what it compared.
        self.assertTrue(any(l.endswith("  InfoSize=1100") for l in lines))
        self.assertTrue(any(l.endswith("  HttpSize=1000") for l in lines))
        self.assertTrue(any(l.endswith("  URL=" + r.win(r.site) + "\\Update.exe") for l in lines))
        self.assertFalse(os.path.exists(os.path.join(r.app, "Update.exe")))


if __name__ == "__main__":
    unittest.main()
