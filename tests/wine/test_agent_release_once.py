#!/usr/bin/env python3
"""The agent reads a release once: after the decision, the kept information
file in the program folder is rewritten to name another package, another
place to fetch it from, another program to end (by termination) and to
restart. The agent goes on with what it verified: the published package is
installed, the published program closed by WM_CLOSE and not restarted, the
other program left running, nothing fetched from the other place."""
import os
import shutil
import subprocess
import unittest

from agent_rig import INFO, AgentRig, in_thread, wait_until, write_ini


class ReleaseReadOnce(unittest.TestCase):
    def test_rewriting_the_kept_file_after_the_check_changes_nothing(self):
        r = AgentRig("agent_release_once")
        self.addCleanup(r.cleanup)
        package = r.build_update()
        evil_site = os.path.join(r.dir, "evil")
        os.makedirs(evil_site)
        # Same token (anyone can copy it), another payload.
        r.build_update(name="Evil.exe", version_text=b"evil", folder=evil_site)
        r.publish("--download-url", r.win(r.site), "--update-package", package, "--version-new", "2",
                  "--stamp", "100", "--program-name", "Tool", "--shutdown", "wm-close",
                  "--running-process", "<InstallDir>\\dummyapp.exe", "--confirm-download")
        r.write_original(version=1, interval=0)
        shutil.copy(os.path.join(r.app, "dummyapp.exe"), os.path.join(r.app, "other.exe"))
        app = r.start_app()
        other = subprocess.Popen(["wine", os.path.join(r.app, "other.exe"), "dialogs=0", "life=300000"],
                                 env=r.wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r.started.append(other)
        self.assertTrue(wait_until(lambda: r.pids_of("other.exe"), 30))

        question = os.path.join(r.dir, "question.txt")
        r.start_agent()
        self.assertTrue(wait_until(lambda: 6 in r.decisions(), 120), r.agent_lines())
        write_ini(os.path.join(r.app, INFO), {"NewSetup": {
            "DownloadURL_UPDATE": r.win(evil_site), "NameOfUpdateFile": "Evil.exe",
            "SizeOfUpdateFile": os.path.getsize(os.path.join(evil_site, "Evil.exe")), "VersionNew": 2, "Stamp": 100,
            "ProgramName": "Tool", "ShutDownMethod": "Using Terminate Process",
            "RunningProcess": "<InstallDir>\\other.exe", "RestartProcess": 1, "RequestConfirmationBeforeDownload": 1}})
        # The download question comes after the decision; answered once the file is rewritten.
        self.assertEqual(r.robot_on("X_Agent.exe", question, "key:y"), 0)
        self.assertTrue(wait_until(lambda: any("PerformAutoUpdate() - END" in l for l in r.agent_lines()), 120),
                        r.agent_lines())
        r.stop_agent()

        agent = r.agent_lines()
        self.assertTrue(any(l.endswith("PerformAutoUpdate() - END    Result=TRUE") for l in agent), agent)
        self.assertFalse(any("Evil.exe" in l or r.win(evil_site) in l for l in agent), agent)
        path = r.win(os.path.join(r.app, "dummyapp.exe"))
        self.assertTrue(any(l.endswith("Shut Down Process() - START  (" + path + ")  Method: Using WM_CLOSE")
                            for l in agent), agent)
        with open(os.path.join(r.app, "app-data.txt"), "rb") as f:
            self.assertEqual(f.read(), b"version 2")
        self.assertEqual(len(r.engine_records()), 1)
        self.assertTrue(r.pids_of("other.exe"), "the program the rewrite named was ended")
        self.assertIsNone(other.poll())
        self.assertTrue(wait_until(lambda: app.poll() is not None, 30), "the published program was not closed")
        self.assertFalse(r.app_pids(), "restarted, which only the rewrite asked for")
        self.assertEqual(r.original()["VersionOriginal"], "2")


if __name__ == "__main__":
    unittest.main()
