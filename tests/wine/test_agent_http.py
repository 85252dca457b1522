#!/usr/bin/env python3
"""The agent against the test HTTP server under Wine: an update fetched over
HTTP (information file, remote size, package) and installed; a package that
arrives truncated installs nothing and leaves the program running; closing
the agent's window cancels a download; a server that is down gives
decision 0 and the agent keeps running; a probe of an unchanged information
file is answered with 304 and decided on the copy kept from the last fetch."""
import datetime
import os
import subprocess
import unittest

import http_server
from agent_rig import HELPERS, INFO, PACK, AgentRig, failed_end, wait_until, write_ini


class AgentOverHttp(unittest.TestCase):
    def setUp(self):
        self.rig = AgentRig(self.id().split(".")[-1])
        self.addCleanup(self.rig.cleanup)
        self.log = os.path.join(self.rig.dir, "http-log.jsonl")

    def publish(self, url, method="wm-close"):
        r = self.rig
        package = r.build_update()
        r.publish("--download-url", url, "--update-package", package, "--version-new", "2", "--stamp", "4",
                  "--program-name", "Tool", "--shutdown", method, "--restart",
                  "--running-process", r.win(os.path.join(r.app, "dummyapp.exe")))
        r.write_original(version=1, interval=0)

    def done(self):
        return any("PerformAutoUpdate() - END" in l for l in self.rig.agent_lines())

    def test_update_over_http(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            url = f"http://127.0.0.1:{port}/files"
            r.set_update_site(url)
            self.publish(url)
            first = r.start_app()
            # A client linked before the first evaluation sees every phase.
            r.start_agent("/SleepX=8")
            client_out = os.path.join(r.dir, "client.txt")
            client = subprocess.Popen(["wine", os.path.join(HELPERS, "agentclient.exe"), f"out={r.win(client_out)}",
                                       "msg=49002", "ms=200000"], env=r.wine.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            r.started.append(client)
            self.assertTrue(wait_until(lambda: os.path.exists(client_out) and os.path.getsize(client_out), 60))
            self.assertTrue(wait_until(lambda: r.pids_of("X_Agent.exe"), 60))
            with open(client_out) as f:
                hwnd = f.readline().strip().split("=")[1]
            self.assertEqual(r.launcher(f"/WM_MSG={hwnd}:49002"), 0)
            self.assertTrue(wait_until(self.done, 180), r.agent_lines())
            requests = [e.get("path") for e in http_server.read_log(self.log)]
            self.assertEqual(client.wait(60), 0)
        with open(client_out) as f:
            notes = [l.strip()[5:] for l in f if l.startswith("note=")]
        self.assertEqual(notes[1:], ["51,1125", "40,1", "40,2", "41,1", "41,2", "42,1", "42,2", "43,0"])
        self.assertEqual(r.decisions(), [6])
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertEqual(len(r.engine_records()), 1)
        self.assertIn("/files/Tool.Update.info", requests)
        self.assertIn("/files/Update.exe", requests)
        self.assertFalse(os.path.exists(os.path.join(r.app, "Update.exe")))
        self.assertTrue(wait_until(lambda: first.poll() is not None and r.app_pids(), 60), "not restarted")

    def test_background_download_keeps_to_the_rate_setting(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            url = f"http://127.0.0.1:{port}/files"
            r.set_update_site(url)
            self.publish(url)
            r.write_original(version=1, interval=0, extra={"OriginalSetup": {"MaxBackgroundRate": 200}})
            r.start_app()
            r.start_agent()
            self.assertTrue(wait_until(self.done, 180), r.agent_lines())
        size = os.path.getsize(os.path.join(r.site, "Update.exe"))
        times = {}
        for line in r.agent_lines():
            for mark in ("START", "END"):
                if f"Download {mark}:" in line and line.endswith("Update.exe"):
                    times[mark] = datetime.datetime.strptime(line[:17], "%d/%m/%y %H:%M:%S")
        took = (times["END"] - times["START"]).total_seconds()
        # 200 KB/s; the log counts whole seconds, and pauses around the
        # transfer add at most about one.
        expected = size / (200 * 1024)
        self.assertTrue(expected - 1 <= took <= expected + 3, (took, expected))
        self.assertEqual(r.original()["VersionOriginal"], "2")

    def test_truncated_package_installs_nothing(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            r.set_update_site(f"http://127.0.0.1:{port}/files")
            # The information file is whole; the package arrives cut short.
            self.publish(f"http://127.0.0.1:{port}/short")
            first = r.start_app()
            r.start_agent()
            self.assertTrue(wait_until(self.done, 180), r.agent_lines())
        self.assertEqual(r.decisions(), [6])
        end = failed_end("download", r".*Error downloading file.*")
        self.assertTrue(any(end.search(l) for l in r.agent_lines()), r.agent_lines())
        self.assertEqual(r.original()["VersionOriginal"], "1")
        self.assertEqual(r.engine_records(), [])
        self.assertFalse(os.path.exists(os.path.join(r.app, "Update.exe")))
        self.assertIsNone(first.poll(), "the program was shut down for nothing")
        self.assertFalse(os.path.exists(r.app_log), "the program was asked to close")

    def test_signed_download_stops_at_the_signed_size(self):
        keys = os.path.join(self.rig.dir, "keys")
        os.makedirs(keys)
        key = os.path.join(keys, "publisher.key")
        subprocess.run([PACK, "keygen", "-o", key], check=True, stdout=subprocess.DEVNULL)
        r = AgentRig("agent_http_signed_size", sign_key=key)
        self.addCleanup(r.cleanup)
        log = os.path.join(r.dir, "http-log.jsonl")
        with http_server.running(r.site, log) as port:
            url = f"http://127.0.0.1:{port}/files"
            r.set_update_site(url)
            package = r.build_update()
            r.publish("--download-url", url, "--update-package", package, "--version-new", "2", "--stamp", "4",
                      "--program-name", "Tool", "--shutdown", "none", sign_key=key)
            signed = os.path.getsize(package)
            # Longer than signed, yet within the size test's tolerance: the
            # transfer is refused before its bytes, not hashed after them.
            with open(package, "ab") as f:
                f.write(b"x" * 50)
            r.write_original(version=1, interval=0)
            r.start_agent()
            end = failed_end("download", f".*longer than {signed} bytes.*")
            self.assertTrue(wait_until(lambda: any(end.search(l) for l in r.agent_lines()), 180), r.agent_lines())
        self.assertEqual(r.decisions(), [6])
        self.assertEqual(r.engine_records(), [])
        self.assertEqual(r.original()["VersionOriginal"], "1")

    def test_download_cancelled_by_closing_the_window(self):
        r = self.rig
        with http_server.running(r.site, self.log) as port:
            r.set_update_site(f"http://127.0.0.1:{port}/files")
            package = r.build_update()
            # A slow transfer, confirmed first, so that the window shows it.
            r.publish("--download-url", f"http://127.0.0.1:{port}/stall", "--update-package", package,
                      "--version-new", "2", "--stamp", "4", "--program-name", "Tool", "--shutdown", "terminate",
                      "--confirm-download", "--running-process", r.win(os.path.join(r.app, "dummyapp.exe")))
            r.write_original(version=1, interval=0, texts={"s11": "Download PROG_NAME?"})
            first = r.start_app()
            r.start_agent()
            question, window, notice = (os.path.join(r.dir, n) for n in ("question.txt", "window.txt", "notice.txt"))
            self.assertEqual(r.robot_on("X_Agent.exe", question, "key:y"), 0)
            self.assertEqual(r.robot_on("X_Agent.exe", window, "sleep:1000,close", ".AutoUpdate.X_Agent"), 0)
            self.assertEqual(r.robot_on("X_Agent.exe", notice, "enter"), 0)
            self.assertTrue(wait_until(self.done, 120), r.agent_lines())
        with open(question, "rb") as f:
            self.assertIn("Download Tool?", f.read().decode("latin-1"))
        with open(notice, "rb") as f:
            self.assertIn("File Download Aborted!", f.read().decode("latin-1"))
        lines = r.agent_lines()
        self.assertTrue(any(l.endswith("ATTENTION: File Download Aborted!") for l in lines), lines)
        self.assertTrue(any(failed_end("download", "Download Aborted").search(l) for l in lines), lines)
        self.assertEqual(r.original()["VersionOriginal"], "1")
        self.assertEqual(r.engine_records(), [])
        self.assertFalse(os.path.exists(os.path.join(r.app, "Update.exe")))
        self.assertIsNone(first.poll())
        self.assertTrue(r.pids_of("X_Agent.exe"), "the agent ended")
        r.stop_agent()

    def test_unchanged_information_file_is_not_fetched_again(self):
        r = self.rig
        info = os.path.join(r.site, INFO)

        def publish_info(**values):
            new_setup = {"DownloadURL_UPDATE": r.update_site, "NameOfUpdateFile": "Update.exe",
                         "SizeOfUpdateFile": 1000, "VersionNew": 1, "Stamp": 100, "ProgramName": "Tool"}
            write_ini(info, {"NewSetup": {**new_setup, **values}, "General": {"AutoInform": 0}})

        with http_server.running(r.site, self.log) as port:
            r.set_update_site(f"http://127.0.0.1:{port}/files")
            publish_info()
            r.write_original(version=1, interval=1)
            r.start_agent()
            self.assertTrue(wait_until(lambda: len(r.decisions()) >= 3, 120), r.agent_lines())
            # A new information file on the server is fetched and decided on.
            publish_info(VersionNew=2, ValidVersions="5")
            with open(info + ".meta", "w") as f:
                f.write('{"last_modified": "Thu, 10 Dec 2026 09:15:00 GMT"}')
            self.assertTrue(wait_until(lambda: 4 in r.decisions(), 120), r.decisions())
            r.stop_agent()
            answers = [(e["status"], e["bytes"] > 0) for e in http_server.served(self.log, f"/files/{INFO}", 2)]
        decisions = r.decisions()
        first_new = decisions.index(4)
        # Not higher (3) on the first fetch and on the kept copy, then the
        # "valid for version" mismatch (4) of the new file.
        self.assertEqual(set(decisions[:first_new]), {3})
        self.assertEqual(answers[0], (200, True))
        self.assertEqual(set(answers[1:first_new]), {(304, False)})
        self.assertEqual(answers[first_new], (200, True))
        self.assertTrue(any("Information file unchanged (304): the copy at hand is used" in l
                            for l in r.agent_lines()))

    def test_server_down(self):
        r = self.rig
        r.set_update_site(f"http://127.0.0.1:{http_server.closed_port()}/files")
        r.write_original(version=1, interval=1)
        r.start_agent()
        self.assertTrue(wait_until(lambda: len(r.decisions()) >= 2, 120), r.agent_lines())
        self.assertEqual(set(r.decisions()), {0})
        self.assertTrue(r.pids_of("X_Agent.exe"))
        r.stop_agent()


if __name__ == "__main__":
    unittest.main()
