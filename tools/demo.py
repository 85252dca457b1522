#!/usr/bin/env python3
"""The main job, shown: pack the example folder (examples/demo-setup) with
the packager into a setup (Stub.exe + package), run it under Wine, and show
what happened: the trace the debug viewer received, the files the setup
engine found extracted, its command line, the exit code, and a screenshot of
the launcher window. Usage: demo.py BUILD_DIR"""
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

import wine_fixture  # noqa: E402
from brelok_wine import Session  # noqa: E402

EXAMPLE = os.path.join(ROOT, "examples", "demo-setup")


def stage(build: str, win32: str) -> tuple:
    work = os.path.join(build, "demo")
    shutil.rmtree(work, ignore_errors=True)
    src = os.path.join(work, "src")
    shutil.copytree(os.path.join(EXAMPLE, "files"), src)
    shutil.copy(os.path.join(win32, "tests", "engine.exe"), src)
    return work, src


def screenshot_when_shown(env: dict, title: str, target: str, stop: threading.Event, result: dict):
    """Waits until the launcher window (found by its title) is on the screen
    and saves a screenshot of the screen, cropped to the window."""
    while not stop.is_set():
        info = subprocess.run(["xwininfo", "-name", title], env=env, capture_output=True, text=True).stdout
        if "IsViewable" in info:
            time.sleep(0.5)  # let it paint
            geometry = {}
            for line in info.splitlines():
                key, _, value = line.strip().partition(":")
                geometry[key] = value.strip()
            crop = (f"{geometry['Width']}x{geometry['Height']}+{geometry['Absolute upper-left X']}"
                    f"+{geometry['Absolute upper-left Y']}")
            done = subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", target], env=env,
                                  capture_output=True)
            result["ok"] = done.returncode == 0
            return
        time.sleep(0.1)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    win32 = os.path.join(build, "win32")
    stub = os.path.join(win32, "stub", "Stub.exe")
    pack = os.path.join(build, "tools", "brelok-pack")
    print(f"Stub.exe: {os.path.getsize(stub):,} bytes")
    work, src = stage(build, win32)
    wine_fixture.start(build)
    try:
        wine = Session(os.path.join(build, "wine-session.env"), build, win32)
        record = os.path.join(work, "engine-record.txt")
        extracted = os.path.join(work, "seen-by-engine")
        with open(os.path.join(src, "engine.cfg"), "w") as f:
            f.write(f"record={wine.winpath(record)}\r\ncopyto={wine.winpath(extracted)}\r\nexit=0\r\n")
        setup = os.path.join(work, "DemoSetup.exe")
        subprocess.run([pack, "build", "--folder", src, "--settings", os.path.join(EXAMPLE, "settings.ini"),
                        "--stub", stub, "-o", setup, "--quiet"], check=True, stdout=subprocess.DEVNULL)
        print(f"---- packed {setup} ({os.path.getsize(setup):,} bytes) ----")
        sys.stdout.write(subprocess.run([pack, "list", setup], capture_output=True, text=True).stdout)

        shot = os.path.join(work, "launcher-window.png")
        stop, shot_result = threading.Event(), {}
        watcher = threading.Thread(target=screenshot_when_shown,
                                   args=(wine.env, "Demo Tool Setup", shot, stop, shot_result))
        watcher.start()
        trace = os.path.join(work, "trace.txt")
        with wine.viewer(trace):
            code = wine.run(setup, '/lang=en /log="demo run"', timeout=300)
        stop.set()
        watcher.join(30)

        print("---- trace received by the debug viewer ----")
        with open(trace, "rb") as f:
            sys.stdout.write(f.read().decode("latin-1").replace("\r\n", "\n"))
        print("---- what the setup engine recorded ----")
        with open(record, "rb") as f:
            sys.stdout.write(f.read().decode("latin-1").replace("\r\n", "\n"))
        print("---- files the engine found extracted (size, name) ----")
        for folder, _, names in sorted(os.walk(extracted)):
            for name in sorted(names):
                path = os.path.join(folder, name)
                print(f"{os.path.getsize(path):>10,}  {os.path.relpath(path, extracted)}")
        print(f"---- exit code {code} ----")
        print(f"screenshot of the launcher window: {shot if shot_result.get('ok') else '(not taken)'}")
        return 0 if code == 0 else 1
    finally:
        wine_fixture.stop(build)


if __name__ == "__main__":
    sys.exit(main())
