#!/usr/bin/env python3
"""A vendor's first day, as docs/ENGINE.md and the packager's help describe
it: "brelok-pack init" makes a project (settings, the sample engine, keys);
its own small application goes into app/; the setup is built and installed
silently; the update agent, registered to start at logon, installs version 2
from a local update site; a failing version 3 (its engine exits 3) is
logged and changes nothing. Uses no file of this tree but the packager, the
setup programs and the sample engine. The per-user project installs through
StubUser.exe (manifest asInvoker) and registers its agent in the Run key."""
import email.utils
import json
import os
import re
import shutil
import subprocess
import unittest

import http_server
from brelok_wine import scratch_dir, session, wait_until
from setup_packages import PACK, WIN32, Setup

STUB_USER = os.path.join(WIN32, "stub", "StubUser.exe")
TASK = "Hello Update Agent"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def pack(*args) -> str:
    result = subprocess.run([PACK, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"brelok-pack {' '.join(args)}: {result.stdout}{result.stderr}")
    return result.stdout


def set_values(path: str, values: dict):
    """Changes "key = value" / "Key=value" lines of an INI file init wrote."""
    with open(path, newline="") as f:
        text = f.read()
    for key, value in values.items():
        text, count = re.subn(rf"(?m)^;? ?{re.escape(key)} ?=.*$", lambda _: f"{key}={value}", text, count=1)
        assert count == 1, (path, key)
    with open(path, "w", newline="") as f:
        f.write(text)


class VendorProject(unittest.TestCase):
    def setUp(self):
        self.wine = session()

    def project(self, name: str, per_user: bool):
        """A project made by init, with its own application (a text file that
        names its version) and an installation folder the test can see."""
        dir = scratch_dir(name)
        self.setup = Setup(name + "-run")
        proj = os.path.join(dir, "proj")
        out = pack("init", proj, "--name", "Hello", *(["--per-user"] if per_user else []))
        self.assertIn(os.path.join(proj, "app", "SampleEngine.exe"), out)
        installed = os.path.join(dir, "installed")
        set_values(os.path.join(proj, "app", "engine.ini"),
                   {"InstallDir": self.wine.winpath(installed), "ProbeSecondsInterval": "-1"})
        return proj, installed

    def app_version(self, proj: str, version: int, data_folder=True):
        """The application: a text file naming its version, and a folder."""
        app = os.path.join(proj, "app")
        with open(os.path.join(app, "Hello.txt"), "w") as f:
            f.write(f"Hello, version {version}\n")
        if data_folder:
            os.makedirs(os.path.join(app, "data"), exist_ok=True)
            with open(os.path.join(app, "data", "readme.txt"), "w") as f:
                f.write(f"data of version {version}\n")
        set_values(os.path.join(app, "engine.ini"), {"Version": str(version)})

    def release(self, proj: str, site: str, stub: str, version: int, *extra):
        pack("release", "--folder", os.path.join(proj, "app"), "--settings", os.path.join(proj, "settings.ini"),
             "--stub", stub, "--sign-key", os.path.join(proj, "keys", "publisher.key"), "--version", str(version),
             "--out", site, "--quiet", *extra)
        # A new date for the information file, as a web server gives a changed
        # file (the agent asks with If-Modified-Since).
        with open(os.path.join(site, "Hello.Update.info.meta"), "w") as f:
            json.dump({"last_modified": email.utils.formatdate(usegmt=True)}, f)

    def agent_lines(self, installed: str) -> list:
        path = os.path.join(installed, "X_HelloAgent.log")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")

    def ends(self, installed: str) -> list:
        return [l for l in self.agent_lines(installed) if "PerformAutoUpdate() - END" in l]

    def original(self, installed: str) -> str:
        with open(os.path.join(installed, "Hello.original")) as f:
            return f.read()

    def uninstall(self, installed: str):
        """The installed engine stops the agent and removes its registration;
        the agent's copy deletes itself, leaving nothing running."""
        engine = os.path.join(installed, "SampleEngine.exe")
        if not os.path.exists(engine):
            return
        self.assertEqual(self.setup.start(engine, "/Uninstall /S"), 0)
        copy = os.path.join(installed, "X_HelloAgent.exe")
        self.assertTrue(wait_until(lambda: not os.path.exists(copy), 90), "the agent's X_ copy is still there")

    def task_file(self) -> str:
        return os.path.join(self.wine.env["WINEPREFIX"], "drive_c", "windows", "system32", "tasks", TASK)

    def test_per_machine_project_installs_updates_and_logs_a_failed_update(self):
        proj, installed = self.project("vendor_machine", per_user=False)
        agent = os.path.join(installed, "HelloAgent.exe")
        site = os.path.join(os.path.dirname(proj), "site")
        os.makedirs(site)
        key = os.path.join(proj, "keys", "publisher.key")
        http_log = os.path.join(os.path.dirname(proj), "http.jsonl")
        stub = os.path.join(WIN32, "stub", "Stub.exe")
        try:
            with http_server.running(site, http_log) as port:
                set_values(os.path.join(proj, "settings.ini"), {"update-site": f"http://127.0.0.1:{port}/files"})
                self.app_version(proj, 1)
                setup1 = os.path.join(proj, "Hello-1.exe")
                pack("build", "--folder", os.path.join(proj, "app"), "--settings", os.path.join(proj, "settings.ini"),
                     "--stub", stub, "--sign-key", key, "-o", setup1, "--quiet")

                # Installed silently: the engine's exit code is the setup's.
                self.assertEqual(self.setup.start(setup1, "/S"), 0)
                with open(os.path.join(installed, "Hello.txt")) as f:
                    self.assertEqual(f.read(), "Hello, version 1\n")
                original = self.original(installed)
                self.assertIn("VersionOriginal=1", original)
                self.assertIn("ProgramName=Hello", original)
                self.assertIn("ProbeSecondsInterval=-1", original)
                self.assertIn(f"TargetDir={self.wine.winpath(installed)}", original)
                self.assertTrue(os.path.exists(agent))
                # Per machine: a logon task with the highest privileges starts the
                # agent. Wine's Task Scheduler registers it by name but keeps
                # neither trigger nor action, so those are read from the
                # definition the engine gave schtasks.
                self.assertTrue(os.path.exists(self.task_file()), "no scheduled task " + TASK)
                with open(os.path.join(installed, "agent-task.xml"), "rb") as f:
                    task = f.read().decode("utf-16")
                self.assertIn("<LogonTrigger>", task)
                self.assertIn("HighestAvailable", task)
                self.assertIn(self.wine.winpath(agent), task)
                # The engine started the agent (its X_ copy writes the log).
                self.assertTrue(wait_until(lambda: any("=== START ===" in l for l in self.agent_lines(installed)), 60))

                # Version 2, released to the site: the agent installs it.
                self.app_version(proj, 2)
                self.release(proj, site, stub, 2)
                self.setup.start(agent, "/TEST=0", timeout=60)
                self.assertTrue(wait_until(lambda: len(self.ends(installed)) >= 1, 240), self.agent_lines(installed))
                self.assertIn("Result=TRUE", self.ends(installed)[0])
                with open(os.path.join(installed, "Hello.txt")) as f:
                    self.assertEqual(f.read(), "Hello, version 2\n")
                self.assertIn("VersionOriginal=2", self.original(installed))

                self.assertTrue(os.path.isdir(os.path.join(installed, "data")))

                # Version 3 fails: a file "data" where version 2 installed a
                # folder of that name, so the engine cannot copy it and exits 3.
                shutil.rmtree(os.path.join(proj, "app", "data"))
                with open(os.path.join(proj, "app", "data"), "w") as f:
                    f.write("not a folder\n")
                self.app_version(proj, 3, data_folder=False)
                # The agent restarts itself after an update: its new copy takes requests.
                running = lambda: sum(l.endswith(" X WinMain") for l in self.agent_lines(installed))
                self.assertTrue(wait_until(lambda: running() >= 2, 90), "the agent did not restart after version 2")
                self.release(proj, site, stub, 3)
                self.setup.start(agent, "/TEST=0", timeout=60)
                self.assertTrue(wait_until(lambda: len(self.ends(installed)) >= 2, 240), self.agent_lines(installed))
                failed = self.ends(installed)[1]
                # The failure says at which step, why, and what the engine returned.
                self.assertRegex(failed, r"Result=FALSE step=\S+ reason=.+ exitcode=3\b")
                self.assertIn("VersionOriginal=2", self.original(installed))
                with open(os.path.join(installed, "Hello.txt")) as f:
                    self.assertEqual(f.read(), "Hello, version 2\n")
        finally:
            self.uninstall(installed)
        # The installed engine removed the logon task again.
        self.assertFalse(os.path.exists(self.task_file()))

    def test_per_user_project_installs_without_elevation_and_starts_from_the_run_key(self):
        with open(STUB_USER, "rb") as f:
            self.assertIn(b'level="asInvoker"', f.read())
        proj, installed = self.project("vendor_user", per_user=True)
        agent = os.path.join(installed, "HelloAgent.exe")
        site = os.path.join(os.path.dirname(proj), "site")
        os.makedirs(site)
        self.app_version(proj, 1)
        setup = os.path.join(proj, "Hello-1.exe")
        try:
            with http_server.running(site, os.path.join(os.path.dirname(proj), "http.jsonl")) as port:
                set_values(os.path.join(proj, "settings.ini"), {"update-site": f"http://127.0.0.1:{port}/files"})
                pack("build", "--folder", os.path.join(proj, "app"), "--settings", os.path.join(proj, "settings.ini"),
                     "--stub", STUB_USER, "--per-user", "--sign-key", os.path.join(proj, "keys", "publisher.key"),
                     "-o", setup, "--quiet")
                self.assertIn("per-user", re.search(r"flags: (.*)", pack("list", setup)).group(1).split())
                self.assertEqual(self.setup.start(setup, "/S"), 0)
                with open(os.path.join(installed, "Hello.txt")) as f:
                    self.assertEqual(f.read(), "Hello, version 1\n")
                query = self.wine.wine("reg", "query", RUN_KEY, "/v", TASK)
                self.assertIn(self.wine.winpath(agent), query.stdout, query.stdout + query.stderr)
                # The agent is the per-user program too, and updates as it.
                with open(agent, "rb") as f:
                    self.assertIn(b'level="asInvoker"', f.read())
                self.assertTrue(wait_until(lambda: any(l.endswith(" X WinMain") for l in self.agent_lines(installed)),
                                           60))
                self.app_version(proj, 2)
                self.release(proj, site, STUB_USER, 2, "--per-user")
                self.setup.start(agent, "/TEST=0", timeout=60)
                self.assertTrue(wait_until(lambda: len(self.ends(installed)) >= 1, 240), self.agent_lines(installed))
                self.assertIn("Result=TRUE", self.ends(installed)[0])
                with open(os.path.join(installed, "Hello.txt")) as f:
                    self.assertEqual(f.read(), "Hello, version 2\n")
                # The agent restarts itself after the update (after a pause).
                self.assertTrue(wait_until(
                    lambda: sum(l.endswith(" X WinMain") for l in self.agent_lines(installed)) >= 2, 90))
        finally:
            self.uninstall(installed)
        query = self.wine.wine("reg", "query", RUN_KEY, "/v", TASK)
        self.assertNotIn(self.wine.winpath(agent), query.stdout)


if __name__ == "__main__":
    unittest.main()
