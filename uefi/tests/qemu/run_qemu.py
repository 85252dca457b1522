#!/usr/bin/env python3
"""Boots the UEFI test application in QEMU/OVMF with emulated NVMe
controllers and turns its result lines into test results.

  run    --efi-dir DIR --work DIR --scenario core   boot once, keep the log
  report --work DIR --group NAME                     pass/fail of one group

The test application writes "DUXTEST <group>.<name> PASS|FAIL <detail>"
lines to the debug console port, which QEMU stores in <work>/results.log.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import serial_screen

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
BLOCK = 512
ROM_SERIAL = "DUXR0007"


def pattern_image(path, size):
    """Every 512-byte block: its LBA (8 bytes, little-endian), then
    (lba * 13 + offset * 7 + 1) mod 256 for offsets 8..511."""
    rows = [bytes((k + i * 7 + 1) & 0xFF for i in range(8, BLOCK)) for k in range(256)]
    with open(path, "wb") as f:
        for lba in range(size // BLOCK):
            f.write(lba.to_bytes(8, "little") + rows[(lba * 13) & 0xFF])


def fat_disk_image(path, work, contents=None):
    """16 MiB disk: an MBR with one FAT16 partition from LBA 2048 that
    holds the given files (name -> bytes), by default HELLO.TXT and
    DATA.BIN (byte i = (i * 7 + i // 4096) mod 256)."""
    if contents is None:
        contents = {"HELLO.TXT": b"Hello from a DUVRIN namespace.\r\n",
                    "DATA.BIN": bytes((i * 7 + i // 4096) & 0xFF for i in range(300 * 1024))}
    files = os.path.join(work, "fatfiles")
    os.makedirs(files, exist_ok=True)
    for name, data in contents.items():
        with open(os.path.join(files, name), "wb") as f:
            f.write(data)
    part = os.path.join(work, "fatpart.img")
    start, sectors = 2048, 30720
    if os.path.exists(part):
        os.remove(part)
    subprocess.run(["mkfs.fat", "-F", "16", "-h", str(start), "-n", "DUXFAT", "-C", part, str(sectors // 2)],
                   check=True, capture_output=True)
    subprocess.run(["mcopy", "-i", part] + [os.path.join(files, name) for name in contents] + ["::/"],
                   check=True, capture_output=True)
    mbr = bytearray(512)
    entry = bytes([0x00, 0xFE, 0xFF, 0xFF, 0x06, 0xFE, 0xFF, 0xFF]) + start.to_bytes(4, "little") + \
        sectors.to_bytes(4, "little")
    mbr[446:462] = entry
    mbr[510:512] = b"\x55\xAA"
    with open(path, "wb") as out, open(part, "rb") as fat:
        out.write(mbr)
        out.write(bytes(512 * (start - 1)))
        out.write(fat.read())


def sparse_image(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


# Each controller: its -device text and its namespaces (nsid, size,
# logical block size, content). A controller with a single namespace and
# no nsid uses the controller's own drive= property.
# "core": A in the lower slot, B with a SMART critical warning.
# "namespaces": one controller, small MDTS, ids 1, 2 and 4 (3 inactive).
# "bench": E and G with one 256 MiB namespace each (the firmware's driver
# reads one while ours reads the other), F with four small namespaces, H
# of 256 MiB which the application drives itself (the floor).
SCENARIOS = {
    "core": [
        {"device": "nvme,serial=DUXA0001,mdts=0,addr=0x4", "drive": ("nsA", 8 << 20, "pattern")},
        {"device": "nvme,serial=DUXB0002,smart_critical_warning=1,addr=0x5", "drive": ("nsB", 1 << 20, "pattern")},
    ],
    "namespaces": [
        {"bridge": "pcie-root-port,id=rp1,bus=pcie.0,addr=0x4,chassis=1",
         "device": "nvme,id=nvmeC,serial=DUXC0003,mdts=2,bus=rp1,addr=0x0",
         "namespaces": [(1, 16 << 20, 512, "fat", "eui64=0xABCDEF0011223344"), (2, 8 << 20, 4096, "pattern", ""),
                        (4, 4 << 20, 512, "pattern", "")]},
    ],
    "bench": [
        {"device": "nvme,serial=DUXE0005,addr=0x4", "drive": ("nsE", 256 << 20, "sparse")},
        {"device": "nvme,serial=DUXG0007,addr=0x5", "drive": ("nsG", 256 << 20, "sparse")},
        {"device": "nvme,id=nvmeF,serial=DUXF0006,addr=0x6",
         "namespaces": [(n, 1 << 20, 512, "sparse", "") for n in (1, 2, 3, 4)]},
        {"device": "nvme,serial=DUXH0008,addr=0x7", "drive": ("nsH", 256 << 20, "sparse")},
    ],
}


def make_image(path, size, content, work):
    if content == "pattern":
        pattern_image(path, size)
    elif content == "fat":
        fat_disk_image(path, work)
    else:
        sparse_image(path, size)


def device_arguments(scenario, work):
    args = []
    for index, controller in enumerate(SCENARIOS[scenario]):
        if "drive" in controller:
            name, size, content = controller["drive"]
            image = os.path.join(work, name + ".img")
            make_image(image, size, content, work)
            args += ["-drive", f"file={image},format=raw,if=none,id={name}",
                     "-device", f"{controller['device']},drive={name}"]
            continue
        if "bridge" in controller:
            args += ["-device", controller["bridge"]]
        args += ["-device", controller["device"]]
        bus = controller["device"].split("id=")[1].split(",")[0]
        for nsid, size, block, content, extra in controller["namespaces"]:
            name = f"{bus}ns{nsid}"
            image = os.path.join(work, name + ".img")
            make_image(image, size, content, work)
            args += ["-drive", f"file={image},format=raw,if=none,id={name}",
                     "-device", f"nvme-ns,drive={name},bus={bus},nsid={nsid},"
                                f"logical_block_size={block},physical_block_size={block}"
                                + ("," + extra if extra else "")]
    return args


class BrowserSession:
    """QEMU with the serial console on a pipe: the screen it draws, text
    to wait for, and keys to send. Every wait ends at the run's deadline;
    keys go one at a time, each after the screen has shown what the one
    before did, since the guest may fall far behind on a loaded host."""
    DOWN, UP, ENTER = b"\x1b[B", b"\x1b[A", b"\r"
    # The firmware drew nothing for this long: it is waiting for a key, so
    # the screen will not change any more by itself. Long, since on a busy
    # two-core machine the guest can stall in mid-drawing for over 20 s.
    IDLE = 60.0
    # A drawn highlight counts once the firmware has been quiet this long,
    # so the help text and footer drawn after it are not mistaken for it.
    SETTLE = 0.3
    # A move key without effect after this much silence is sent again;
    # a duplicate only means one more step back.
    RESEND = 5.0

    def __init__(self, cmd, work, deadline):
        self.screen = serial_screen.Screen()
        self.lock = threading.Lock()
        self.deadline = deadline
        self.received = time.monotonic()
        self.log = open(os.path.join(work, "serial.log"), "wb")
        self.keys = open(os.path.join(work, "keys.log"), "w")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            data = self.proc.stdout.read1(4096)
            if not data:
                return
            self.log.write(data)
            with self.lock:
                self.screen.feed(data)
                self.received = time.monotonic()

    def wait(self, condition, idle=None, settle=0.0):
        """True once condition(screen) holds and nothing has arrived for
        settle seconds; False at the deadline, when QEMU has ended, or,
        with idle given, when the firmware has drawn nothing for that long
        since the wait began."""
        began = time.monotonic()
        while True:
            now = time.monotonic()
            with self.lock:
                holds = condition(self.screen)
                quiet = now - self.received
            if holds and quiet >= settle:
                return True
            if now >= self.deadline or self.proc.poll() is not None:
                return False
            if not holds and idle is not None and min(quiet, now - began) >= idle:
                return False
            time.sleep(0.05)

    def send(self, keys):
        self.keys.write(f"{time.monotonic() - self.started:8.2f} {keys!r}\n")
        self.keys.flush()
        try:
            self.proc.stdin.write(keys)
            self.proc.stdin.flush()
        except BrokenPipeError:
            # QEMU has ended; the waits that follow see it and stop, and
            # close() reports how it ended.
            pass

    def select(self, label, limit=40):
        """Moves the highlight to the entry showing label, found on the
        drawn screen, and enters it; True once the page titled label is
        drawn."""
        direction, unmoved = self.DOWN, 0
        for _ in range(limit):
            if not self.wait(lambda s: s.highlight() is not None, idle=self.IDLE, settle=self.SETTLE):
                return False
            with self.lock:
                row, text = self.screen.highlight()
                target = self.screen.row_of(label)
            if label in text:
                self.send(self.ENTER)
                return self.wait(lambda s: label in s.title(), idle=self.IDLE)
            if target is not None:
                direction = self.UP if target < row else self.DOWN
            elif unmoved >= 2:
                # The highlight stays put: the end of the list, so the
                # entry is above, off the screen.
                direction = self.UP if direction == self.DOWN else self.DOWN
                unmoved = 0
            self.send(direction)
            moved = self.wait(lambda s: s.highlight() not in (None, (row, text)), idle=self.RESEND)
            unmoved = 0 if moved else unmoved + 1
        return False

    def close(self):
        """Stops QEMU; returns its exit code when it had ended by itself
        (a crash shows as a negative signal number), else None."""
        ended = self.proc.poll()
        if ended is None:
            self.proc.kill()
            self.proc.wait()
        # The last drawing still in the pipe belongs in the log.
        self.reader.join(timeout=10)
        self.log.close()
        self.keys.close()
        return ended

    def screen_dump(self):
        with self.lock:
            return "\n".join(f"{i:2} {line}" for i, line in enumerate(self.screen.lines()))


def rom_scenario(args, work, base_cmd):
    """The test driver in the controller's option ROM and nothing on a
    boot folder: the firmware dispatches the driver during PCI
    enumeration, finds the Shell script on the FAT namespace the driver
    serves and runs it (the application's "rom" checks, then exit); from
    the front page the drive's form is opened in Device Manager and read
    off the serial console. Returns the runner's own result lines."""
    image = os.path.join(work, "nsR.img")
    with open(os.path.join(args.efi_dir, "DuxNvmeTestApp.efi"), "rb") as f:
        app = f.read()
    fat_disk_image(image, work, {"startup.nsh": b"fs0:\r\nDuxNvmeTestApp.efi\r\nexit\r\n",
                                 "DuxNvmeTestApp.efi": app, "dux-mode.txt": b"rom\n"})
    rom = os.path.join(args.efi_dir, "DuxNvmeDxeTest.rom")
    cmd = base_cmd + ["-serial", "stdio", "-drive", f"file={image},format=raw,if=none,id=nsR",
                      "-device", f"nvme,serial={ROM_SERIAL},addr=0x4,drive=nsR,romfile={rom}"]
    session = BrowserSession(cmd, work, time.monotonic() + args.timeout)
    results = []

    def result(name, passed, detail=""):
        results.append(f"DUXTEST browser.{name} {'PASS' if passed else 'FAIL'} {detail}")
        return passed

    try:
        # The Shell counts down before the script; any key but ESC skips it.
        if session.wait(lambda s: "Press ESC in" in s.text()):
            session.send(session.ENTER)
        result("script_ran", session.wait(lambda s: "DUXTEST-END" in s.text()))
        if result("front_page", session.wait(lambda s: s.row_of("Boot Maintenance Manager") is not None)):
            if result("device_manager", session.select("Device Manager") and
                      session.wait(lambda s: s.row_of("Devices List") is not None, idle=session.IDLE)):
                entered = session.select("DUVRIN NVMe SSD 00-04-0")
                result("drive_listed", entered, "DUVRIN NVMe SSD 00-04-0")
                # Label and value share a line of the form; the form is
                # drawn line by line, so wait for all of them.
                fields = (("Serial Number", ROM_SERIAL), ("Model", "QEMU NVMe Ctrl"), ("Vendor ID", "1B36h"),
                          ("Device ID", "0010h"))

                def row(lines, label):
                    return next((l for l in lines if label in l), "")

                session.wait(lambda s: all(value in row(s.lines(), label) for label, value in fields),
                             idle=session.IDLE)
                with session.lock:
                    lines = session.screen.lines()
                with open(os.path.join(work, "form-screen.txt"), "w") as f:
                    f.write("\n".join(lines) + "\n")
                for label, value in fields:
                    text = row(lines, label)
                    result("form_" + label.lower().replace(" ", "_"), value in text, repr(text.strip()))
    finally:
        exit_code = session.close()
    if any(" FAIL" in line for line in results):
        # What the browser showed last and what was typed, for a failure
        # that a loaded machine made and a quiet one does not repeat.
        print("---- screen at the end ----")
        print(session.screen_dump())
        print("---- keys sent ----")
        with open(os.path.join(work, "keys.log")) as f:
            print(f.read()[-1500:])
    return results, exit_code


def run(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    vars_copy = os.path.join(work, "OVMF_VARS.fd")
    shutil.copy(OVMF_VARS, vars_copy)
    cmd = [
        "qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", "512", "-nic", "none",
        "-display", "none", "-monitor", "none",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={OVMF_CODE}",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        "-debugcon", "file:" + os.path.join(work, "results.log"), "-global", "isa-debugcon.iobase=0x402",
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
    ]

    started = time.monotonic()
    stderr = ""
    if args.scenario == "rom":
        post, exit_code = rom_scenario(args, work, cmd)
    else:
        esp = os.path.join(work, "esp")
        os.makedirs(os.path.join(esp, "EFI", "BOOT"))
        shutil.copy(os.path.join(args.efi_dir, "DuxNvmeTestApp.efi"), os.path.join(esp, "EFI", "BOOT", "BOOTX64.EFI"))
        for name in ("DuxNvmeDxe.efi", "DuxNvmeDxeTest.efi"):
            shutil.copy(os.path.join(args.efi_dir, name), os.path.join(esp, name))
        with open(os.path.join(esp, "dux-mode.txt"), "w") as f:
            f.write(args.scenario + "\n")
        cmd += ["-serial", "file:" + os.path.join(work, "serial.log"),
                "-drive", f"file=fat:rw:{esp},format=raw,if=none,id=esp",
                "-device", "virtio-blk-pci,drive=esp,bootindex=0"]
        cmd += device_arguments(args.scenario, work)
        if args.scenario == "core":
            cmd += ["-D", os.path.join(work, "trace.log")] + [a for e in TRACE_EVENTS for a in ("-trace", e)]
        try:
            proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=args.timeout)
            exit_code = proc.returncode
            stderr = proc.stderr
        except subprocess.TimeoutExpired:
            exit_code = None
            stderr = "timed out"
        # The backing files and the trace say something only about a run the
        # application finished: after a crash or a time-out the checks' own
        # results would blame the driver for what never ran.
        post = [line for check in POST_CHECKS.get(args.scenario, []) for line in check(work)] \
            if exit_code == EXIT_BY_APPLICATION else []
    elapsed = time.monotonic() - started

    with open(os.path.join(work, "results.log"), "a") as f:
        f.writelines(line + "\n" for line in post)
    lines = read_results(work)
    bench = [l for l in read_results(work, "DUXBENCH")]
    passed = sum(1 for l in lines if " PASS" in l)
    failed = [l for l in lines if " FAIL" in l]
    ended = any(l.startswith("DUXTEST-END") for l in lines)
    for l in lines + bench:
        print(l)
    table = bench_table(bench)
    if table:
        print(table)
    print(f"qemu: {elapsed:.1f} s, {how_qemu_ended(exit_code)}, {passed} passed, {len(failed)} failed, "
          f"{'complete' if ended else 'INCOMPLETE'}")
    if stderr.strip():
        print("qemu stderr:", stderr.strip())
    if not ended or failed:
        serial = os.path.join(work, "serial.log")
        if os.path.exists(serial):
            print("---- serial (tail) ----")
            with open(serial, errors="replace") as f:
                print(f.read()[-3000:])
    # The rom scenario ends in the setup browser, where the runner stops
    # QEMU; the others end through the application's exit.
    finished = exit_code == (None if args.scenario == "rom" else EXIT_BY_APPLICATION)
    return 0 if ended and not failed and finished else 1


# The application ends QEMU through isa-debug-exit: it writes 0x10, QEMU
# exits with (0x10 << 1) | 1.
EXIT_BY_APPLICATION = 0x21


def how_qemu_ended(exit_code):
    if exit_code is None:
        return "stopped by the runner"
    if exit_code < 0:
        try:
            name = signal.Signals(-exit_code).name
        except ValueError:
            name = f"signal {-exit_code}"
        return f"QEMU itself died of {name}"
    return f"exit {exit_code}"


def bench_table(bench):
    """The benchmark's "DUXBENCH row <name> <firmware> <ours> <unit>
    lower|higher" lines as a table, with how many times better ours is;
    beside it, for the rows with a "DUXBENCH floor <name> <floor> <ours>
    ..." line, the floor and how many times the floor's time ours takes."""
    rows = [l.split()[2:] for l in bench if l.startswith("DUXBENCH row ")]
    floors = {l.split()[2]: int(l.split()[3]) for l in bench if l.startswith("DUXBENCH floor ")}
    if not rows:
        return ""
    out = [f"{'measure':<28} {'firmware':>10} {'ours':>10} {'floor':>10} {'unit':<8} {'ours vs firmware':>16} "
           f"{'ours/floor time':>15}", "-" * 104]
    for name, firmware, ours, unit, better in rows:
        f, o, fl = int(firmware), int(ours), floors.get(name)
        if f == 0 or o == 0:
            ratio = "n/a"
        else:
            ratio = f"{(f / o if better == 'lower' else o / f):.2f}x"
        if fl is None:
            floor, against = "", ""
        elif fl == 0 or o == 0:
            floor, against = str(fl), "n/a"
        else:
            floor, against = str(fl), f"{(o / fl if better == 'lower' else fl / o):.2f}x"
        out.append(f"{name:<28} {f:>10} {o:>10} {floor:>10} {unit:<8} {ratio:>16} {against:>15}")
    return "\n".join(out)


def written_blocks_check(work):
    """The namespaces scenario writes 128 KiB at LBA 100 of namespace 2
    (4096-byte blocks), byte i = (i * 3 + 0x5A + i // 4096) mod 256, and
    flushes: the backing file must hold exactly that, with the pattern
    around it."""
    path = os.path.join(work, "nvmeCns2.img")
    start, length = 100 * 4096, 128 * 1024
    with open(path, "rb") as f:
        data = f.read()
    written = bytes((i * 3 + 0x5A + i // 4096) & 0xFF for i in range(length))
    ok = data[start:start + length] == written
    rows = [bytes((k + i * 7 + 1) & 0xFF for i in range(8, BLOCK)) for k in range(256)]
    for lba in (start // BLOCK - 1, (start + length) // BLOCK):
        expect = lba.to_bytes(8, "little") + rows[(lba * 13) & 0xFF]
        ok = ok and data[lba * BLOCK:(lba + 1) * BLOCK] == expect
    first_bad = next((i for i in range(length) if data[start + i] != written[i]), None)
    return [f"DUXTEST image.written_blocks {'PASS' if ok else 'FAIL'} first differing byte {first_bad}"]


# QEMU's trace of the NVMe controllers' registers (core scenario).
TRACE_EVENTS = ["pci_nvme_mmio_intm_set", "pci_nvme_mmio_cfg", "pci_nvme_mmio_shutdown_set", "pci_nvme_mmio_stopped"]
STOP_TRACE_MARKS = (0xA11A, 0xB11B)


def stop_trace_check(work):
    """Between the application's two marks (interrupt-mask writes of the
    other controller) the driver stops controller A: the trace must show
    the shutdown notice (CC with SHN normal, still enabled) and its
    completion before the write that disables the controller."""
    events = []
    begun = ended = False
    trace = os.path.join(work, "trace.log")
    if not os.path.exists(trace):
        return ["DUXTEST shutdown.stop_trace FAIL QEMU wrote no trace"]
    with open(trace, errors="replace") as f:
        for line in f:
            name = line.split(" ", 1)[0]
            if name == "pci_nvme_mmio_intm_set":
                mark = int(line.split("data=0x")[1].split(",")[0].split()[0], 16)
                if mark == STOP_TRACE_MARKS[0]:
                    begun, events = True, []
                elif mark == STOP_TRACE_MARKS[1] and begun:
                    ended = True
                    break
            elif begun and name == "pci_nvme_mmio_cfg":
                events.append("cc=" + line.rsplit("config=", 1)[1].strip())
            elif begun and name in ("pci_nvme_mmio_shutdown_set", "pci_nvme_mmio_stopped"):
                events.append(name[len("pci_nvme_mmio_"):])
    if not ended:
        missing = STOP_TRACE_MARKS[1] if begun else STOP_TRACE_MARKS[0]
        return [f"DUXTEST shutdown.stop_trace FAIL mark {missing:#x} not in the trace"]
    want = ["cc=0x464001", "shutdown_set", "cc=0x464000", "stopped"]
    return [f"DUXTEST shutdown.stop_trace {'PASS' if events == want else 'FAIL'} {' '.join(events) or 'no events'}"]


def exit_trace_check(work):
    """After the application's second mark it connects controller A again
    and exits boot services: the trace must end with the driver's hand-over,
    the shutdown notice and its completion, then the write that disables
    the controller."""
    events = []
    ended = False
    trace = os.path.join(work, "trace.log")
    if not os.path.exists(trace):
        return ["DUXTEST shutdown.exit_trace FAIL QEMU wrote no trace"]
    with open(trace, errors="replace") as f:
        for line in f:
            name = line.split(" ", 1)[0]
            if name == "pci_nvme_mmio_intm_set":
                if int(line.split("data=0x")[1].split(",")[0].split()[0], 16) == STOP_TRACE_MARKS[1]:
                    ended, events = True, []
            elif ended and name == "pci_nvme_mmio_cfg":
                events.append("cc=" + line.rsplit("config=", 1)[1].strip())
            elif ended and name in ("pci_nvme_mmio_shutdown_set", "pci_nvme_mmio_stopped"):
                events.append(name[len("pci_nvme_mmio_"):])
    want = ["cc=0x464001", "shutdown_set", "cc=0x464000", "stopped"]
    tail = events[-len(want):]
    return [f"DUXTEST shutdown.exit_trace {'PASS' if tail == want else 'FAIL'} {' '.join(tail) or 'no events'}"]


# Checks of the backing files and the trace after QEMU has ended, by
# scenario.
POST_CHECKS = {"namespaces": [written_blocks_check], "core": [stop_trace_check, exit_trace_check]}


def read_results(work, prefix="DUXTEST"):
    path = os.path.join(work, "results.log")
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as f:
        return [l.rstrip("\r\n") for l in f if l.startswith(prefix + " ") or l.startswith(prefix + "-")]


def report(args):
    lines = [l for l in read_results(os.path.abspath(args.work)) if l.startswith(f"DUXTEST {args.group}.")]
    for l in lines:
        print(l)
    if not lines:
        print(f"no results for group {args.group} (did the QEMU run reach it?)")
        return 1
    return 1 if any(" FAIL" in l for l in lines) else 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run")
    r.add_argument("--efi-dir", required=True)
    r.add_argument("--work", required=True)
    r.add_argument("--scenario", default="core", choices=sorted(list(SCENARIOS) + ["rom"]))
    r.add_argument("--timeout", type=float, default=240)
    g = sub.add_parser("report")
    g.add_argument("--work", required=True)
    g.add_argument("--group", required=True)
    args = parser.parse_args()
    return run(args) if args.command == "run" else report(args)


if __name__ == "__main__":
    sys.exit(main())
