#!/usr/bin/env python3
"""Benchmark (not a test): downloads of one 100 MB file from the local test
server, all in the same run and from the same server:

  our client, foreground   httpget (the HTTP client with a progress bar)
  our client, background   the same, paced to a set rate
  WinINet floor            wininetfloor: 256 KiB reads, no pauses (Wine)
  curl                     the same file, natively

Targets: foreground at least 0.8x the WinINet floor; background within 10%
of its set rate (measured from the server's own timestamps). Rounds
alternate who goes first; the median of each is shown (100 MB take a tenth
of a second here, so a single lucky or unlucky run says little).

Usage: bench_http.py BUILD [MEGABYTES]. BUILD is a host build tree with the
win32 tree built; a Wine session is started for the run unless one is up.
"""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from brelok_wine import benchmark_session  # noqa: E402

ROUNDS = 5
BACKGROUND_RATE = 20 * 1048576  # bytes per second


def main() -> int:
    build = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    end_session = benchmark_session(build)
    import http_server
    from brelok_wine import scratch_dir, session

    try:
        wine = session()
        work = scratch_dir("bench-http")
        www = os.path.join(work, "www")
        os.makedirs(www)
        size = megabytes * 1048576
        with open(os.path.join(www, "big.bin"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(megabytes):
                f.write(block)
        log = os.path.join(work, "requests.log")
        with http_server.running(www, log) as port:
            url = f"http://127.0.0.1:{port}/files/big.bin"
            target = os.path.join(work, "target.bin")

            def wine_run(helper, *args):
                t0 = time.monotonic()
                result = wine.wine(wine.helper(helper), *args, timeout=1800)
                wall = time.monotonic() - t0
                lines = dict(l.split(" ", 1) for l in result.stdout.splitlines() if " " in l)
                if result.returncode != 0 or lines.get("ERROR", "") or os.path.getsize(target) != size:
                    raise RuntimeError(f"{helper} failed: {result.returncode} {lines.get('ERROR')!r}")
                os.remove(target)
                return int(lines["MS"]) / 1000, wall

            def ours(*options):
                return wine_run("httpget", "get", url, wine.winpath(target), "--quiet", *options)

            def background():
                inner, wall = ours("--rate", str(BACKGROUND_RATE))
                answer = http_server.served(log, "/files/big.bin", 1, downloads_only=True)[-1]
                marks = [m for m in answer["marks"] if m[0] >= size // 4]
                served = (marks[-1][0] - marks[0][0]) / (marks[-1][1] - marks[0][1])
                return inner, wall, served

            def floor():
                return wine_run("wininetfloor", url, wine.winpath(target))

            def curl():
                t0 = time.monotonic()
                subprocess.run(["curl", "-s", "-o", target, url], check=True)
                wall = time.monotonic() - t0
                if os.path.getsize(target) != size:
                    raise RuntimeError("curl failed")
                os.remove(target)
                return wall, wall

            runs = {"fg": [], "floor": [], "curl": []}
            order = [("fg", lambda: ours()), ("floor", floor), ("curl", curl)]
            for round_ in range(ROUNDS):
                for name, run in (order if round_ % 2 == 0 else order[::-1]):
                    runs[name].append(run())
            bg_inner, bg_wall, bg_served = background()

        mb = size / 1048576
        median = {name: statistics.median(r[0] for r in results) for name, results in runs.items()}
        median_wall = {name: statistics.median(r[1] for r in results) for name, results in runs.items()}
        set_rate = BACKGROUND_RATE / 1048576
        print(f"HTTP download of {megabytes} MB from 127.0.0.1 (our test server), median of {ROUNDS} rounds;"
              " MB/s inside the program; in brackets, with Wine's start-up")
        print(f"  our client, foreground      {mb / median['fg']:8.1f} MB/s  ({mb / median_wall['fg']:.1f})")
        print(f"  our client, background      {mb / bg_inner:8.1f} MB/s  ({mb / bg_wall:.1f}), set to {set_rate:.1f},"
              f" served at {bg_served / 1048576:.2f} by the server's clock")
        print(f"  WinINet floor (256 KiB)     {mb / median['floor']:8.1f} MB/s  ({mb / median_wall['floor']:.1f})")
        print(f"  curl                        {mb / median['curl']:8.1f} MB/s")
        fg_ratio = median["floor"] / median["fg"]
        bg_ratio = bg_served / BACKGROUND_RATE
        print(f"foreground / WinINet floor: {fg_ratio:.2f}x (target >= 0.80: {'met' if fg_ratio >= 0.8 else 'MISSED'});"
              f" background / set rate: {bg_ratio:.3f} (target within 10%:"
              f" {'met' if abs(bg_ratio - 1) <= 0.10 else 'MISSED'}); curl / foreground: {median['fg'] / median['curl']:.1f}x")
        return 0
    finally:
        end_session()


if __name__ == "__main__":
    sys.exit(main())
