"""Running Windows programs of the build under the shared Wine session.

A test gets the session with `session()` and uses:
  run(exe, args, timeout)  -> the program's full 32-bit exit code
  wine(*args)              -> a plain wine call (CompletedProcess)
  winpath(path)            -> the Windows path of a file in the build tree
  viewer(outfile)          -> context manager: a debug viewer records every
                              trace chunk the programs send, byte for byte
                              (OUTFILE), and each chunk's length (OUTFILE.chunks)

Every program of the session traces to whichever viewer window exists and
shares one desktop, so the Windows tests run one at a time (a CTest resource
lock); programs a scenario leaves running still trace to the next one's
viewer, so checks pick their own lines (by process id or content).
"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time


def wait_until(predicate, seconds: float) -> bool:
    """True as soon as predicate() is; its last answer once seconds have passed."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def parse_env_file(path: str) -> dict:
    env = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key:
                env[key] = value
    return env


def quiet_wine_env(prefix: str) -> dict:
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


class Session:
    def __init__(self, env_file: str, build: str, win32_bin: str):
        self.build = os.path.abspath(build)
        self.win32_bin = win32_bin
        self.env = dict(os.environ)
        self.env.update({k: v for k, v in parse_env_file(env_file).items() if k != "XVFB_PID"})

    def helper(self, name: str) -> str:
        return os.path.join(self.win32_bin, "tests", name + ".exe")

    def winpath(self, path: str) -> str:
        """The build tree is drive w: of the test prefix."""
        full = os.path.abspath(path)
        rel = os.path.relpath(full, self.build)
        if rel.startswith(".."):
            raise ValueError(f"{path} is outside the build tree, which is all the test prefix can see")
        return "W:\\" + ("" if rel == "." else rel.replace("/", "\\"))

    def wine(self, *args, timeout=120, check=False, cwd=None, extra_env=None) -> subprocess.CompletedProcess:
        # Output goes to files, not pipes: a process that Wine starts on the
        # side (and that inherits the descriptors) would keep a pipe open long
        # after the program itself has ended, and the call would wait for it.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(["wine", *args], env={**self.env, **(extra_env or {})}, timeout=timeout,
                                    check=check, cwd=cwd, stdout=out, stderr=err)
            out.seek(0)
            err.seek(0)
            result.stdout = out.read().decode(errors="replace")
            result.stderr = err.read().decode(errors="replace")
        return result

    def run(self, exe: str, args: str = "", timeout: float = 60, cwd=None, extra_env=None) -> int:
        """Runs a program of the build tree and returns its full exit code."""
        command = f'"{self.winpath(exe)}"' + (" " + args if args else "")
        result = self.wine(self.helper("winexec"), str(int(timeout * 1000)), timeout=timeout + 30, cwd=cwd,
                           extra_env={**(extra_env or {}), "WINEXEC_COMMAND": command})
        for line in result.stdout.splitlines():
            if line.startswith("EXITCODE "):
                return int(line.split()[1])
        raise RuntimeError(f"{exe} did not run: {result.stderr.strip()}")

    @contextlib.contextmanager
    def viewer(self, outfile: str):
        for suffix in ("", ".ready", ".stop"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(outfile + suffix)
        process = subprocess.Popen(["wine", self.helper("debugview"), self.winpath(outfile)], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(outfile + ".ready"):
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("debug viewer did not come up")
                time.sleep(0.05)
            yield
        finally:
            open(outfile + ".stop", "w").close()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()


@contextlib.contextmanager
def links_under_c_temp(wine: Session, target: str):
    """C:\\TEMP\\TEMP10000 ... TEMP99999 of the prefix, every name a program
    could once pick there, each a link to the folder target; yields the
    listing of C:\\TEMP, removes the links (and C:\\TEMP if made) at the end."""
    c_temp = os.path.join(wine.env["WINEPREFIX"], "drive_c", "TEMP")
    made = not os.path.exists(c_temp)
    os.makedirs(c_temp, exist_ok=True)
    links = [os.path.join(c_temp, f"TEMP{n}") for n in range(10000, 100000)]
    try:
        for link in links:
            os.symlink(target, link)
        yield sorted(os.listdir(c_temp))
    finally:
        for link in links:
            with contextlib.suppress(FileNotFoundError):
                os.remove(link)
        if made:
            shutil.rmtree(c_temp, ignore_errors=True)


def benchmark_session(build: str):
    """For a benchmark run outside CTest: points the harness at the Wine
    session of the build tree, starting one when none runs. Returns the
    function that ends what was started here (nothing when it was running)."""
    env_file = os.path.join(build, "wine-session.env")
    os.environ.update(BRELOK_WINE_ENV=env_file, BRELOK_BUILD=build, BRELOK_WIN32_BIN=os.path.join(build, "win32"))
    fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_fixture.py")
    if os.path.exists(env_file):
        return lambda: None
    subprocess.run([sys.executable, fixture, "start", build], check=True, stdout=subprocess.DEVNULL)
    return lambda: subprocess.run([sys.executable, fixture, "stop", build], check=False, stdout=subprocess.DEVNULL)


def session() -> Session:
    return Session(os.environ["BRELOK_WINE_ENV"], os.environ["BRELOK_BUILD"], os.environ["BRELOK_WIN32_BIN"])


def scratch_dir(name: str) -> str:
    """A fresh folder in the build tree (visible to Windows programs)."""
    path = os.path.join(os.environ["BRELOK_BUILD"], "test-scratch", name)
    subprocess.run(["rm", "-rf", path], check=True)
    os.makedirs(path)
    return path
