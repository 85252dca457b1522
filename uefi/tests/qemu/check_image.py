#!/usr/bin/env python3
"""Checks that each given file is a PE32+ x86-64 image of subsystem 11 (EFI
boot-service driver) with a base-relocation directory, as the firmware
needs to load it at any address."""
import subprocess
import sys


def check(path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True, check=True).stdout
    problems = []
    if "Magic\t\t\t020b" not in out:
        problems.append("not PE32+")
    if "Subsystem\t\t0000000b" not in out:
        problems.append("subsystem is not 11")
    reloc = [l for l in out.splitlines() if "Base Relocation Directory" in l]
    if not reloc or reloc[0].split()[2] == "00000000":
        problems.append("no relocation directory")
    for line in out.splitlines():
        if line.startswith("DLL Name"):
            problems.append("imports a DLL: " + line)
    return problems


def main():
    failed = False
    for path in sys.argv[1:]:
        problems = check(path)
        print(f"{path}: {'ok' if not problems else ', '.join(problems)}")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
