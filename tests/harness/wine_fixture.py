#!/usr/bin/env python3
"""Start or stop the Wine session shared by the Windows tests of one build.

start BUILD: create the prefix BUILD/wine-prefix once (no Mono or Gecko),
lay out its drives, start a virtual X display and a persistent wineserver,
and write BUILD/wine-session.env for the tests. stop BUILD: end both.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

from brelok_wine import parse_env_file, quiet_wine_env


def prepare_drives(prefix: str, build: str, env: dict) -> None:
    """Drives of the test prefix.

    Wine's z: maps the whole Linux root, so drive searches would walk the
    entire file system: it goes. The build tree becomes w:, declared a
    network drive so that searches over fixed drives pass it by. f: (a small
    fixed-disk tree) and d: (a CD-ROM folder) live under BUILD/wine-drives so
    that drive searches and the eject test meet known, small trees.

    Wine's mount manager reads the drive types from the 64-bit registry view
    when the server starts (a plain `wine reg` writes the 32-bit view), so the
    server is left to end afterwards and a fresh one is started.
    """
    devices = os.path.join(prefix, "dosdevices")
    drives = os.path.join(os.path.abspath(build), "wine-drives")
    shutil.rmtree(drives, ignore_errors=True)
    trees = {
        "f:": {"brelok-drive-fixture.txt": "fixed test drive\n",
               "Apps/Demo App/bin/demo-target.txt": "target\n",
               "Apps/Other/readme.txt": "other\n",
               ".hidden/secret.txt": "dot folders are hidden in Wine\n"},
        "d:": {"setup.001": "span disk 1\n", "Disk1/data.bin": ""},
    }
    targets = {"w:": os.path.abspath(build)}
    for letter, files in trees.items():
        root = os.path.join(drives, letter[0])
        for name, text in files.items():
            path = os.path.join(root, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        targets[letter] = root
    for letter, target in targets.items():
        path = os.path.join(devices, letter)
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
    zdrive = os.path.join(devices, "z:")
    if os.path.lexists(zdrive):
        os.remove(zdrive)
    for letter, kind in (("w:", "network"), ("f:", "hd"), ("d:", "cdrom")):
        subprocess.run(["wine", "reg", "add", r"HKLM\Software\Wine\Drives", "/v", letter, "/d", kind, "/f", "/reg:64"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, check=True)


def create_prefix(prefix: str, env: dict) -> None:
    if os.path.exists(os.path.join(prefix, "system.reg")):
        return
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A crashing program must end with its exit code and a backtrace on
    # stderr, not wait for someone to close Wine's crash dialog.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD",
                    "/d", "0", "/f"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, check=True)


def start_display() -> tuple:
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        piece = os.read(read_end, 16)
        if not piece:
            raise RuntimeError("Xvfb did not start")
        number += piece
    os.close(read_end)
    return xvfb.pid, ":" + number.decode().strip()


def stop(build: str) -> None:
    env_file = os.path.join(build, "wine-session.env")
    if not os.path.exists(env_file):
        return
    env = parse_env_file(env_file)
    subprocess.run(["wineserver", "-k"], env={**os.environ, **env}, stderr=subprocess.DEVNULL)
    try:
        os.kill(int(env["XVFB_PID"]), signal.SIGTERM)
    except (KeyError, ValueError, ProcessLookupError):
        pass
    os.remove(env_file)


def start(build: str) -> None:
    stop(build)
    prefix = os.path.join(os.path.abspath(build), "wine-prefix")
    env = quiet_wine_env(prefix)
    started = time.monotonic()
    create_prefix(prefix, env)
    xvfb_pid, display = start_display()
    env["DISPLAY"] = display
    prepare_drives(prefix, build, env)
    # The server outlives this script: it must not hold CTest's output pipes.
    subprocess.run(["wineserver", "-p"], env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    # The first program of a server starts Wine's services, which stay with
    # the persistent server and keep the output pipes they were born with:
    # start them here, with none, so no test's output stays open after it.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(os.path.join(build, "wine-session.env"), "w") as f:
        for key in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "DISPLAY"):
            f.write(f"{key}={env[key]}\n")
        f.write(f"XVFB_PID={xvfb_pid}\n")
    print(f"wine session ready in {time.monotonic() - started:.1f} s on display {display}")


def main() -> int:
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    (start if sys.argv[1] == "start" else stop)(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
