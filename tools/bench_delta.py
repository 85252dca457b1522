#!/usr/bin/env python3
"""Delta benchmark (not a test): what an update through a patch costs against
the full setup. Version 1 of an app of about 60 MB (the mixed payload of
bench-size, plus a program and its manual) is released; version 2 differs by
(a) the program rebuilt from zstd's own sources with a few lines added to one
function (built twice here with this machine's mingw-w64 toolchain, so the
code after that function moves), or (b) one line of the manual. Both are
released with "release --delta-from" version 1's setup.

Prints the patch bytes against the full zstd setup and against the program's
own "zstd -19" size, and, under Wine, the agent's apply-and-verify step
(patchtime.exe: the agent's own code) against Stub.exe extracting the full
setup, each timed from outside and by the program itself, medians of rounds.

Usage: bench_delta.py BUILD_DIR [ROUNDS]"""
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import bench_size  # noqa: E402
import wine_fixture  # noqa: E402
from brelok_wine import Session  # noqa: E402

ZSTD_SOURCES = "/var/cache/brelok/zstd-1.5.4"
CC = "i686-w64-mingw32-gcc"
# The function that grows in version 2, early in the program: every function
# after it moves.
CHANGED_FILE = "lib/common/zstd_common.c"
CHANGED_FUNCTION = "const char* ZSTD_getErrorName(size_t code) {"
ADDED_LINES = """
    static unsigned asked;
    if (++asked == 1000000u && code == 0) {
        fprintf(stderr, "zstd: a million error names asked\\n");
        return "ok (asked often)";
    }"""
INFO = "App.Update.info"
TOKEN = "bench-delta-token"


def build_program(work: str, name: str, grown: bool) -> str:
    """zstd's command-line program, from a copy of its sources."""
    src = os.path.join(work, f"src-{name}")
    shutil.copytree(ZSTD_SOURCES, src)
    if grown:
        path = os.path.join(src, CHANGED_FILE)
        with open(path) as f:
            text = f.read()
        assert CHANGED_FUNCTION in text
        text = text.replace(CHANGED_FUNCTION, CHANGED_FUNCTION + ADDED_LINES).replace(
            '#include "zstd_internal.h"', '#include <stdio.h>\n#include "zstd_internal.h"', 1)
        with open(path, "w") as f:
            f.write(text)
    sources = sorted(glob.glob(os.path.join(src, "lib", "common", "*.c")) + [os.path.join(src, "lib", d, f)
                     for d in ("compress", "decompress", "dictBuilder")
                     for f in sorted(os.listdir(os.path.join(src, "lib", d))) if f.endswith(".c")] +
                     glob.glob(os.path.join(src, "programs", "*.c")))
    objects = os.path.join(src, "objects")
    os.makedirs(objects)

    def compile_one(source):
        out = os.path.join(objects, os.path.relpath(source, src).replace("/", "_") + ".o")
        subprocess.run([CC, "-O2", "-DZSTD_LEGACY_SUPPORT=0", "-DZSTD_DISABLE_ASM", "-I", os.path.join(src, "lib"),
                        "-I", os.path.join(src, "lib", "common"), "-c", source, "-o", out], check=True,
                       stderr=subprocess.DEVNULL)
        return out

    with ThreadPoolExecutor(2) as pool:
        objs = list(pool.map(compile_one, sources))
    program = os.path.join(work, f"zstd-{name}.exe")
    subprocess.run([CC, "-s", "-static", "-o", program, *objs], check=True)
    return program


def release(build: str, work: str, site: str, folder: str, version: int, key: str, delta_from=None) -> str:
    settings = os.path.join(work, "settings.ini")
    with open(settings, "w") as f:
        f.write(f"[package]\nupdate-site = http://127.0.0.1/bench\ninfo-file = {INFO}\nagent-file = Agent.exe\n"
                f"token = {TOKEN}\n[launch]\nfile = engine.exe\n")
    args = [os.path.join(build, "tools", "brelok-pack"), "release", "--folder", folder, "--settings", settings,
            "--stub", os.path.join(build, "win32", "stub", "Stub.exe"), "--sign-key", key, "--version", str(version),
            "--out", site, "--quiet", "--seed", "3"]
    if delta_from:
        args += ["--delta-from", delta_from]
    started = time.monotonic()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    print(f"  released version {version} in {site} ({time.monotonic() - started:.0f} s)")
    return os.path.join(site, f"App-{version}.exe")


def delta_entry(site: str) -> dict:
    with open(os.path.join(site, INFO), "rb") as f:
        line = next(l for l in f.read().decode("latin-1").splitlines() if l.startswith("Delta1="))
    base, name, size, sha, rebuilt_size, rebuilt_sha = line.split("=", 1)[1].split(" ")
    return {"base": base, "name": name, "size": int(size), "rebuilt_size": int(rebuilt_size),
            "rebuilt_sha": rebuilt_sha, "path": os.path.join(site, name)}


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    pack = os.path.join(build, "tools", "brelok-pack")
    win32 = os.path.join(build, "win32")
    work = os.path.join(build, "bench-delta")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    key = os.path.join(work, "bench.key")
    subprocess.run([pack, "keygen", "-o", key], check=True, stdout=subprocess.DEVNULL)

    print("version 1 and the two versions 2:")
    v1 = os.path.join(work, "v1")
    os.makedirs(v1)
    print(f"  payload digest {bench_size.make_mixed(v1)}")
    shutil.copy(os.path.join(win32, "tests", "engine.exe"), v1)
    program_v1 = build_program(work, "v1", grown=False)
    program_v2 = build_program(work, "v2", grown=True)
    shutil.copy(program_v1, os.path.join(v1, "zstd.exe"))
    manual = os.path.join(v1, "manual.md")
    with open(manual, "wb") as out:
        for name in ("README.md", "programs/zstd.1.md", "doc/zstd_compression_format.md", "CHANGELOG"):
            with open(os.path.join(ZSTD_SOURCES, name), "rb") as f:
                out.write(f.read())
    app_mb = sum(os.path.getsize(os.path.join(p, n)) for p, _, names in os.walk(v1) for n in names) / (1 << 20)
    print(f"  app: {app_mb:.1f} MB; zstd.exe {os.path.getsize(program_v1):,} bytes (version 1), "
          f"{os.path.getsize(program_v2):,} (version 2)")
    v2a, v2b = os.path.join(work, "v2a"), os.path.join(work, "v2b")
    shutil.copytree(v1, v2a)
    shutil.copy(program_v2, os.path.join(v2a, "zstd.exe"))
    shutil.copytree(v1, v2b)
    with open(os.path.join(v2b, "manual.md"), "rb") as f:
        text = f.read()
    at = text.index(b"\n", len(text) // 2)
    with open(os.path.join(v2b, "manual.md"), "wb") as f:
        f.write(text[:at] + b"\nVersion 2 of this manual says one thing more here.\n" + text[at:])

    site1, site_a, site_b = (os.path.join(work, s) for s in ("site1", "site-a", "site-b"))
    setup1 = release(build, work, site1, v1, 1, key)
    results = {}
    for label, site, folder in (("(a) program rebuilt", site_a, v2a), ("(b) text file changed", site_b, v2b)):
        setup2 = release(build, work, site, folder, 2, key, delta_from=setup1)
        results[label] = {"setup": setup2, **delta_entry(site)}
    base = os.path.join(work, "Agent.exe.base")
    subprocess.run([pack, "expand", setup1, "-o", base], check=True, stdout=subprocess.DEVNULL)
    program_zstd = len(subprocess.run(["zstd", "-19", "-c", program_v2], capture_output=True, check=True).stdout)

    print(f"\n{'version 2':<24}{'patch':>12}{'full setup':>14}{'patch/setup':>13}{'target':>9}"
          f"{'patch/zstd.exe -19':>20}{'target':>9}")
    for label, r in results.items():
        setup_size = os.path.getsize(r["setup"])
        exe = f"{r['size'] / program_zstd:.1%} of {program_zstd:,}" if label.startswith("(a)") else ""
        target = ("<= 2%", "<= 25%") if label.startswith("(a)") else ("<= 64 KB", "")
        print(f"{label:<24}{r['size']:>12,}{setup_size:>14,}{r['size'] / setup_size:>13.2%}{target[0]:>9}"
              f"{exe:>20}{target[1]:>9}")

    wine_fixture.start(build)
    try:
        wine = Session(os.path.join(build, "wine-session.env"), build, win32)
        times = {label: {"apply": [], "apply wall": [], "extract": [], "extract wall": []} for label in results}
        for n in range(rounds):
            for label, r in results.items():
                out = os.path.join(work, "rebuilt.exe")
                subprocess.run(["sync"], check=False)
                started = time.monotonic()
                result = wine.wine(os.path.join(win32, "tests", "patchtime.exe"), wine.winpath(base),
                                   wine.winpath(r["path"]), wine.winpath(out), str(r["rebuilt_size"]), r["rebuilt_sha"],
                                   timeout=600)
                wall = (time.monotonic() - started) * 1000
                found = re.search(r"ApplyTime: (\d+) MS", result.stdout)
                if not found or "Verified: yes" not in result.stdout:
                    raise RuntimeError("patch apply failed: " + result.stdout + result.stderr)
                times[label]["apply"].append(int(found.group(1)))
                times[label]["apply wall"].append(wall)
                os.remove(out)
                subprocess.run(["sync"], check=False)
                trace = os.path.join(work, f"trace-{n}.txt")
                started = time.monotonic()
                with wine.viewer(trace):
                    code = wine.run(r["setup"], "/hide", timeout=1800)
                wall = (time.monotonic() - started) * 1000
                with open(trace, "rb") as f:
                    found = re.search(rb"UnCompressTime: (\d+) MS", f.read())
                if code != 0 or not found:
                    raise RuntimeError(f"setup run failed (exit code {code})")
                times[label]["extract"].append(int(found.group(1)))
                times[label]["extract wall"].append(wall)
        print(f"\n{'under Wine, ms (median of ' + str(rounds) + ')':<34}{'apply+verify':>14}{'extract':>10}"
              f"{'ratio':>8}{'wall apply':>12}{'wall extract':>14}{'ratio':>8}")
        for label, t in times.items():
            m = {k: statistics.median(v) for k, v in t.items()}
            print(f"{label:<34}{m['apply']:>14.0f}{m['extract']:>10.0f}{m['apply'] / m['extract']:>8.2f}"
                  f"{m['apply wall']:>12.0f}{m['extract wall']:>14.0f}{m['apply wall'] / m['extract wall']:>8.2f}")
        return 0
    finally:
        wine_fixture.stop(build)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
