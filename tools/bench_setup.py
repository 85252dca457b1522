#!/usr/bin/env python3
"""Extraction benchmark (not a test): ~200 MB of mixed files packed twice,
as a deflate setup and as a zstd setup, each unpacked under Wine by Stub.exe
and by a minimal decode-and-write program (the floor, inflatefloor.exe: zlib
or zstd with the library Stub.exe carries) from the same package, in one run.
Every side is timed from outside (wall time of the whole process, Wine's
start included) beside its own figure ("UnCompressTime", "FloorTime"); the
sides take turns in a rotating order, and the ratios are the medians of the
per-round ratios, which a busy moment spoils for one round only.

Usage: bench_setup.py BUILD_DIR [MEGABYTES | mixed [ROUNDS]]
("mixed": the larger mixed payload of bench_size.py, real programs and text
from this machine, instead of the generated files)"""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))

import bench_size  # noqa: E402
import wine_fixture  # noqa: E402
from brelok_wine import Session  # noqa: E402

ROUNDS = 9  # the sides in a rotating order
SIDES = ("stub deflate", "floor deflate", "stub zstd", "floor zstd")

def make_source(folder: str, megabytes: int) -> int:
    """Mixed files: random (incompressible), text-like and zero-filled, from
    a few bytes to tens of MB, in nested folders."""
    rng = random.Random(2026)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(500)]
    total, index = 0, 0
    target = megabytes << 20
    # 1,000 small files for the per-file costs, then larger ones.
    small, large = [200, 5000, 60000], [700000, 3 << 20, 24 << 20]
    while total < target:
        size = small[index % 3] if index < 1000 else large[index % 3]
        size = min(size, target - total)
        kind = (index // 3) % 3
        if kind == 0:
            data = rng.randbytes(size)
        elif kind == 1:
            line = b" ".join(rng.choice(words) for _ in range(4000)) + b"\n"
            data = (line * (size // len(line) + 1))[:size]
        else:
            data = bytes(size)
        path = os.path.join(folder, f"dir{index % 5}", f"sub{index % 3}", f"file{index:04d}.bin")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        total += size
        index += 1
    return index


def median_ratio(rounds: list, top: str, bottom: str, key: str) -> tuple:
    ratios = sorted(r[top][key] / r[bottom][key] for r in rounds)
    return statistics.median(ratios), ratios[0], ratios[-1]


def main() -> int:
    if len(sys.argv) not in (2, 3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    mixed = len(sys.argv) >= 3 and sys.argv[2] == "mixed"
    megabytes = 200 if len(sys.argv) < 3 or mixed else int(sys.argv[2])
    rounds_wanted = int(sys.argv[3]) if len(sys.argv) == 4 else ROUNDS
    win32 = os.path.join(build, "win32")
    work = os.path.join(build, "bench-setup")
    shutil.rmtree(work, ignore_errors=True)
    source = os.path.join(work, "src")
    os.makedirs(source)
    if mixed:
        bench_size.make_mixed(source)
        count = sum(len(names) for _, _, names in os.walk(source))
        megabytes = round(sum(os.path.getsize(os.path.join(p, n)) for p, _, names in os.walk(source)
                              for n in names) / 1048576)
    else:
        count = make_source(source, megabytes)
    shutil.copy(os.path.join(win32, "tests", "engine.exe"), source)
    settings = os.path.join(work, "settings.ini")
    with open(settings, "w") as f:
        f.write("[launch]\nfile = engine.exe\n")
    setups = {}
    for codec in ("deflate", "zstd"):
        setups[codec] = os.path.join(work, f"Setup-{codec}.exe")
        subprocess.run([os.path.join(build, "tools", "brelok-pack"), "build", "--folder", source, "--settings",
                        settings, "--stub", os.path.join(win32, "stub", "Stub.exe"), "-o", setups[codec], "--quiet",
                        "--codec", codec], check=True, stdout=subprocess.DEVNULL)
        print(f"{codec} package: {count} files, {megabytes} MB of contents, "
              f"{os.path.getsize(setups[codec]) / 1048576:.1f} MB packed")
    print(f"Stub.exe: {os.path.getsize(os.path.join(win32, 'stub', 'Stub.exe')):,} bytes")
    wine_fixture.start(build)
    try:
        wine = Session(os.path.join(build, "wine-session.env"), build, win32)

        def settle():
            # Every side starts with the previous run's writes on the disk.
            subprocess.run(["sync"], check=False)
            time.sleep(1)

        def run_stub(codec, label):
            trace = os.path.join(work, f"trace-{label}.txt")
            started = time.monotonic()
            with wine.viewer(trace):
                code = wine.run(setups[codec], "/hide", timeout=1800)
            wall = (time.monotonic() - started) * 1000
            with open(trace, "rb") as f:
                found = re.search(rb"UnCompressTime: (\d+) MS", f.read())
            if code != 0 or not found:
                raise RuntimeError(f"stub run failed (exit code {code})")
            return {"own": int(found.group(1)), "wall": wall}

        def run_floor(codec, label):
            started = time.monotonic()
            result = wine.wine(os.path.join(win32, "tests", "inflatefloor.exe"), wine.winpath(setups[codec]),
                               "C:\\users\\Public\\bench-floor", timeout=1800)
            wall = (time.monotonic() - started) * 1000
            found = re.search(r"FloorTime: (\d+) MS", result.stdout)
            blocks = re.search(r"FileBlocks: (\d+)", result.stdout)
            if not found or not blocks or int(blocks.group(1)) < count:
                raise RuntimeError("floor run failed: " + result.stdout + result.stderr)
            wine.wine("cmd", "/c", "rmdir", "/s", "/q", "C:\\users\\Public\\bench-floor")
            return {"own": int(found.group(1)), "wall": wall}

        rounds = []
        for round_number in range(rounds_wanted):
            # Each side in turn goes first, so that none always follows the
            # same other's writes.
            order = SIDES[round_number % len(SIDES):] + SIDES[:round_number % len(SIDES)]
            results = {}
            for side in order:
                settle()
                kind, codec = side.split()
                run = run_stub if kind == "stub" else run_floor
                results[side] = run(codec, f"{codec}{round_number}")
            rounds.append(results)
            print(f"round {round_number + 1}: " + ", ".join(
                f"{side} {results[side]['own']}/{results[side]['wall']:.0f}" for side in SIDES) + " ms (own/wall)")

        print(f"\n{'side':<15}{'own median':>12}{'own best':>10}{'wall median':>13}{'wall best':>11}   (ms)")
        for side in SIDES:
            own = [r[side]["own"] for r in rounds]
            wall = [r[side]["wall"] for r in rounds]
            print(f"{side:<15}{statistics.median(own):>12.0f}{min(own):>10}{statistics.median(wall):>13.0f}"
                  f"{min(wall):>11.0f}")
        print(f"\n{'ratio (median of rounds, range)':<34}{'own':>22}{'wall':>22}   target")
        for top, bottom, target in (("stub zstd", "stub deflate", "0.70 or less"),
                                    ("floor zstd", "floor deflate", ""),
                                    ("stub deflate", "floor deflate", "1.25 or less"),
                                    ("stub zstd", "floor zstd", "1.25 or less")):
            cells = []
            for key in ("own", "wall"):
                mid, low, high = median_ratio(rounds, top, bottom, key)
                cells.append(f"{mid:.2f} ({low:.2f}-{high:.2f})")
            print(f"{top + ' / ' + bottom:<34}{cells[0]:>22}{cells[1]:>22}   {target}")
        return 0
    finally:
        wine_fixture.stop(build)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
