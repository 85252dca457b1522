"""An installed application with its update agent, and an update location,
for the agent's Wine scenarios. Everything is built by the packager: the
agent (Stub.exe with an agent package), the update package (Stub.exe with
the stand-in engine, which copies the new files into the application folder
and consumes the engine atom) and the information file (publish)."""
import contextlib
import glob
import os
import re
import shutil
import subprocess
import threading
import time

import http_server
import nginx_site
from brelok_wine import scratch_dir, session, wait_until

BUILD = os.environ["BRELOK_BUILD"]
WIN32 = os.environ["BRELOK_WIN32_BIN"]
PACK = os.path.join(BUILD, "tools", "brelok-pack")
WIN_PACK = os.path.join(WIN32, "tools", "brelok-pack.exe")
STUB = os.path.join(WIN32, "stub", "Stub.exe")
HELPERS = os.path.join(WIN32, "tests")
TOKEN = "brelok-agent-test-token"
INFO = "Tool.Update.info"
ORIGINAL = "Tool.original"


def signing_options(key):
    """The packager's options that sign with key; none without a key."""
    return ["--sign-key", key] if key else []


def write_whole(path: str, text: str):
    """Written aside and then moved into place: the agent reads these files
    while a test rewrites them, and a half-written file would make a
    decision nobody meant."""
    temporary = path + ".writing"
    with open(temporary, "w", newline="\r\n") as f:
        f.write(text)
    os.replace(temporary, path)


def write_ini(path: str, sections: dict):
    write_whole(path, "".join(f"[{name}]\n" + "".join(f"{k}={v}\n" for k, v in values.items()) + "\n"
                              for name, values in sections.items()))


def read_ini(path: str) -> dict:
    sections, current = {}, None
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
            elif current is not None and "=" in line:
                k, _, v = line.partition("=")
                current[k.strip()] = v.strip()
    return sections


class AgentRig:
    """app/: Agent.exe, X_Agent.exe, Tool.original, dummyapp.exe;
    site/: Tool.Update.info and the update package."""

    def __init__(self, name: str, site_location: str = None, sign_key: str = None):
        """sign_key: the publisher's key the agent pins (none: an unsigned installation)."""
        self.sign_key = sign_key
        self.wine = session()
        self.dir = scratch_dir(name)
        self.app = os.path.join(self.dir, "app")
        self.site = os.path.join(self.dir, "site")
        os.makedirs(self.app)
        os.makedirs(self.site)
        self.trace = os.path.join(self.dir, "trace.txt")
        self.record = os.path.join(self.dir, "engine-rec.txt")
        self.app_log = os.path.join(self.dir, "app-log.txt")
        self.update_site = site_location or self.win(self.site)
        self.agent = self.build_agent(self.update_site)
        self.x_agent = os.path.join(self.app, "X_Agent.exe")
        shutil.copy(self.agent, self.x_agent)
        self.agent_log = os.path.join(self.app, "X_Agent.log")
        shutil.copy(os.path.join(HELPERS, "dummyapp.exe"), os.path.join(self.app, "dummyapp.exe"))
        self.started = []

    def win(self, path: str) -> str:
        return self.wine.winpath(path)

    def pack(self, out: str, settings: dict, files: dict, stub=True, extra=()):
        src = out + ".src"
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        for name, data in files.items():
            target = os.path.join(src, name)
            if isinstance(data, str) and os.path.exists(data):
                shutil.copy(data, target)
            else:
                with open(target, "wb") as f:
                    f.write(data)
        ini = out + ".ini"
        with open(ini, "w") as f:
            for section, values in settings.items():
                f.write(f"[{section}]\n" + "".join(f"{k} = {v}\n" for k, v in values.items()))
        args = [PACK, "build", "--folder", src, "--settings", ini, "-o", out, "--quiet", "--seed", "11"]
        args += ["--stub", STUB] if stub else ["--package-only"]
        subprocess.run(args + list(extra), check=True, stdout=subprocess.DEVNULL)
        return out

    def set_update_site(self, update_site: str):
        """Rebuilds the agent (and its X_ copy) for another update site."""
        self.update_site = update_site
        self.agent = self.build_agent(update_site)
        shutil.copy(self.agent, self.x_agent)

    def serve_site(self, test, kind: str = None) -> str:
        """Serves site/ for the scenario `test` until its end and points the
        agent at it; returns the location to publish as download URL.
        kind: "folder" (site/ by its Windows path), "test" (the test HTTP
        server) or "nginx" (Debian's nginx as a vendor's static site); by
        default BRELOK_SITE, else the test server. Requests are logged in
        self.http_log in the test server's shapes."""
        kind = kind or os.environ.get("BRELOK_SITE", "test")
        self.site_kind = kind
        self.http_log = os.path.join(self.dir, "http-log.jsonl")
        if kind == "folder":
            return self.win(self.site)
        server = {"test": http_server, "nginx": nginx_site}[kind]
        stack = contextlib.ExitStack()
        test.addCleanup(stack.close)
        port = stack.enter_context(server.running(self.site, self.http_log))
        self.set_update_site(f"http://127.0.0.1:{port}/files")
        return self.update_site

    def requests(self) -> list:
        """The answered requests the site's server has logged, in the order
        answered (test server or nginx): "served" (the path), "status",
        "agent", "headers" ..."""
        return [e for e in http_server.read_log(self.http_log) if "served" in e]

    def build_agent(self, update_site: str) -> str:
        key = self.sign_key
        return self.pack(os.path.join(self.app, "Agent.exe"),
                         {"package": {"update-site": update_site, "info-file": INFO, "agent-file": "Agent.exe",
                                      "token": TOKEN},
                          "trailer": {"agent": 1, "agent-log": 1}},
                         {"readme.txt": b"agent"}, extra=signing_options(key))

    def build_update(self, name="Update.exe", token=TOKEN, consume=True, version_text=b"version 2",
                     sign_key="pinned", folder=None, exit_code=0, engine=None) -> str:
        """sign_key: the key the next agent pins ("pinned": the rig's own, None: no key);
        folder: where the package is written (the update site by default);
        exit_code: the stand-in engine's; engine: more of its settings (engine.cpp)."""
        key = self.sign_key if sign_key == "pinned" else sign_key
        cfg = (f"record={self.win(self.record)}\r\ncopyto={self.win(self.app)}\r\nconsume={1 if consume else 0}\r\n"
               f"exit={exit_code}\r\n" + "".join(f"{k}={v}\r\n" for k, v in (engine or {}).items()))
        # The setup carries the next agent: the same update site and names.
        return self.pack(os.path.join(folder or self.site, name),
                         {"package": {"update-site": self.update_site, "info-file": INFO, "agent-file": "Agent.exe",
                                      "token": token},
                          "trailer": {"agent-log": 1}, "launch": {"file": "engine.exe"}},
                         {"engine.exe": os.path.join(HELPERS, "engine.exe"), "engine.cfg": cfg.encode(),
                          "app-data.txt": version_text}, extra=signing_options(key))

    def publish(self, *options, sign_key: str = None, windows=False):
        """The information file; signed with sign_key when given. windows: by
        the Windows build of the packager (Linux paths in options are mapped)."""
        args = ["publish", "--info-file", os.path.join(self.site, INFO), *options, *signing_options(sign_key)]
        if windows:
            result = self.wine.wine(WIN_PACK, *(self.win(a) if a.startswith("/") else a for a in args))
            assert result.returncode == 0, result.stdout + result.stderr
        else:
            subprocess.run([PACK, *args], check=True, stdout=subprocess.DEVNULL)

    def write_original(self, version=1, interval=0, extra=None, texts=None):
        sections = {"OriginalSetup": {"VersionOriginal": version, "ProbeSecondsInterval": interval,
                                      "ProgramName": "Tool", "Stamp": 0},
                    "Directories": {"TargetDir": self.win(self.app)},
                    "AutoUpdate": texts or {}}
        for section, values in (extra or {}).items():
            sections.setdefault(section, {}).update(values)
        write_ini(os.path.join(self.app, ORIGINAL), sections)

    def original(self) -> dict:
        return read_ini(os.path.join(self.app, ORIGINAL)).get("OriginalSetup", {})

    def start_app(self, *args):
        """Starts the dummy application; returns its Linux process."""
        process = subprocess.Popen(["wine", os.path.join(self.app, "dummyapp.exe"), f"log={self.win(self.app_log)}",
                                    "dialogs=0", "life=300000", *args], env=self.wine.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(process)
        assert wait_until(lambda: self.app_pids(), 30), "dummy application did not start"
        return process

    def pids_of(self, exe_name: str) -> list:
        """Linux pids of this session's Wine processes running exe_name from this rig's folder."""
        # Started from Linux the path reads Z:\tmp\..., from Windows W:\...:
        # only the part below the build tree is certain. Other build trees on
        # the machine run the same scenarios under the same relative paths,
        # so a process counts only when it runs in this session's prefix.
        marker = (os.path.relpath(self.app, BUILD) + "/" + exe_name).replace("/", "\\").lower()
        out = subprocess.run(["ps", "-eo", "pid=,args="], stdout=subprocess.PIPE, text=True).stdout
        pids = []
        for line in out.splitlines():
            pid, _, args = line.strip().partition(" ")
            if marker in args.lower().replace("/", "\\") and self.in_session(int(pid)):
                pids.append(int(pid))
        return pids

    def in_session(self, pid: int) -> bool:
        """Whether the process runs with this session's Wine prefix (Wine
        passes the Unix environment on to the processes Windows programs start)."""
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:  # ended meanwhile
            return False
        return b"WINEPREFIX=" + os.fsencode(self.wine.env["WINEPREFIX"]) in environ

    def app_pids(self) -> list:
        return self.pids_of("dummyapp.exe")

    def agent_lines(self) -> list:
        if not os.path.exists(self.agent_log):
            return []
        with open(self.agent_log, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")

    def decisions(self) -> list:
        return [int(m.group(1)) for l in self.agent_lines() for m in [re.search(r"GetOkToPerformAU = (\d) - ", l)] if m]

    def trace_lines(self) -> list:
        with open(self.trace, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")

    def engine_records(self) -> list:
        if not os.path.exists(self.record):
            return []
        with open(self.record, "rb") as f:
            return [l for l in f.read().decode("latin-1").split("\r\n") if l.startswith("cmdline=")]

    def robot(self, command: str, out: str, press: str, cls="BMsgBox", wait_ms=120000, extra_env=None,
              timeout=300) -> int:
        robot_args = (f'"run={command}" "out={self.win(out)}" press={press} "class={cls}" wait={wait_ms} '
                      f'endwait=240000')
        env = {**self.wine.env, **(extra_env or {})}
        env["WINEXEC_COMMAND"] = f'"{self.win(os.path.join(HELPERS, "robot.exe"))}" {robot_args}'
        # Output to a file, not a pipe: a restarted agent inherits the
        # handles and would hold a pipe open long after the robot ended.
        result_file = out + ".exit"
        with open(result_file, "w") as f:
            process = subprocess.Popen(["wine", self.wine.helper("winexec"), str(int(timeout * 1000))], env=env,
                                       stdout=f, stderr=subprocess.DEVNULL)
            process.wait(timeout=timeout + 30)
        with open(result_file) as f:
            for line in f.read().splitlines():
                if line.startswith("EXITCODE "):
                    return int(line.split()[1])
        raise RuntimeError("robot did not run")

    def robot_on(self, exe_name: str, out: str, press: str, cls="BMsgBox", timeout=200) -> int:
        """The robot on the first window of class cls of any process named exe_name."""
        args = f'exe={exe_name} "out={self.win(out)}" press={press} "class={cls}" wait=120000 endwait=1'
        return self.wine.run(os.path.join(HELPERS, "robot.exe"), args, timeout=timeout)

    def wait_until_copy_removed(self, seconds=60) -> bool:
        """An agent that ended deletes its X_ copy through a batch file (in
        the system's Temp) a moment later; a copy started before that batch
        is done would be deleted under it. True once both are gone."""
        batches = os.path.join(self.wine.env["WINEPREFIX"], "drive_c", "windows", "temp", "DEL_*.BAT")
        return wait_until(lambda: not os.path.exists(self.x_agent) and not glob.glob(batches), seconds)

    def start_agent(self, args="/SleepX=0", extra_env=None):
        """Starts the X_ copy directly (no launcher); returns its Linux process."""
        if not os.path.exists(self.x_agent):
            shutil.copy(self.agent, self.x_agent)
        process = subprocess.Popen(["wine", self.x_agent, *args.split()], env={**self.wine.env, **(extra_env or {})},
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(process)
        return process

    def launcher(self, args: str, timeout=60) -> int:
        """Runs the agent launcher (Agent.exe) with requests for the X_ copy."""
        return self.wine.run(self.agent, args, timeout=timeout)

    def stop_agent(self):
        """Asks a running X_ copy to end and waits for it."""
        # The launcher posts to the window it takes for the agent's main one;
        # while a box of the agent is still closing that may be the box.
        for _ in range(3):
            if not self.pids_of("X_Agent.exe"):
                return
            self.launcher("/STOP=0")
            if wait_until(lambda: not self.pids_of("X_Agent.exe"), 20):
                return

    def cleanup(self):
        with contextlib.suppress(Exception):
            self.stop_agent()
        # An agent or its launcher may still start the application or a fresh
        # agent (a restart late in the scenario): the agents go first, and
        # the sweep ends once nothing of the rig has come back for a second.
        deadline = time.monotonic() + 60
        quiet_since = time.monotonic()
        while time.monotonic() - quiet_since < 1:
            pids = self.pids_of("Agent.exe") + self.pids_of("X_Agent.exe") + self.app_pids()
            if pids:
                quiet_since = time.monotonic()
                if quiet_since > deadline:
                    raise RuntimeError(f"processes of the rig keep coming back: {pids}")
            for pid in pids:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, 9)
            time.sleep(0.2)
        for process in self.started:
            with contextlib.suppress(Exception):
                process.kill()
                process.wait(timeout=10)

    @contextlib.contextmanager
    def viewer(self):
        with self.wine.viewer(self.trace):
            yield


def failed_end(step: str, reason: str = ".+", exitcode: str = "none") -> re.Pattern:
    """The agent log's end line of a failed update (reason a regular expression)."""
    return re.compile(r"PerformAutoUpdate\(\) - END    Result=FALSE step=" + re.escape(step) + " reason=" + reason +
                      " exitcode=" + exitcode + "$")


def in_thread(function, *args):
    """Runs function(*args) in a thread; returns (thread, result list)."""
    result = []
    thread = threading.Thread(target=lambda: result.append(function(*args)), daemon=True)
    thread.start()
    return thread, result
