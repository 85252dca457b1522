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
import subprocess
import sys
import time

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
BLOCK = 512


def pattern_image(path, size):
    """Every 512-byte block: its LBA (8 bytes, little-endian), then
    (lba * 13 + offset * 7 + 1) mod 256 for offsets 8..511."""
    rows = [bytes((k + i * 7 + 1) & 0xFF for i in range(8, BLOCK)) for k in range(256)]
    with open(path, "wb") as f:
        for lba in range(size // BLOCK):
            f.write(lba.to_bytes(8, "little") + rows[(lba * 13) & 0xFF])


# Scenario "core": controller A in the lower slot, B with a SMART critical
# warning. The test application relies on exactly this layout.
SCENARIOS = {
    "core": [
        {"id": "nsA", "size": 8 << 20, "device": "nvme,serial=DUXA0001,mdts=0,addr=0x4"},
        {"id": "nsB", "size": 1 << 20, "device": "nvme,serial=DUXB0002,smart_critical_warning=1,addr=0x5"},
    ],
}


def run(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    esp = os.path.join(work, "esp")
    os.makedirs(os.path.join(esp, "EFI", "BOOT"))
    shutil.copy(os.path.join(args.efi_dir, "DuxNvmeTestApp.efi"), os.path.join(esp, "EFI", "BOOT", "BOOTX64.EFI"))
    for name in ("DuxNvmeDxe.efi", "DuxNvmeDxeTest.efi"):
        shutil.copy(os.path.join(args.efi_dir, name), os.path.join(esp, name))
    vars_copy = os.path.join(work, "OVMF_VARS.fd")
    shutil.copy(OVMF_VARS, vars_copy)

    cmd = [
        "qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", "512", "-nic", "none",
        "-display", "none", "-monitor", "none", "-serial", "file:" + os.path.join(work, "serial.log"),
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={OVMF_CODE}",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        "-drive", f"file=fat:rw:{esp},format=raw,if=none,id=esp",
        "-device", "virtio-blk-pci,drive=esp,bootindex=0",
        "-debugcon", "file:" + os.path.join(work, "results.log"), "-global", "isa-debugcon.iobase=0x402",
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
    ]
    for ns in SCENARIOS[args.scenario]:
        image = os.path.join(work, ns["id"] + ".img")
        pattern_image(image, ns["size"])
        cmd += ["-drive", f"file={image},format=raw,if=none,id={ns['id']}",
                "-device", f"{ns['device']},drive={ns['id']}"]

    started = time.monotonic()
    try:
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=args.timeout)
        exit_code = proc.returncode
        stderr = proc.stderr
    except subprocess.TimeoutExpired:
        exit_code = None
        stderr = "timed out"
    elapsed = time.monotonic() - started

    lines = read_results(work)
    passed = sum(1 for l in lines if " PASS" in l)
    failed = [l for l in lines if " FAIL" in l]
    ended = any(l.startswith("DUXTEST-END") for l in lines)
    for l in lines:
        print(l)
    print(f"qemu: {elapsed:.1f} s, exit {exit_code}, {passed} passed, {len(failed)} failed, "
          f"{'complete' if ended else 'INCOMPLETE'}")
    if stderr.strip():
        print("qemu stderr:", stderr.strip())
    if not ended:
        serial = os.path.join(work, "serial.log")
        if os.path.exists(serial):
            print("---- serial (tail) ----")
            with open(serial, errors="replace") as f:
                print(f.read()[-3000:])
    # isa-debug-exit: the application writes 0x10, QEMU exits (0x10 << 1) | 1.
    return 0 if ended and not failed and exit_code == 0x21 else 1


def read_results(work):
    path = os.path.join(work, "results.log")
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as f:
        return [l.rstrip("\r\n") for l in f if l.startswith("DUXTEST")]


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
    r.add_argument("--scenario", default="core", choices=sorted(SCENARIOS))
    r.add_argument("--timeout", type=float, default=240)
    g = sub.add_parser("report")
    g.add_argument("--work", required=True)
    g.add_argument("--group", required=True)
    args = parser.parse_args()
    return run(args) if args.command == "run" else report(args)


if __name__ == "__main__":
    sys.exit(main())
