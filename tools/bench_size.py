#!/usr/bin/env python3
"""Size benchmark (not a test): the same payloads packed into setups as
deflate and as zstd, beside "xz -9" and "zstd -19 --long" (and "gzip -9")
of a tar of the same files. Prints one table per payload.

Payloads: the demo's (examples/demo-setup and the stand-in engine), and a
larger mixed one chosen reproducibly from this machine's Debian packages:
32-bit Windows programs and libraries (Wine's), Linux executables, text
(headers, CMake modules, Python sources), message catalogues (locales) and
already-compressed data (gzip documents, PNG icons). Files are taken in
sorted order up to a budget per kind; the listing's digest is printed so
that two runs can tell they packed the same files.

Usage: bench_size.py BUILD_DIR"""
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

MB = 1 << 20
# (kind, folders, file name endings or None for executables, budget, largest file)
MIXED = [
    ("windows programs", ["/usr/lib/i386-linux-gnu/wine/i386-windows"], (".dll", ".exe"), 28 * MB, 6 * MB),
    ("linux executables", ["/usr/bin"], None, 8 * MB, 4 * MB),
    ("text", ["/usr/include/c++/12", "/usr/share/cmake-3.25/Modules", "/usr/lib/python3.11"],
     (".h", ".tcc", ".cmake", ".py", ""), 12 * MB, 1 * MB),
    ("locales", ["/usr/share/locale"], (".mo",), 4 * MB, 1 * MB),
    ("compressed", ["/usr/share/doc", "/usr/share/icons"], (".gz", ".png"), 6 * MB, 2 * MB),
]


def is_elf(path: str) -> bool:
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def pick(folders, endings, budget, largest) -> list:
    """Files in sorted order, the budget shared equally by the folders."""
    chosen = []
    for folder in folders:
        total, share = 0, budget // len(folders)
        for parent, dirs, names in os.walk(folder):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(parent, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                if size == 0 or size > largest or total + size > share:
                    continue
                if endings is None:
                    if not (os.access(path, os.X_OK) and is_elf(path)):
                        continue
                elif not any(name.endswith(e) for e in endings if e) and not ("" in endings and "." not in name):
                    continue
                chosen.append(path)
                total += size
    return chosen


def make_mixed(folder: str) -> str:
    digest = hashlib.sha256()
    for kind, folders, endings, budget, largest in MIXED:
        files = pick(folders, endings, budget, largest)
        for index, path in enumerate(files):
            target = os.path.join(folder, kind.replace(" ", "_"), f"{index:04d}_{os.path.basename(path)}")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(path, target)
            digest.update(f"{path}:{os.path.getsize(path)}\n".encode())
        print(f"  {kind}: {len(files)} files, {sum(os.path.getsize(p) for p in files) / MB:.1f} MB")
    return digest.hexdigest()[:16]


def tar_of(folder: str) -> bytes:
    """A tar of the files with fixed owners and times, in sorted order."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for parent, dirs, names in os.walk(folder):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(parent, name)
                info = tar.gettarinfo(path, os.path.relpath(path, folder))
                info.uid = info.gid = 0
                info.uname = info.gname = ""
                info.mtime = 0
                with open(path, "rb") as f:
                    tar.addfile(info, f)
    return out.getvalue()


def compressed_size(command: list, data: bytes) -> int:
    return len(subprocess.run(command, input=data, capture_output=True, check=True).stdout)


def table(build: str, name: str, folder: str):
    pack = os.path.join(build, "tools", "brelok-pack")
    stub = os.path.join(build, "win32", "stub", "Stub.exe")
    work = folder + "-setups"
    os.makedirs(work, exist_ok=True)
    settings = os.path.join(work, "settings.ini")
    # A setup names the engine it starts: any of the files does here.
    first = min(os.path.relpath(os.path.join(p, n), folder) for p, _, names in os.walk(folder) for n in names)
    with open(settings, "w") as f:
        f.write("[package]\ntoken = bench\n[launch]\nfile = " + first.replace(os.sep, "\\") + "\n")
    contents = sum(os.path.getsize(os.path.join(p, n)) for p, _, names in os.walk(folder) for n in names)
    rows = []
    for label, options in (("setup, deflate (level 6)", ["--codec", "deflate"]),
                           ("setup, zstd (level 19, default)", []),
                           ("setup, zstd --long", ["--long"]),
                           ("setup, zstd --level 22 --long", ["--level", "22", "--long"])):
        out = os.path.join(work, "setup.exe")
        subprocess.run([pack, "build", "--folder", folder, "--settings", settings, "--stub", stub, "-o", out,
                        "--quiet", "--seed", "1", *options], check=True, stdout=subprocess.DEVNULL)
        rows.append((label, os.path.getsize(out)))
    tar = tar_of(folder)
    rows.append(("tar | gzip -9", compressed_size(["gzip", "-9", "-n", "-c"], tar)))
    rows.append(("tar | xz -9", compressed_size(["xz", "-9", "-T1", "-c"], tar)))
    rows.append(("tar | zstd -19 --long", compressed_size(["zstd", "-19", "--long", "-q", "-c"], tar)))
    sizes = dict(rows)
    deflate, xz = sizes["setup, deflate (level 6)"], sizes["tar | xz -9"]
    stub_size = os.path.getsize(stub)
    print(f"\n{name}: {contents / MB:.2f} MB of contents (the setups include Stub.exe, {stub_size:,} bytes)")
    print(f"{'':<34}{'bytes':>14}{'MB':>9}{'/ deflate':>11}{'/ xz -9':>10}")
    for label, size in rows:
        print(f"{label:<34}{size:>14,}{size / MB:>9.2f}{size / deflate:>11.3f}{size / xz:>10.3f}")
    zstd = sizes["setup, zstd (level 19, default)"]
    print(f"zstd setup / deflate setup: {zstd / deflate:.3f} (target 0.80 or less); "
          f"/ xz -9: {zstd / xz:.3f} (target 1.12 or less)")
    shutil.rmtree(work, ignore_errors=True)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    work = os.path.join(build, "bench-size")
    shutil.rmtree(work, ignore_errors=True)
    try:
        demo = os.path.join(work, "demo")
        shutil.copytree(os.path.join(ROOT, "examples", "demo-setup", "files"), demo)
        shutil.copy(os.path.join(build, "win32", "tests", "engine.exe"), demo)
        table(build, "demo payload", demo)
        mixed = os.path.join(work, "mixed")
        os.makedirs(mixed)
        print("\nmixed payload:")
        digest = make_mixed(mixed)
        print(f"  listing digest {digest}")
        table(build, "mixed payload", mixed)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
