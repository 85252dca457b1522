#!/usr/bin/env python3
"""No step of the program runs before StartUp: the static initialisers of the
Windows build only construct library objects (texts, containers) and register
their destructors. Every call or import reference in an object's start-up code
must go to the C++ library, operator new/delete, the C string and memory
functions or atexit; anything else (a function of ours, a Windows API) is
reported with its unit.

usage: static_init_check.py OBJDUMP LIBRARY_DIR
"""
import glob
import os
import re
import subprocess
import sys

# Mangled names of the C++ library (std::...), operator new and delete.
LIBRARY_CALL = re.compile(r"^(\.text\$)?_{1,2}Z(NSt|NKSt|St|nw|na|dl|da)")
C_CALLS = {"_atexit", "_memcpy", "_memmove", "_memset", "_strlen", "_memcmp"}


def foreign_calls(objdump, archive):
    """(unit, target) for every disallowed reference from start-up code."""
    text = subprocess.run([objdump, "-dr", archive], capture_output=True, text=True, check=True).stdout
    unit = section = ""
    found = []
    for line in text.splitlines():
        if "file format" in line:
            unit = line.split(":")[0]
        elif line.startswith("Disassembly of section "):
            section = line[len("Disassembly of section "):].rstrip(":")
        elif section.startswith(".text.startup"):
            parts = line.split()
            if len(parts) >= 3 and parts[1] in ("DISP32", "dir32"):
                target = parts[2]
                call = parts[1] == "DISP32"
                if target.startswith("__imp_") or (call and target not in C_CALLS and not LIBRARY_CALL.match(target)):
                    found.append((unit, target))
    return found


def main():
    objdump, directory = sys.argv[1], sys.argv[2]
    archives = sorted(glob.glob(os.path.join(directory, "libstub_*.a")))
    if not archives:
        print(f"no libstub_*.a in {directory}")
        return 1
    found = [f for archive in archives for f in foreign_calls(objdump, archive)]
    for unit, target in found:
        print(f"{unit}: start-up code calls {target}")
    print(f"{len(archives)} libraries, {len(found)} calls before StartUp")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
