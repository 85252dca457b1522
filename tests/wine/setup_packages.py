"""Setup packages for the Wine scenarios, built by the packager from small
source folders, with the stand-in engine as launch entry."""
import os
import shutil
import subprocess
import time

from brelok_wine import scratch_dir, session, wait_until

BUILD = os.environ["BRELOK_BUILD"]
WIN32 = os.environ["BRELOK_WIN32_BIN"]
PACK = os.path.join(BUILD, "tools", "brelok-pack")
STUB = os.path.join(WIN32, "stub", "Stub.exe")
ENGINE = os.path.join(WIN32, "tests", "engine.exe")
ROBOT = os.path.join(WIN32, "tests", "robot.exe")
# The exit code of a setup that failed before or in its engine's start (the
# system's "fatal error during installation").
SETUP_FAILED = 1603


def ini(sections: dict) -> str:
    out = []
    for name, values in sections.items():
        out.append(f"[{name}]")
        out += [f"{k} = {v}" for k, v in values.items()]
    return "\n".join(out) + "\n"


class Setup:
    """A scratch folder with a source tree, a settings file and the package."""

    def __init__(self, name: str):
        self.wine = session()
        self.dir = scratch_dir(name)
        self.src = os.path.join(self.dir, "src")
        os.makedirs(self.src)
        self.record = os.path.join(self.dir, "rec.txt")
        self.trace = os.path.join(self.dir, "trace.txt")
        self.copy = os.path.join(self.dir, "copy")

    def win(self, path: str) -> str:
        return self.wine.winpath(path)

    def add_engine(self, **config):
        shutil.copy(ENGINE, os.path.join(self.src, "engine.exe"))
        config.setdefault("record", self.win(self.record))
        with open(os.path.join(self.src, "engine.cfg"), "w") as f:
            f.write("".join(f"{k}={v}\r\n" for k, v in config.items()))
        even = int(time.time()) // 2 * 2  # DOS dates keep even seconds
        for name in ("engine.exe", "engine.cfg"):
            os.utime(os.path.join(self.src, name), (even, even))

    def add_file(self, name: str, data: bytes, mtime=None):
        path = os.path.join(self.src, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))

    def build(self, out_name="Setup.exe", sections=None, extra=(), stub=True, src=None) -> str:
        sections = dict(sections or {})
        sections.setdefault("launch", {"file": "engine.exe"})
        settings = os.path.join(self.dir, out_name + ".ini")
        with open(settings, "w") as f:
            f.write(ini(sections))
        out = os.path.join(self.dir, out_name)
        args = [PACK, "build", "--folder", src or self.src, "--settings", settings, "-o", out, "--quiet", "--seed", "7"]
        args += ["--stub", STUB] if stub else ["--package-only"]
        subprocess.run(args + list(extra), check=True, stdout=subprocess.DEVNULL)
        return out

    def run(self, exe: str, args: str = "", timeout: float = 180) -> int:
        with self.wine.viewer(self.trace):
            return self.start(exe, args, timeout)

    def start(self, exe: str, args: str = "", timeout: float = 180) -> int:
        """Like the session's run, but returns when the program ends even
        while programs it started still run (they inherit the output)."""
        command = f'"{self.win(exe)}"' + (" " + args if args else "")
        out = os.path.join(self.dir, f"winexec-{time.monotonic_ns()}.txt")
        with open(out, "w") as f:
            process = subprocess.Popen(["wine", self.wine.helper("winexec"), str(int(timeout * 1000))],
                                       env={**self.wine.env, "WINEXEC_COMMAND": command}, stdout=f,
                                       stderr=subprocess.DEVNULL)
            process.wait(timeout + 30)
        with open(out) as f:
            for line in f:
                if line.startswith("EXITCODE "):
                    return int(line.split()[1])
        raise RuntimeError(f"{exe} did not run")

    def robot(self, exe: str, args: str, out: str, press: str, cls: str = "BMsgBox", wait_ms=120000,
              timeout: float = 240) -> int:
        command = f'"{self.win(exe)}"' + (" " + args if args else "")
        robot_args = f'"run={command}" "out={self.win(out)}" press={press} "class={cls}" wait={wait_ms} endwait=120000'
        with self.wine.viewer(self.trace):
            return self.wine.run(ROBOT, robot_args, timeout=timeout)

    def records(self) -> list:
        """Engine records, one dict per engine start."""
        if not os.path.exists(self.record):
            return []
        starts, current = [], None
        with open(self.record, "rb") as f:
            for line in f.read().decode("latin-1").split("\r\n"):
                key, _, value = line.partition("=")
                if key == "cmdline":
                    current = {}
                    starts.append(current)
                if current is not None and key:
                    current[key] = value
        return starts

    def trace_lines(self) -> list:
        with open(self.trace, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")


def tree_of(root: str) -> dict:
    """Every file under root: its relative, lower-case name -> (bytes, mtime)."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root).replace(os.sep, "/").lower()] = (f.read(), int(os.path.getmtime(path)))
    return files


def read_kv(path: str) -> dict:
    values = {}
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            key, _, value = line.partition("=")
            values.setdefault(key, value)
    return values


def unix_path(windows_path: str) -> str:
    """A C: path of the test prefix on the host."""
    prefix = session().env["WINEPREFIX"]
    assert windows_path[:3].upper() == "C:\\", windows_path
    return os.path.join(prefix, "drive_c", *windows_path[3:].split("\\"))
