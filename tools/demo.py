#!/usr/bin/env python3
"""The main job, shown: start Stub.exe of the build under Wine and print the
trace it sends to a debug viewer. Usage: demo.py BUILD_DIR"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))

import wine_fixture  # noqa: E402
from brelok_wine import Session  # noqa: E402


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    win32 = os.path.join(build, "win32")
    stub = os.path.join(win32, "stub", "Stub.exe")
    print(f"Stub.exe: {os.path.getsize(stub):,} bytes")
    wine_fixture.start(build)
    try:
        wine = Session(os.path.join(build, "wine-session.env"), build, win32)
        trace = os.path.join(build, "demo-trace.txt")
        with wine.viewer(trace):
            code = wine.run(stub, "/hide /demo=\"hello world\"")
        print("---- trace received by the debug viewer ----")
        with open(trace, "rb") as f:
            sys.stdout.write(f.read().decode("latin-1").replace("\r\n", "\n"))
        print(f"---- exit code {code} ----")
        return 0 if code == 0 else 1
    finally:
        wine_fixture.stop(build)


if __name__ == "__main__":
    sys.exit(main())
