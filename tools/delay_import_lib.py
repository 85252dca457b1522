#!/usr/bin/env python3
"""Makes a delay-load import library of a system library from its ordinary
import library: every function the ordinary one names, loaded on its first
call instead of by the system before the program's own code runs.

The tables go to sections of their own (.didat$N, which the program's link
script places in .data): GNU ld 2.40 zeroes a 32-bit delay import's address
slot in the .idata$N sections dlltool gives it, and the first call jumps to 0.

Usage: delay_import_lib.py NM DLLTOOL OBJCOPY IMPORT-LIBRARY DLL-NAME OUTPUT
"""
import os
import re
import subprocess
import sys
import tempfile

# "__imp__Name@8": the name (with its stdcall size) the program calls.
IMPORT_SYMBOL = re.compile(r"^[0-9a-f]+ I __imp__(\S+)$")


def exported_names(nm: str, library: str) -> list:
    listing = subprocess.run([nm, library], check=True, capture_output=True, text=True).stdout
    names = sorted({m.group(1) for m in map(IMPORT_SYMBOL.match, listing.splitlines()) if m})
    if not names:
        raise SystemExit(f"{library}: no imported functions found")
    return names


def main() -> int:
    if len(sys.argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    nm, dlltool, objcopy, library, dll, output = sys.argv[1:]
    names = exported_names(nm, library)
    with tempfile.TemporaryDirectory() as scratch:
        definition = os.path.join(scratch, "exports.def")
        with open(definition, "w") as f:
            f.write(f"LIBRARY {dll}\nEXPORTS\n" + "".join(f"  {n}\n" for n in names))
        # --kill-at: the library exports "Name", the program calls "Name@8".
        # --temp-prefix: the tool's scratch files stay in the scratch folder.
        made = os.path.join(scratch, "delayed.a")
        subprocess.run([dlltool, "--input-def", definition, "--output-delaylib", made, "--dllname", dll,
                        "--kill-at", "--temp-prefix", os.path.join(scratch, "t")], check=True)
        renames = []
        for n in (2, 4, 5, 6, 7):
            renames += ["--rename-section", f".idata${n}=.didat${n}"]
        subprocess.run([objcopy, *renames, made, output], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
