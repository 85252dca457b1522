#!/usr/bin/env python3
"""The update agent installs a release end to end under Wine: one probe at
the first tick, decision OK, the package copied from the update folder and
checked, the installation question answered by the robot, the application
closed, the new setup run through the stand-in engine, VersionOriginal
updated, the application restarted and the agent replaced by a fresh copy.
A package with a foreign token is refused and installs nothing. Folders
linked under C:\\TEMP stay intact through an update, nothing is made there."""
import os
import re
import subprocess
import unittest

from agent_rig import BUILD, TOKEN, AgentRig, failed_end, in_thread, wait_until
from brelok_wine import links_under_c_temp


class TimerDrivenUpdate(unittest.TestCase):
    def setUp(self):
        self.rig = AgentRig(self.id().split(".")[-1])
        self.addCleanup(self.rig.cleanup)

    def prepare(self, method: str, token=TOKEN, restart=True):
        r = self.rig
        package = r.build_update(token=token)
        options = ["--download-url", r.win(r.site), "--update-package", package, "--version-new", "2",
                   "--stamp", "100", "--program-name", "Tool", "--shutdown", method,
                   "--running-process", "<InstallDir>\\dummyapp.exe", "--confirm-install"]
        if restart:
            options.append("--restart")
        r.publish(*options)
        r.write_original(version=1, interval=0,
                         texts={"s14": "Install <B>PROG_NAME</B> now?", "s16": "PROG_NAME is up to date."})

    def test_update_closes_installs_restarts_and_replaces_the_agent(self):
        r = self.rig
        self.prepare("wm-close")
        r.start_app()
        question = os.path.join(r.dir, "question.txt")
        precious = os.path.join(r.dir, "precious")
        os.makedirs(precious)
        with open(os.path.join(precious, "keep.txt"), "w") as f:
            f.write("keep\n")
        c_temp = os.path.join(r.wine.env["WINEPREFIX"], "drive_c", "TEMP")
        with links_under_c_temp(r.wine, precious) as before, r.viewer():
            thread, result = in_thread(r.robot, f'"{r.win(r.x_agent)}" /SleepX=0', question, "sleep:3000,key:y")
            # A picture of the question for a person to look at.
            self.assertTrue(wait_until(lambda: any("Download END:" in l and "Update.exe" in l
                                                   for l in r.agent_lines()), 120))
            subprocess.run(["sleep", "2"])
            subprocess.run(["import", "-window", "root", os.path.join(BUILD, "screenshot-update-question.png")],
                           env=r.wine.env, check=True)
            thread.join(300)
            [code] = result
            self.assertTrue(wait_until(lambda: r.app_pids(), 30), "application not restarted")
            # By the desktop's shell, not with the elevated agent's token.
            app = r.win(os.path.join(r.app, "dummyapp.exe"))
            self.assertTrue(any(l.endswith(f"Restart of {app}: started through the desktop shell")
                                for l in r.agent_lines()), r.agent_lines())
            # The launcher started by the old agent waits 10 s, then brings up
            # a fresh X_ copy.
            self.assertTrue(wait_until(lambda: r.pids_of("X_Agent.exe"), 60), "no fresh agent")
            self.assertTrue(wait_until(lambda: len(r.decisions()) == 2, 60), r.decisions())
            r.stop_agent()
            self.assertEqual(sorted(os.listdir(c_temp)), before)
        self.assertEqual(os.listdir(precious), ["keep.txt"])
        self.assertEqual(code, 0)
        with open(question, "rb") as f:
            record = f.read().decode("latin-1")
        self.assertIn("text=CONFIRM\\r\\n\\r\\nInstall Tool now?", record)
        self.assertIn("bold=0-7,19-23\n", record)  # the heading and the program name

        # One probe, decision OK; the fresh agent's probe sees the release
        # it has just handled.
        self.assertEqual(r.decisions(), [6, 2])
        # The old copy left its file to the successor instead of deleting it
        # on its way out, which raced the successor's own copy.
        lines = r.agent_lines()
        self.assertTrue(any(l.endswith("X_ copy left to the successor") for l in lines))
        # Having started the successor it destroyed its window, whose
        # handler ended the message loop.
        handed = [i for i, l in enumerate(lines) if l.endswith(".. DestroyWindow()")]
        self.assertEqual(len(handed), 1, lines)
        self.assertTrue(any(l.endswith(".. DestroyMainWindow() - End") for l in lines[handed[0]:]), lines)
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertEqual(r.original()["Stamp"], "100")
        with open(os.path.join(r.app, "app-data.txt"), "rb") as f:
            self.assertEqual(f.read(), b"version 2")
        [cmdline] = r.engine_records()
        # The engine gets the kept copy in the installation folder, which the
        # agent wrote from the verified values: the engine finds the
        # installation by it.
        given = re.search(r'/OriginalInfoFile="([^"]*)"', cmdline).group(1)
        self.assertEqual(given.lower(), r.win(os.path.join(r.app, "Tool.Update.info")).lower())
        self.assertIn("/AutoUpdateProg", cmdline)
        # The package is gone from the program folder; the application got
        # WM_CLOSE (15, 255) and was started again.
        self.assertFalse(os.path.exists(os.path.join(r.app, "Update.exe")))
        with open(r.app_log) as f:
            self.assertIn("close 15 255", f.read())
        lines = r.trace_lines()
        path = r.win(os.path.join(r.app, "dummyapp.exe"))
        self.assertIn(f"TRUE TRUE >{path}<", lines)
        # The first agent's own lines (programs of other scenarios may trace too).
        [pid] = [l.split()[0] for l in lines if l.endswith(f"==== STUB START ====> {r.win(r.x_agent)} /SleepX=0<")]
        self.assertIn(f"{pid} AutoUpdateTimerCount=1", lines)
        self.assertIn(f"{pid} ShotTimeStatus=2", lines)
        self.assertIn(f"{pid} GetOkToPerformAU=6", lines)
        for mark in (4, 5, 6, 7, 9, 10, 11, 12, 13):
            self.assertIn(f"{pid} ==== PerformAutoUpdate-{mark} ====", lines)
        agent = r.agent_lines()
        self.assertTrue(any(l.endswith("Shut Down Process() - START  (" + path + ")  Method: Using WM_CLOSE")
                            for l in agent), agent)
        self.assertTrue(any(l.endswith("PerformAutoUpdate() - END    Result=TRUE") for l in agent))
        restart = r.win(r.app) + "\\Agent.exe /_ZZ=99 /WAIT=10 /TRANSIENT=|255|255|255|255|255|255|255|255|"
        self.assertTrue(any(l.endswith(".. WinExec - " + restart) for l in agent), agent)
        self.assertTrue(any(l.endswith("WinExec: " + r.win(r.x_agent) + " /TRANSIENTx=|255|255|255|255|255|255|255|255|")
                            for l in agent), agent)

    def test_foreign_token_is_refused_and_nothing_changes(self):
        r = self.rig
        self.prepare("terminate", token="somebody-else")
        r.start_app()
        box = os.path.join(r.dir, "box.txt")
        with r.viewer():
            thread, result = in_thread(r.robot, f'"{r.win(r.x_agent)}" /SleepX=0', box, "enter")
            self.assertTrue(wait_until(lambda: any("PerformAutoUpdate() - END" in l for l in r.agent_lines()), 120),
                            r.agent_lines())
            r.stop_agent()
            thread.join(300)
        self.assertEqual(result, [0])
        with open(box, "rb") as f:
            self.assertIn("text=ERROR\\r\\n\\r\\nBad Secret Token!", f.read().decode("latin-1"))
        self.assertEqual(r.decisions(), [6])
        self.assertEqual(r.original()["VersionOriginal"], "1")
        self.assertFalse(os.path.exists(os.path.join(r.app, "Update.exe")), "foreign package kept")
        self.assertFalse(os.path.exists(os.path.join(r.app, "app-data.txt")))
        self.assertEqual(r.engine_records(), [])
        self.assertTrue(r.app_pids(), "the application was stopped")
        self.assertTrue(any(l.endswith("ERROR: Bad Secret Token!") for l in r.agent_lines()))
        self.assertTrue(any(failed_end("verify", ".*Bad Secret Token!.*").search(l) for l in r.agent_lines()),
                        r.agent_lines())

    def test_refused_installation_deletes_the_package(self):
        r = self.rig
        self.prepare("terminate")
        first = r.start_app()
        question = os.path.join(r.dir, "question.txt")
        thread, result = in_thread(r.robot_on, "X_Agent.exe", question, "key:n")
        r.start_agent()
        thread.join(240)
        self.assertEqual(result, [0])
        end = failed_end("confirm-install", "the user declined the installation")
        self.assertTrue(wait_until(lambda: any(end.search(l) for l in r.agent_lines()), 60), r.agent_lines())
        self.assertFalse(os.path.exists(os.path.join(r.app, "Update.exe")), "refused package kept")
        self.assertEqual(r.original()["VersionOriginal"], "1")
        self.assertEqual(r.original()["Stamp"], "100")  # offered: asked again after the re-ask time
        self.assertEqual(r.engine_records(), [])
        self.assertIsNone(first.poll())

    def test_a_leftover_file_of_the_update_name_blocks_nothing(self):
        r = self.rig
        # What a failed delete or a restarting setup leaves in the program
        # folder; the download goes to a private folder, never here.
        leftover = os.path.join(r.app, "Update.exe")
        with open(leftover, "wb") as f:
            f.write(b"left over")
        package = r.build_update()
        r.publish("--download-url", r.win(r.site), "--update-package", package, "--version-new", "2",
                  "--stamp", "100", "--program-name", "Tool", "--shutdown", "none")
        r.write_original(version=1, interval=0)
        r.start_agent()
        self.assertTrue(wait_until(lambda: any(l.endswith("PerformAutoUpdate() - END    Result=TRUE")
                                               for l in r.agent_lines()), 120), r.agent_lines())
        self.assertEqual(r.original()["VersionOriginal"], "2")
        with open(leftover, "rb") as f:
            self.assertEqual(f.read(), b"left over")

    def test_failing_engine_is_logged_with_its_exit_code(self):
        r = self.rig
        package = r.build_update(consume=False, exit_code=3)
        r.publish("--download-url", r.win(r.site), "--update-package", package, "--version-new", "2",
                  "--stamp", "100", "--program-name", "Tool", "--shutdown", "none")
        r.write_original(version=1, interval=0)
        r.start_agent()
        end = failed_end("install", "the setup engine did not report success", "3")
        self.assertTrue(wait_until(lambda: any(end.search(l) for l in r.agent_lines()), 120), r.agent_lines())
        self.assertEqual(len(r.engine_records()), 1)
        self.assertEqual(r.original()["VersionOriginal"], "1")

    def test_missing_package_is_reported_as_not_found(self):
        r = self.rig
        # Announced small enough to pass the size test without a file there.
        r.publish("--download-url", r.win(r.site), "--update-name", "Update.exe", "--update-size", "50",
                  "--version-new", "2", "--stamp", "100", "--program-name", "Tool", "--shutdown", "terminate",
                  "--confirm-download", "--running-process", r.win(os.path.join(r.app, "dummyapp.exe")))
        r.write_original(version=1, interval=0)
        question, notice = os.path.join(r.dir, "question.txt"), os.path.join(r.dir, "notice.txt")
        r.start_agent()
        self.assertEqual(r.robot_on("X_Agent.exe", question, "key:y"), 0)
        self.assertEqual(r.robot_on("X_Agent.exe", notice, "enter"), 0)
        end = failed_end("download", ".*File not Found!")
        self.assertTrue(wait_until(lambda: any(end.search(l) for l in r.agent_lines()), 60), r.agent_lines())
        with open(notice, "rb") as f:
            text = f.read().decode("latin-1")
        self.assertIn("title=Attention", text)
        self.assertIn(r.win(r.site).replace("\\", "\\\\") + "\\\\Update.exe\\r\\n\\r\\nFile not Found!", text)
        self.assertNotIn("Bad Secret Token!", "\n".join(r.agent_lines()))
        self.assertEqual(r.original()["VersionOriginal"], "1")


if __name__ == "__main__":
    unittest.main()
