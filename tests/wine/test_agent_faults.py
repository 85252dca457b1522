#!/usr/bin/env python3
"""The agent killed at every step of an update, by process, and started
again: during the information file's fetch, during the package's download,
with the package downloaded and not yet installed, while the setup engine
runs and between the engine's end and the agent's record of it. Each ends
with the new release installed whole (version, files, no record left), the
engine run once and the package sent whole at most once: a download cut by
the kill goes on from where it stopped. A release halted while its download
was cut short is not continued: the download is dropped and logged. The end
of the session (WM_QUERYENDSESSION, WM_ENDSESSION sent to the agent's
window) cancels the transfer, keeps it for the next start, and the agent
ends by itself."""
import json
import os
import signal
import subprocess
import time
import unittest

import http_server
from agent_rig import HELPERS, INFO, PACK, AgentRig, wait_until
from brelok_wine import scratch_dir

PACKAGE = "Update.exe"
PENDING = "Tool.pending"
INSTALLED = "PerformAutoUpdate() - END    Result=TRUE"
FOUND = "Update under way: "
CONTINUED_REFUSED = "Continued download failed its check, downloaded again: "
CONTINUED = "Download continued: "
DROPPED = "Download under way dropped: "
ENGINE_RUNS = "Interrupted installation: the engine still runs, waiting for it"
SETTLED = "Interrupted installation completed: version 2"
SESSION = "Session ending: "


class KilledAgent(unittest.TestCase):
    def setUp(self):
        name = self.id().split(".")[-1]
        self.key = None
        if "halt" in name or "signed" in name:
            self.key = os.path.join(scratch_dir(name + "_keys"), "publisher.key")
            subprocess.run([PACK, "keygen", "-o", self.key], check=True, stdout=subprocess.DEVNULL)
        self.rig = AgentRig(name, sign_key=self.key)
        self.addCleanup(self.rig.cleanup)
        self.log = os.path.join(self.rig.dir, "http-log.jsonl")

    # -- the release and the server
    def publish(self, port, *extra, engine=None, interval=0):
        r = self.rig
        url = f"http://127.0.0.1:{port}/files"
        r.set_update_site(url)
        package = r.build_update(engine=engine)
        self.size = os.path.getsize(package)
        r.publish("--download-url", url, "--update-package", package, "--version-new", "2", "--stamp", "4",
                  "--program-name", "Tool", "--shutdown", "none", *extra, sign_key=self.key)
        r.write_original(version=1, interval=interval)

    def stall(self, name, at, trickle=False):
        with open(os.path.join(self.rig.site, name + ".meta"), "w") as f:
            json.dump({"stall_at": at, "trickle": trickle}, f)

    def unstall(self, name):
        os.remove(os.path.join(self.rig.site, name + ".meta"))

    def stalled(self, name):
        return any(e.get("stalled") == f"/files/{name}" for e in http_server.read_log(self.log))

    def package_answers(self):
        """The answers that carried the package's body (not the one-byte
        length probes), once the server logged them."""
        return [e for e in http_server.read_log(self.log)
                if e.get("served") == f"/files/{PACKAGE}" and e.get("range") != "bytes=0-0"]

    def halt(self):
        r = self.rig
        subprocess.run([PACK, "rollout", "--info-file", os.path.join(r.site, INFO), "--sign-key", self.key, "--halt"],
                       check=True, stdout=subprocess.DEVNULL)
        # The test server's validators follow the date, not the bytes: the
        # re-signed file gets a date of its own, as a real server gives it.
        with open(os.path.join(r.site, INFO + ".meta"), "w") as f:
            json.dump({"last_modified": "Thu, 10 Dec 2026 09:15:00 GMT"}, f)

    # -- the agent
    def agent_pids(self):
        """The agent's processes; not the engine, whose command line names
        the agent too."""
        def program(pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    return f.read().split(b"\0")[0].decode("latin-1").lower()
            except OSError:
                return ""
        return [pid for pid in self.rig.pids_of("X_Agent.exe") if program(pid).endswith("x_agent.exe")]

    def kill_agent(self):
        pids = self.agent_pids()
        self.assertTrue(pids, "no agent to kill")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: not self.agent_pids(), 30), "the agent did not end")

    def start_again(self):
        """Starts the agent again; returns the agent log's length before."""
        r = self.rig
        seen = len(r.agent_lines())
        r.start_agent()
        self.assertTrue(wait_until(lambda: any("=== START ===" in l for l in r.agent_lines()[seen:]), 60))
        return seen

    def wait_for(self, text, since, seconds=180):
        r = self.rig
        found = wait_until(lambda: any(text in l for l in r.agent_lines()[since:]), seconds)
        self.assertTrue(found, f"{text!r} not in {r.agent_lines()[since:]}")

    def kill_in_a_stalled_download(self):
        """Starts the agent, stops the package's answer halfway and kills
        the agent there; the next start finds a partial download."""
        r = self.rig
        self.stall(PACKAGE, self.size // 2)
        r.start_agent()
        self.assertTrue(wait_until(lambda: self.stalled(PACKAGE), 120), r.agent_lines())
        time.sleep(1)  # the bytes sent before the stall reach the partial file
        self.kill_agent()

    def pending(self) -> str:
        path = os.path.join(self.rig.app, PENDING)
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def pending_value(self, key) -> str:
        values = [l.split("=", 1)[1] for l in self.pending().splitlines() if l.startswith(key + "=")]
        self.assertEqual(len(values), 1, self.pending())
        return values[0]

    def unix_path(self, windows_path) -> str:
        path = subprocess.run(["winepath", "-u", windows_path], env=self.rig.wine.env, stdout=subprocess.PIPE,
                              text=True).stdout.strip()
        self.assertTrue(path, windows_path)
        return path

    # -- the two whole states
    def assert_new_release_whole(self, answers_checked=False):
        r = self.rig
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertEqual(r.original()["Stamp"], "4")
        self.assertEqual(len(r.engine_records()), 1, "the release was installed twice")
        with open(os.path.join(r.app, "app-data.txt"), "rb") as f:
            self.assertEqual(f.read(), b"version 2")
        self.assertEqual(self.pending(), "", "a record of the finished update is left")
        if answers_checked:
            return
        # No second whole download: the package's body went out whole once,
        # or cut by the kill and then continued from where the client's file
        # ended (the server sends more than arrives: what its socket held).
        answers = self.package_answers()
        self.assertTrue(answers, "nothing of the package was sent")
        self.assertEqual([e["status"] for e in answers[1:]], [206] * (len(answers) - 1), answers)
        for continued in answers[1:]:
            start = int(continued["range"].split("=")[1].rstrip("-"))
            self.assertTrue(0 < start < self.size, answers)
            self.assertEqual(continued["bytes"], self.size - start, answers)
        if len(answers) == 1:
            self.assertEqual((answers[0]["status"], answers[0]["bytes"]), (200, self.size))

    def assert_old_release_whole(self):
        r = self.rig
        self.assertEqual(r.original()["VersionOriginal"], "1")
        self.assertEqual(r.engine_records(), [])
        self.assertFalse(os.path.exists(os.path.join(r.app, "app-data.txt")))
        self.assertEqual(self.pending(), "")

    # -- the steps
    def test_killed_during_the_information_fetch(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            self.publish(port)
            self.stall(INFO, 40)
            r.start_agent()
            self.assertTrue(wait_until(lambda: self.stalled(INFO), 60))
            self.kill_agent()
            self.assertEqual(self.pending(), "")
            self.unstall(INFO)
            seen = self.start_again()
            self.wait_for(INSTALLED, seen)
            r.stop_agent()
            self.assert_new_release_whole()

    def test_killed_during_the_download_continues_it(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            self.publish(port)
            self.kill_in_a_stalled_download()
            self.assertIn("Phase=download\r\n", self.pending())
            self.unstall(PACKAGE)
            seen = self.start_again()
            self.wait_for(INSTALLED, seen)
            r.stop_agent()
            lines = r.agent_lines()[seen:]
            self.assertTrue(any(l.endswith(FOUND + "download, version 2, stamp 4") for l in lines), lines)
            self.assertTrue(any(CONTINUED + "download in " in l for l in lines), lines)
            self.assert_new_release_whole()
            self.assertEqual([e["status"] for e in self.package_answers()], [200, 206])

    def test_killed_with_the_package_downloaded(self):
        # The record knows no "verified": a kill anywhere between the end of
        # the download and the engine's start leaves the same record, and the
        # package is checked again before use. The agent is killed where it
        # waits there: at the question before the installation.
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            self.publish(port, "--confirm-install")
            r.start_agent()
            self.assertTrue(wait_until(lambda: "Phase=downloaded\r\n" in self.pending(), 120), r.agent_lines())
            time.sleep(2)
            self.kill_agent()
            seen = self.start_again()
            self.assertEqual(r.robot_on("X_Agent.exe", os.path.join(r.dir, "question.txt"), "key:y"), 0)
            self.wait_for(INSTALLED, seen)
            r.stop_agent()
            lines = r.agent_lines()[seen:]
            self.assertTrue(any(CONTINUED + "downloaded in " in l for l in lines), lines)
            self.assertFalse(any("Download START" in l and PACKAGE in l for l in lines), lines)
            self.assert_new_release_whole()

    def test_killed_while_the_engine_runs(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            self.publish(port, engine={"wait_ms": 20000})
            r.start_agent()
            self.assertTrue(wait_until(lambda: os.path.exists(r.record) and "waiting=1" in open(r.record).read(),
                                       120), r.agent_lines())
            self.kill_agent()
            self.assertIn("Phase=install\r\n", self.pending())
            extraction = self.unix_path(self.pending_value("EngineFolder"))
            seen = self.start_again()
            self.wait_for(SETTLED, seen, 120)
            # The next probe finds the release installed.
            self.assertTrue(wait_until(lambda: len(r.decisions()) >= 2, 60), r.agent_lines())
            r.stop_agent()
            lines = r.agent_lines()[seen:]
            self.assertTrue(any(l.endswith(ENGINE_RUNS) for l in lines), lines)
            self.assertNotEqual(r.decisions()[-1], 6)
            self.assert_new_release_whole()
            self.assertFalse(os.path.exists(extraction), "the engine's extraction folder is left")

    def test_killed_between_the_engine_and_the_installed_state(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            # The engine installs, then ends the agent before it ends itself.
            self.publish(port, engine={"kill_starter": 1})
            r.start_agent()
            self.assertTrue(wait_until(lambda: os.path.exists(r.record) and "starter_killed=1" in open(r.record).read(),
                                       120), r.agent_lines())
            self.assertTrue(wait_until(lambda: not self.agent_pids(), 30))
            self.assertEqual(r.original()["VersionOriginal"], "1")
            self.assertIn("Phase=install\r\n", self.pending())
            extraction = self.unix_path(self.pending_value("EngineFolder"))
            seen = self.start_again()
            self.wait_for(SETTLED, seen, 120)
            self.assertTrue(wait_until(lambda: len(r.decisions()) >= 2, 60), r.agent_lines())
            r.stop_agent()
            self.assertFalse(any(l.endswith(ENGINE_RUNS) for l in r.agent_lines()[seen:]))
            self.assertNotEqual(r.decisions()[-1], 6)
            self.assert_new_release_whole()
            self.assertFalse(os.path.exists(extraction), "the engine's extraction folder is left")

    def test_signed_continued_download_that_fails_its_check_starts_over(self):
        # The partial file as a power failure may leave it: bytes the disk
        # never got. The digest catches it, and the package comes again whole.
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            self.publish(port)
            self.kill_in_a_stalled_download()
            folder = self.unix_path(self.pending_value("Folder"))
            partials = [n for n in os.listdir(folder) if n.startswith(PACKAGE + ".")]
            self.assertEqual(len(partials), 1, os.listdir(folder))
            with open(os.path.join(folder, partials[0]), "r+b") as f:
                f.seek(1000)
                f.write(b"\0" * 64)
            self.unstall(PACKAGE)
            seen = self.start_again()
            self.wait_for(INSTALLED, seen)
            r.stop_agent()
            lines = r.agent_lines()[seen:]
            self.assertTrue(any(CONTINUED_REFUSED in l for l in lines), lines)
            self.assert_new_release_whole(answers_checked=True)
            answers = self.package_answers()
            self.assertEqual([e["status"] for e in answers], [200, 206, 200], answers)
            self.assertEqual(answers[-1]["bytes"], self.size)

    def test_halt_drops_a_download_under_way(self):
        # Halted while the agent was gone: the check before continuing drops it.
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            self.publish(port)
            self.kill_in_a_stalled_download()
            folder = self.unix_path(self.pending_value("Folder"))
            self.unstall(PACKAGE)
            self.halt()
            seen = self.start_again()
            self.wait_for(DROPPED, seen)
            r.stop_agent()
            lines = r.agent_lines()[seen:]
            dropped = [l for l in lines if DROPPED in l]
            self.assertTrue(dropped[0].endswith("Halted=1"), dropped)
            self.assert_old_release_whole()
            self.assertEqual(len(self.package_answers()), 1, "the halted download went on")
            self.assertFalse(os.path.exists(folder), "the dropped download's folder is left")

    def test_halt_during_the_download_drops_it(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            # Probes every 3 s; the download is slow enough for one to fall due.
            self.publish(port, interval=3)
            self.stall(PACKAGE, 20000, trickle=True)
            r.start_agent()
            self.assertTrue(wait_until(lambda: self.stalled(PACKAGE), 120), r.agent_lines())
            self.halt()
            self.wait_for("PerformAutoUpdate() - END", 0, 120)
            r.stop_agent()
            lines = r.agent_lines()
            end = next(i for i, l in enumerate(lines) if "PerformAutoUpdate() - END" in l)
            dropped = [l for l in lines[:end] if DROPPED in l]
            self.assertTrue(dropped and dropped[0].endswith("Halted=1"), lines)
            self.assertIn("step=download reason=Download Aborted", lines[end])
            self.assert_old_release_whole()
            self.assertEqual(r.original()["Stamp"], "0", "a withdrawn release was counted as handled")
            self.assertEqual(len(self.package_answers()), 1, "the halted download went on")

    def test_session_end_keeps_the_download_for_the_next_start(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            self.publish(port)
            # A slow link rather than a dead one: the agent's reads return
            # and its window serves the messages meanwhile. Early in the
            # transfer, while the client's reads are still small: a read
            # grown on a fast link waits for all its bytes.
            self.stall(PACKAGE, 20000, trickle=True)
            r.start_agent()
            self.assertTrue(wait_until(lambda: self.stalled(PACKAGE), 120), r.agent_lines())
            time.sleep(1)
            sent = r.wine.wine(os.path.join(HELPERS, "endsession.exe"), ".AutoUpdate.X_Agent", timeout=90)
            self.assertIn("QUERY 1", sent.stdout)
            # The agent ends by itself, its transfer cancelled and kept.
            self.assertTrue(wait_until(lambda: not self.agent_pids(), 60), r.agent_lines())
            lines = r.agent_lines()
            self.assertTrue(any(l.endswith(SESSION + "asked") for l in lines), lines)
            self.assertTrue(any(l.endswith(SESSION + "now") for l in lines), lines)
            self.assertIn("Phase=download\r\n", self.pending())
            self.assertEqual(r.original()["Stamp"], "0", "an interrupted release was counted as handled")
            self.unstall(PACKAGE)
            # An agent that ended by itself takes its X_ copy with it, a moment later.
            self.assertTrue(r.wait_until_copy_removed(), "the ended agent left its X_ copy")
            seen = self.start_again()
            self.wait_for(INSTALLED, seen)
            r.stop_agent()
            self.assertTrue(any(CONTINUED + "download in " in l for l in r.agent_lines()[seen:]))
            self.assert_new_release_whole()
            self.assertEqual([e["status"] for e in self.package_answers()], [200, 206])


if __name__ == "__main__":
    unittest.main()
