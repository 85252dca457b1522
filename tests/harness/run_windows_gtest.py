#!/usr/bin/env python3
"""Runs a Windows GoogleTest program under the shared Wine session."""
import subprocess
import sys

from brelok_wine import session


def main() -> int:
    s = session()
    result = subprocess.run(["wine", s.winpath(sys.argv[1]), *sys.argv[2:]], env=s.env)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
