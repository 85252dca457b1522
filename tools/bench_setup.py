#!/usr/bin/env python3
"""Extraction benchmark (not a test): a ~200 MB setup of mixed files is
unpacked under Wine by Stub.exe and by a minimal inflate-and-write program
(the floor) from the same package, in the same run. Prints the stub's own
"UnCompressTime" figure, the floor's time and their ratio.

Usage: bench_setup.py BUILD_DIR [MEGABYTES]"""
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

import wine_fixture  # noqa: E402
from brelok_wine import Session  # noqa: E402

ROUNDS = 7  # interleaved, the order alternating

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


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) == 3 else 200
    win32 = os.path.join(build, "win32")
    work = os.path.join(build, "bench-setup")
    shutil.rmtree(work, ignore_errors=True)
    source = os.path.join(work, "src")
    os.makedirs(source)
    count = make_source(source, megabytes)
    shutil.copy(os.path.join(win32, "tests", "engine.exe"), source)
    settings = os.path.join(work, "settings.ini")
    with open(settings, "w") as f:
        f.write("[launch]\nfile = engine.exe\n")
    setup = os.path.join(work, "Setup.exe")
    subprocess.run([os.path.join(build, "tools", "brelok-pack"), "build", "--folder", source, "--settings", settings,
                    "--stub", os.path.join(win32, "stub", "Stub.exe"), "-o", setup, "--quiet"], check=True,
                   stdout=subprocess.DEVNULL)
    print(f"package: {count} files, {megabytes} MB of contents, {os.path.getsize(setup) / 1048576:.1f} MB packed")
    print(f"Stub.exe: {os.path.getsize(os.path.join(win32, 'stub', 'Stub.exe')):,} bytes")
    wine_fixture.start(build)
    try:
        wine = Session(os.path.join(build, "wine-session.env"), build, win32)
        stub_ms, floor_ms = [], []
        def settle():
            # Both start with the previous run's writes on the disk.
            subprocess.run(["sync"], check=False)
            time.sleep(1)

        def run_stub(round_number):
            settle()
            trace = os.path.join(work, f"trace{round_number}.txt")
            with wine.viewer(trace):
                code = wine.run(setup, "/hide", timeout=1800)
            with open(trace, "rb") as f:
                found = re.search(rb"UnCompressTime: (\d+) MS", f.read())
            if code != 0 or not found:
                raise RuntimeError(f"stub run failed (exit code {code})")
            stub_ms.append(int(found.group(1)))

        def run_floor():
            settle()
            result = wine.wine(os.path.join(win32, "tests", "inflatefloor.exe"), wine.winpath(setup),
                               "C:\\users\\Public\\bench-floor", timeout=1800)
            found = re.search(r"FloorTime: (\d+) MS", result.stdout)
            blocks = re.search(r"FileBlocks: (\d+)", result.stdout)
            if not found or not blocks or int(blocks.group(1)) < count:
                raise RuntimeError("floor run failed: " + result.stdout + result.stderr)
            floor_ms.append(int(found.group(1)))
            wine.wine("cmd", "/c", "rmdir", "/s", "/q", "C:\\users\\Public\\bench-floor")

        for round_number in range(ROUNDS):
            # Alternate who goes first, so that neither always follows the
            # other's 200 MB of writes.
            if round_number % 2 == 0:
                run_stub(round_number)
                run_floor()
            else:
                run_floor()
                run_stub(round_number)
            print(f"round {round_number + 1}: stub {stub_ms[-1]} ms, floor {floor_ms[-1]} ms")
        best_stub, best_floor = min(stub_ms), min(floor_ms)
        mid_stub, mid_floor = statistics.median(stub_ms), statistics.median(floor_ms)
        print(f"UnCompressTime: best {best_stub} ms, median {mid_stub:.0f} ms; "
              f"floor: best {best_floor} ms, median {mid_floor:.0f} ms")
        print(f"ratio of the bests {best_stub / best_floor:.2f}, of the medians {mid_stub / mid_floor:.2f} "
              f"(target 1.25 or less)")
        return 0
    finally:
        wine_fixture.stop(build)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
