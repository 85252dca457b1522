#!/usr/bin/env python3
"""Benchmark (not a test): download throughput of the HTTP client under Wine
for a 100 MB file from the local test server, against curl fetching the same
file from the same server in the same run.

Usage: bench_http.py BUILD [MEGABYTES]. BUILD is a host build tree with the
win32 tree built; a Wine session is started for the run unless one is up.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))


def main() -> int:
    build = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    env_file = os.path.join(build, "wine-session.env")
    os.environ.update(BRELOK_WINE_ENV=env_file, BRELOK_BUILD=build, BRELOK_WIN32_BIN=os.path.join(build, "win32"))
    started_session = not os.path.exists(env_file)
    fixture = os.path.join(HERE, "..", "harness", "wine_fixture.py")
    if started_session:
        subprocess.run([sys.executable, fixture, "start", build], check=True, stdout=subprocess.DEVNULL)
    import http_server
    from brelok_wine import scratch_dir, session

    try:
        wine = session()
        work = scratch_dir("bench-http")
        www = os.path.join(work, "www")
        os.makedirs(www)
        size = megabytes * 1024 * 1024
        with open(os.path.join(www, "big.bin"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(megabytes):
                f.write(block)
        with http_server.running(www, os.path.join(work, "requests.log")) as port:
            url = f"http://127.0.0.1:{port}/files/big.bin"
            def client(target, *options):
                t0 = time.monotonic()
                result = wine.wine(wine.helper("httpget"), "get", url, wine.winpath(target), *options, timeout=1800)
                wall = time.monotonic() - t0
                inner = next(int(l.split()[1]) for l in result.stdout.splitlines() if l.startswith("MS ")) / 1000
                error = next(l[6:] for l in result.stdout.splitlines() if l.startswith("ERROR"))
                ok = not error and os.path.getsize(target) == size
                os.remove(target)
                return wall, inner, ok, error

            rows = []
            for attempt in (1, 2):
                wall, inner, ok, error = client(os.path.join(work, f"client{attempt}.bin"), "--quiet")
                if not ok:
                    print(f"client download failed: {error!r}")
                    return 1
                # The same transfer without a progress bar: what the two
                # pauses of each step cost.
                bare, _, ok, error = client(os.path.join(work, f"bare{attempt}.bin"), "--no-progress")
                if not ok:
                    print(f"client download (no progress bar) failed: {error!r}")
                    return 1

                curl_target = os.path.join(work, f"curl{attempt}.bin")
                t0 = time.monotonic()
                subprocess.run(["curl", "-s", "-o", curl_target, url], check=True)
                curl = time.monotonic() - t0
                if os.path.getsize(curl_target) != size:
                    print("curl download failed")
                    return 1
                os.remove(curl_target)
                rows.append((inner, wall, bare, curl))

        mb = size / 1048576
        print(f"HTTP download of {megabytes} MB from 127.0.0.1 (our test server), two rounds")
        print(f"{'round':>5} {'client MB/s':>12} {'(in call)':>10} {'no bar MB/s':>12} {'curl MB/s':>10} {'ratio':>7}")
        for i, (inner, wall, bare, curl) in enumerate(rows, 1):
            print(f"{i:>5} {mb / wall:>12.1f} {mb / inner:>10.1f} {mb / bare:>12.1f} {mb / curl:>10.1f}"
                  f" {wall / curl:>6.1f}x")
        best_client = min(r[1] for r in rows)
        best_bare = min(r[2] for r in rows)
        best_curl = min(r[3] for r in rows)
        chunks = -(-size // 8192)
        print(f"best: client {mb / best_client:.1f} MB/s ({best_client * 1000 / chunks:.2f} ms per 8 KiB chunk),"
              f" without progress bar {mb / best_bare:.1f} MB/s, curl {mb / best_curl:.1f} MB/s;"
              f" the client takes {best_client / best_curl:.0f}x curl's time")
        return 0
    finally:
        if started_session:
            subprocess.run([sys.executable, fixture, "stop", build], stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
