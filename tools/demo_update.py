#!/usr/bin/env python3
"""The second main job, shown: a signed update under Wine. Installs version 1
of a small application (examples/update-demo), publishes a signed version 2
with "brelok-pack release" to a local HTTP server, with a patch from version
1, lets the update agent find, verify and install it through the patch (the
setup rebuilt from the base version 1's setup left, checked against the
signed hash; the application closed and restarted), then shows
that a tampered version 3 on the server is refused. Prints the agent log and
what the server served; saves screenshots of both versions' windows.
Usage: demo_update.py BUILD_DIR"""
import email.utils
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

import http_server  # noqa: E402
import wine_fixture  # noqa: E402
from brelok_wine import Session, wait_until  # noqa: E402

EXAMPLE = os.path.join(ROOT, "examples", "update-demo")
APP = "DemoApp.exe"
AGENT_LOG = "X_DemoAgent.log"


class Demo:
    def __init__(self, build: str):
        self.build = build
        self.win32 = os.path.join(build, "win32")
        self.pack = os.path.join(build, "tools", "brelok-pack")
        self.stub = os.path.join(self.win32, "stub", "Stub.exe")
        self.work = os.path.join(build, "demo-update")
        shutil.rmtree(self.work, ignore_errors=True)
        self.site = os.path.join(self.work, "site")
        self.installed = os.path.join(self.work, "installed")
        for folder in (self.site, self.installed):
            os.makedirs(folder)
        self.key = os.path.join(self.work, "publisher.key")
        self.wine = None
        self.processes = []

    def run(self, *args):
        return subprocess.run([self.pack, *args], check=True, capture_output=True, text=True).stdout

    def source(self, version: int) -> str:
        """The files of one version: the application, its title, and the
        sample setup engine (docs/ENGINE.md) that installs them, writes
        DemoApp.original and registers the agent."""
        src = os.path.join(self.work, f"v{version}")
        os.makedirs(src)
        shutil.copy(os.path.join(self.win32, "tests", "dummyapp.exe"), os.path.join(src, APP))
        shutil.copy(os.path.join(self.win32, "examples", "engine", "SampleEngine.exe"), src)
        with open(os.path.join(src, APP + ".title"), "w") as f:
            f.write(f"Demo App - version {version}\n")
        with open(os.path.join(src, "engine.ini"), "w", newline="\r\n") as f:
            f.write(f"[Engine]\nName=Demo App\nVersion={version}\nInfoFile=DemoApp.Update.info\n"
                    f"Agent=DemoAgent.exe\nScope=machine\nInstallDir={self.wine.winpath(self.installed)}\n"
                    f"ProbeSecondsInterval=-1\n")
        return src

    def settings(self, update_site: str) -> str:
        path = os.path.join(self.work, "settings.ini")
        with open(os.path.join(EXAMPLE, "settings.ini")) as f:
            text = f.read().replace("UPDATE_SITE", update_site)
        with open(path, "w") as f:
            f.write(text)
        return path

    def start(self, exe: str, *args):
        process = subprocess.Popen(["wine", exe, *args], env=self.wine.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def window_shown(self, title: str) -> str:
        return subprocess.run(["xwininfo", "-name", title], env=self.wine.env, capture_output=True,
                              text=True).stdout if self.wine else ""

    def screenshot(self, title: str, name: str) -> str:
        """A picture of the window titled title, once it is shown."""
        if not wait_until(lambda: "IsViewable" in self.window_shown(title), 30):
            return "(window not shown)"
        target = os.path.join(self.work, name)

        def painted() -> bool:
            # A window mapped but not yet painted (a restarted program's
            # first moments) grabs as one flat colour, usually black.
            window = re.search(r"Window id: (0x[0-9a-f]+)", self.window_shown(title)).group(1)
            subprocess.run(["import", "-window", window, target], env=self.wine.env, check=True, capture_output=True)
            spread = subprocess.run(["identify", "-format", "%[fx:standard_deviation]", target], check=True,
                                    capture_output=True, text=True).stdout
            return float(spread or 0) > 0.01

        time.sleep(1)
        return target if wait_until(painted, 30) else target + " (the window shows nothing)"

    def agent_lines(self) -> list:
        path = os.path.join(self.installed, AGENT_LOG)
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")

    def original(self) -> str:
        with open(os.path.join(self.installed, "DemoApp.original")) as f:
            return re.search(r"VersionOriginal=(\d+)", f.read()).group(1)

    def show_log(self, since: int, pattern: str):
        for line in self.agent_lines()[since:]:
            if re.search(pattern, line):
                print("  " + line)

    def main(self) -> int:
        print("==== keys ====")
        print(self.run("keygen", "-o", self.key), end="")
        wine_fixture.start(self.build)
        self.wine = Session(os.path.join(self.build, "wine-session.env"), self.build, self.win32)
        http_log = os.path.join(self.work, "http-log.jsonl")
        try:
            with http_server.running(self.site, http_log) as port:
                return self.steps(port, http_log)
        finally:
            agent = os.path.join(self.installed, "DemoAgent.exe")
            engine = os.path.join(self.installed, "SampleEngine.exe")
            if os.path.exists(engine):  # stops the agent, removes its logon task
                self.wine.run(engine, "/Uninstall /S", timeout=60)
                # The agent's copy deletes itself once it has ended.
                wait_until(lambda: not os.path.exists(os.path.join(self.installed, "X_DemoAgent.exe")), 60)
            elif os.path.exists(agent):
                self.wine.run(agent, "/STOP=0", timeout=60)
            for process in self.processes:
                process.kill()
            subprocess.run(["wineserver", "-k"], env=self.wine.env, capture_output=True)
            wine_fixture.stop(self.build)

    def steps(self, port: int, http_log: str) -> int:
        url = f"http://127.0.0.1:{port}/files"  # the test server's plain static files
        settings = self.settings(url)

        print("==== version 1: built, signed, installed ====")
        setup1 = os.path.join(self.work, "DemoApp-1.exe")
        self.run("build", "--folder", self.source(1), "--settings", settings, "--stub", self.stub, "-o", setup1,
                 "--sign-key", self.key, "--quiet")
        print(self.run("verify", setup1, "--key", self.key + ".pub").splitlines()[-2])
        code = self.wine.run(setup1, "/S", timeout=300)
        print(f"setup exit code {code}; installed: {sorted(os.listdir(self.installed))}")
        self.start(os.path.join(self.installed, APP), "dialogs=0", "life=600000")
        print("screenshot:", self.screenshot("Demo App - version 1", "version-1.png"))

        base = os.path.join(self.installed, "DemoAgent.exe.base")
        print(f"kept as the base of the next patch: {base} ({os.path.getsize(base):,} bytes)"
              if os.path.exists(base) else "no base kept")

        print("==== version 2: one command builds, signs and publishes, with a patch from version 1 ====")
        print(self.run("release", "--folder", self.source(2), "--settings", settings, "--stub", self.stub,
                       "--sign-key", self.key, "--version", "2", "--out", self.site, "--shutdown", "wm-close",
                       "--restart", "--running-process", "<InstallDir>\\" + APP, "--delta-from", setup1, "--quiet"),
              end="")
        with open(os.path.join(self.site, "DemoApp.Update.info")) as f:
            print(f.read().replace("\r\n", "\n"), end="")

        print("==== the agent finds, verifies and installs it ====")
        agent = os.path.join(self.installed, "DemoAgent.exe")  # started by the engine at install
        wait_until(lambda: any("=== START ===" in l and "X_DemoAgent" in l for l in self.agent_lines()), 60)
        self.wine.run(agent, "/TEST=0", timeout=60)  # probe now (agents also probe on their timer)
        done = wait_until(lambda: any("PerformAutoUpdate() - END" in l for l in self.agent_lines()), 240)
        self.show_log(0, r"Download (START|END)|GetOkToPerformAU|Release|Patch|Shut Down|PerformAutoUpdate|ReStart")
        patched = any("Patch: setup rebuilt and verified: " in l for l in self.agent_lines())
        print(f"VersionOriginal={self.original()}; the whole agent log: {os.path.join(self.installed, AGENT_LOG)}")
        print("screenshot:", self.screenshot("Demo App - version 2", "version-2.png"))
        screen = os.path.join(self.work, "screen-after-update.png")
        subprocess.run(["import", "-window", "root", screen], env=self.wine.env, check=True, capture_output=True)
        print("screenshot of the whole screen:", screen)
        installed = done and patched and self.original() == "2"

        print("==== version 3, changed by one byte on the server: refused ====")
        # Let the restarted agent come up, then publish and tamper.
        wait_until(lambda: sum("=== START ===" in l and "X_DemoAgent" in l for l in self.agent_lines()) >= 2, 60)
        time.sleep(5)
        self.run("release", "--folder", self.source(3), "--settings", settings, "--stub", self.stub,
                 "--sign-key", self.key, "--version", "3", "--out", self.site, "--shutdown", "wm-close",
                 "--restart", "--running-process", "<InstallDir>\\" + APP, "--quiet")
        # A new date for the information file, as any web server gives a
        # changed file (the agent probes with If-Modified-Since / ETag).
        with open(os.path.join(self.site, "DemoApp.Update.info.meta"), "w") as f:
            json.dump({"last_modified": email.utils.formatdate(usegmt=True)}, f)
        tampered = os.path.join(self.site, "DemoApp-3.exe")
        with open(tampered, "r+b") as f:
            f.seek(os.path.getsize(tampered) - 500)
            byte = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 0x20]))
        since = len(self.agent_lines())
        self.wine.run(agent, "/TEST=0", timeout=60)
        refused = wait_until(lambda: any("Release refused" in l for l in self.agent_lines()[since:]), 120)
        # The agent tells it in an error box, as it does a foreign package.
        print("screenshot:", self.screenshot("Error", "refused.png"))
        box = os.path.join(self.work, "refused-box.txt")
        self.wine.run(os.path.join(self.win32, "tests", "robot.exe"),
                      f'exe=X_DemoAgent.exe "out={self.wine.winpath(box)}" press=enter "class=BMsgBox" wait=30000 '
                      f'endwait=1', timeout=120)
        wait_until(lambda: any("PerformAutoUpdate() - END" in l for l in self.agent_lines()[since:]), 60)
        self.show_log(since, r"Download (START|END)|GetOkToPerformAU|Release|PerformAutoUpdate")
        print(f"VersionOriginal={self.original()}; DemoApp-3.exe left in the installation folder: "
              f"{os.path.exists(os.path.join(self.installed, 'DemoApp-3.exe'))}")
        still_two = "IsViewable" in self.window_shown("Demo App - version 2")
        print(f"version 2 still running: {still_two}")

        print("==== what the server served ====")
        for entry in http_server.read_log(http_log):
            if "served" in entry:
                print(f"  {entry['status']} {entry['served']} ({entry['bytes']:,} bytes"
                      f"{', range ' + entry['range'] if entry.get('range') else ''})")
        ok = installed and refused and self.original() == "2"
        print("==== demo " + ("done" if ok else "FAILED") + " ====")
        return 0 if ok else 1


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return Demo(os.path.abspath(sys.argv[1])).main()


if __name__ == "__main__":
    sys.exit(main())
