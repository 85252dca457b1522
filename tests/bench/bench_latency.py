#!/usr/bin/env python3
"""Benchmark (not a test): how long a tiny setup (two small files and an
engine that exits at once) takes under Wine around its engine, against the
floor of a minimal program (winexec) that starts the same engine and waits
for its process, in the same run.

For each kind of run it prints the time from the start of the process until
the engine runs and the time from the engine's last instruction until the
starter sees the process end, medians of the rounds: the floor, Setup.exe
/hide and Setup.exe shown. Then, for a package whose engine leaves a window
of the dialog class open for a moment (/hide), the time from the window's
destruction until the starter sees the setup end.

Usage: bench_latency.py BUILD [ROUNDS]. BUILD is a host build tree with the
win32 tree built; a Wine session is started for the run unless one is up.
"""
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from brelok_wine import benchmark_session  # noqa: E402

TARGETS = {"/hide": 300, "shown": 1300}  # ms over the floor, in total


def main() -> int:
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    win32 = os.path.join(build, "win32")
    end_session = benchmark_session(build)
    from brelok_wine import scratch_dir, session

    try:
        wine = session()
        work = scratch_dir("bench-latency")
        record = os.path.join(work, "rec.txt")
        src = os.path.join(work, "src")
        os.makedirs(src)
        shutil.copy(wine.helper("engine"), src)
        with open(os.path.join(src, "engine.cfg"), "w") as f:
            f.write(f"record={wine.winpath(record)}\r\n")
        for name, size in (("readme.txt", 2000), ("data.bin", 30000)):
            with open(os.path.join(src, name), "wb") as f:
                f.write(os.urandom(size // 2) + bytes(size // 2))
        settings = os.path.join(work, "settings.ini")
        with open(settings, "w") as f:
            f.write("[launch]\nfile = engine.exe\n")
        def pack(folder, name):
            out = os.path.join(work, name)
            subprocess.run([os.path.join(build, "tools", "brelok-pack"), "build", "--folder", folder, "--settings",
                            settings, "--stub", os.path.join(win32, "stub", "Stub.exe"), "-o", out, "--quiet"],
                           check=True, stdout=subprocess.DEVNULL)
            return out

        setup = pack(src, "Setup.exe")
        dialog_src = os.path.join(work, "dialog-src")
        shutil.copytree(src, dialog_src)
        with open(os.path.join(dialog_src, "engine.cfg"), "a") as f:
            f.write("dialog_ms=300\r\n")
        dialog_setup = pack(dialog_src, "Dialog.exe")
        closed = record + ".dialog-closed"

        def measure(command: str):
            """(to engine start, after engine end) in ms for one run."""
            for path in (record, closed):
                if os.path.exists(path):
                    os.remove(path)
            result = wine.wine(wine.helper("winexec"), "120000", timeout=150, extra_env={"WINEXEC_COMMAND": command})
            outer = dict(line.split(" ", 1) for line in result.stdout.splitlines() if " " in line)
            inner = {}
            if os.path.exists(record):
                with open(record, "rb") as f:
                    inner = dict(l.partition("=")[::2] for l in f.read().decode("latin-1").split("\r\n") if l)
            if outer.get("EXITCODE") != "0" or "ending_us" not in inner:
                raise RuntimeError(f"run failed: {command}: {result.stdout} {result.stderr}")
            return ((int(inner["started_us"]) - int(outer["STARTING_US"])) / 1000,
                    (int(outer["ENDED_US"]) - int(inner["ending_us"])) / 1000, int(outer["ENDED_US"]))

        def after_dialog():
            """ms from the dialog window's end until the setup's end."""
            ended = measure(f'"{wine.winpath(dialog_setup)}" /hide')[2]
            with open(closed, "rb") as f:
                stamps = dict(l.partition("=")[::2] for l in f.read().decode("latin-1").split("\r\n") if l)
            return (ended - int(stamps["closed_us"])) / 1000

        runs = {"floor": f'"{wine.winpath(os.path.join(src, "engine.exe"))}"',
                "/hide": f'"{wine.winpath(setup)}" /hide',
                "shown": f'"{wine.winpath(setup)}"'}
        figures = {name: [] for name in runs}
        dialog = []
        measure(runs["floor"])  # warms Wine's caches for everyone
        for _ in range(rounds):
            for name, command in runs.items():
                figures[name].append(measure(command)[:2])
            dialog.append(after_dialog())

        def medians(name):
            return (statistics.median(f[0] for f in figures[name]), statistics.median(f[1] for f in figures[name]),
                    statistics.median(f[0] + f[1] for f in figures[name]))

        floor = medians("floor")
        print(f"tiny setup (2 small files, engine exits at once), medians of {rounds} rounds under Wine")
        print(f"{'run':>7} {'to engine start':>16} {'after engine end':>17} {'total':>8} {'over floor':>11} {'target':>8}")
        for name in runs:
            start, end, total = medians(name)
            over = "" if name == "floor" else f"{total - floor[2]:>+10.0f}"
            target = f"{TARGETS[name]:>6}" if name in TARGETS else ""
            print(f"{name:>7} {start:>13.0f} ms {end:>14.0f} ms {total:>5.0f} ms {over:>11} {target:>8}")
        print(f"/hide, engine with a dialog window of 300 ms: the setup ends {statistics.median(dialog):.0f} ms "
              f"after the window (median; best {min(dialog):.0f} ms)")
        for name, target in TARGETS.items():
            over = medians(name)[2] - floor[2]
            print(f"{name}: {over:.0f} ms over the floor, target {target} ms: {'met' if over <= target else 'NOT met'}")
        return 0
    finally:
        end_session()


if __name__ == "__main__":
    sys.exit(main())
