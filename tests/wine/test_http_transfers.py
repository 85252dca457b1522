#!/usr/bin/env python3
"""The HTTP client's transfers under Wine against our own server: a broken
download continued where it stopped (and started again when it cannot be),
conditional fetches that a server answers with 304, background pacing, and a
window that keeps answering during a large download."""
import json
import os
import random
import subprocess
import unittest

import http_server
from brelok_wine import scratch_dir, session

MIB = 1 << 20
CHANGED = "Thu, 10 Dec 2026 09:15:00 GMT"


def parse(stdout):
    return [tuple(line.split(" ", 1)) if " " in line else (line, "") for line in stdout.splitlines()]


def value(lines, key):
    found = [rest for k, rest in lines if k == key]
    return found[0] if len(found) == 1 else found


class Transfers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = session()
        cls.dir = scratch_dir("http-transfers")
        cls.www = os.path.join(cls.dir, "www")
        os.makedirs(cls.www)
        cls.log = os.path.join(cls.dir, "requests.log")
        cls.server = http_server.running(cls.www, cls.log)
        cls.port = cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def setUp(self):
        self.name = self.id().rsplit(".", 1)[-1]
        self.out = os.path.join(self.dir, "out", self.name)
        os.makedirs(self.out)
        self.url = f"http://127.0.0.1:{self.port}/files/{self.name}"
        self.source = os.path.join(self.www, self.name)

    def publish(self, size, seed, **meta):
        data = random.Random(seed).randbytes(size)
        with open(self.source, "wb") as f:
            f.write(data)
        self.set_meta(**meta)
        return data

    def set_meta(self, **meta):
        with open(self.source + ".meta", "w") as f:
            json.dump(meta, f)

    def get(self, target, *options, timeout=300):
        result = self.wine.wine(self.wine.helper("httpget"), "get", self.url,
                                self.wine.winpath(target) if target != "-" else "-", "--quiet", *options,
                                timeout=timeout)
        self.assertEqual(result.returncode, 0, result.stderr)
        return parse(result.stdout)

    def downloads(self, count):
        """The answers to the client's downloads (not its length probes)."""
        return http_server.served(self.log, f"/files/{self.name}", count, downloads_only=True)

    def content_of(self, path):
        with open(path, "rb") as f:
            return f.read()

    def cut_download(self, target, size, at):
        """A first attempt that the server breaks off after `at` bytes."""
        self.set_meta(**{**self.meta(), "cut_at": at})
        lines = self.get(target)
        self.assertEqual(value(lines, "ERROR"), f"{self.name} --- Error downloading file ({at} of {size} bytes)")
        self.assertEqual(value(lines, "FAULT"), "incomplete")
        partials = [n for n in os.listdir(self.out) if n.startswith(os.path.basename(target) + ".")]
        self.assertEqual(len(partials), 1, partials)
        self.assertEqual(os.path.getsize(os.path.join(self.out, partials[0])), at)
        return partials[0]

    def cache_files(self):
        """Files of this test's name anywhere in the users' folders of the
        prefix, where WinINet keeps its cache."""
        users = os.path.join(self.wine.env["WINEPREFIX"], "drive_c", "users")
        return {os.path.join(folder, name) for folder, _, names in os.walk(users) for name in names
                if name.startswith(self.name)}

    def meta(self):
        with open(self.source + ".meta") as f:
            return json.load(f)

    def test_broken_download_resumes_where_it_stopped(self):
        size = 10 * MIB
        data = self.publish(size, 1)
        target = os.path.join(self.out, "setup.exe")
        at = size * 6 // 10
        self.cut_download(target, size, at)
        self.set_meta()
        lines = self.get(target)
        self.assertEqual((value(lines, "ERROR"), value(lines, "RESUMED")), ("", str(at)))
        # The bar starts where the partial file ended: 768 of 1280 chunks.
        self.assertEqual(value(lines, "INIT"), "769 1281")
        first, second = self.downloads(2)
        self.assertEqual((first["status"], first["range"], first["bytes"]), (200, None, at))
        self.assertEqual((second["status"], second["range"], second["bytes"]), (206, f"bytes={at}-", size - at))
        self.assertTrue(self.content_of(target) == data, "bytes differ")
        self.assertEqual(os.listdir(self.out), ["setup.exe"])

    def test_what_cannot_be_continued_starts_again_or_fails(self):
        # (what changes on the server after the break, the outcome)
        cases = [
            ("a new release", {"last_modified": CHANGED}, "restart"),
            ("ranges ignored", {"ranges": False}, "restart"),
            ("wrong Content-Range", {"bad_range": True}, "refused"),
        ]
        size = 2 * MIB
        base = self.name
        for number, (label, meta, outcome) in enumerate(cases):
            with self.subTest(label):
                self.name = f"{base}{number}"
                self.url = f"http://127.0.0.1:{self.port}/files/{self.name}"
                self.source = os.path.join(self.www, self.name)
                old = self.publish(size, 2)
                target = os.path.join(self.out, f"{self.name}.exe")
                with open(target, "wb") as f:
                    f.write(b"installed")
                partial = self.cut_download(target, size, size // 2)
                new = self.publish(size, 3, **meta) if "last_modified" in meta else old
                self.set_meta(**meta)
                lines = self.get(target)
                answer = self.downloads(2)[1]
                if outcome == "restart":
                    self.assertEqual((value(lines, "ERROR"), value(lines, "RESUMED")), ("", "0"))
                    self.assertEqual((answer["status"], answer["bytes"]), (200, size))
                    self.assertTrue(self.content_of(target) == new, "bytes differ")
                else:
                    self.assertEqual(value(lines, "ERROR"), f"{self.name} --- Error downloading file (wrong "
                                     f"Content-Range: bytes {size // 2 + 1}-{size - 1}/{size})")
                    self.assertEqual(self.content_of(target), b"installed")
                self.assertEqual(answer["range"], None if "last_modified" in meta else f"bytes={size // 2}-")
                self.assertNotIn(partial, os.listdir(self.out))
                self.assertEqual([n for n in os.listdir(self.out) if n.startswith(f"{self.name}.exe")],
                                 [f"{self.name}.exe"])

    def test_conditional_fetch_is_answered_without_a_body(self):
        data = self.publish(50_000, 4)
        lines = self.get("-")
        etag, last_modified = value(lines, "ETAG"), value(lines, "LASTMODIFIED")
        self.assertEqual((value(lines, "OUTCOME"), value(lines, "CONTENT")), ("complete", "50000"))
        self.assertEqual(last_modified, http_server.LAST_MODIFIED)
        self.assertTrue(etag.startswith('"'), etag)
        before = len(http_server.served(self.log, f"/files/{self.name}", 1))
        # (validators sent, expected outcome)
        cases = [
            (("--if-none-match", etag), "unchanged"),
            (("--if-modified-since", last_modified), "unchanged"),
            (("--if-none-match", etag, "--if-modified-since", last_modified), "unchanged"),
            (("--if-none-match", '"other"'), "complete"),
        ]
        for validators, outcome in cases:
            with self.subTest(validators=validators):
                lines = self.get("-", *validators)
                self.assertEqual((value(lines, "OUTCOME"), value(lines, "ERROR")), (outcome, ""))
                answers = http_server.served(self.log, f"/files/{self.name}", before + 1)[before:]
                before = len(answers) + before
                if outcome == "unchanged":
                    self.assertEqual(value(lines, "CONTENT"), "0")
                    # One request, and it moved no byte.
                    self.assertEqual([(a["status"], a["bytes"]) for a in answers], [(304, 0)])
                else:
                    self.assertEqual(value(lines, "CONTENT"), "50000")
        # A new release on the server is fetched.
        new = self.publish(50_000, 5, last_modified=CHANGED)
        out = os.path.join(self.out, "content.bin")
        lines = self.get("-", "--if-none-match", etag, "--if-modified-since", last_modified,
                         "--content-out", self.wine.winpath(out))
        self.assertEqual((value(lines, "OUTCOME"), value(lines, "LASTMODIFIED")), ("complete", CHANGED))
        self.assertNotEqual(value(lines, "ETAG"), etag)
        self.assertTrue(self.content_of(out) == new and new != data)

    def test_memory_form_refuses_a_body_over_its_limit(self):
        self.publish(5000, 6)
        for limit, error in ((5000, ""), (4999, f"{self.name} --- Error downloading file (longer than 4999 bytes)")):
            with self.subTest(limit=limit):
                lines = self.get("-", "--max-bytes", str(limit))
                self.assertEqual((value(lines, "ERROR"), value(lines, "CONTENT")), (error, "0" if error else "5000"))
                self.assertEqual(value(lines, "FAULT"), "too-long" if error else "")

    def test_busy_answer_carries_its_retry_after(self):
        # A site down for maintenance: 503 with Retry-After once, then the file.
        data = self.publish(3000, 8, busy=1, retry_after="Sun, 13 Dec 2026 12:30:00 GMT")
        lines = self.get("-")
        self.assertEqual([value(lines, k) for k in ("ERROR", "FAULT", "STATUS", "RETRYAFTER", "CONTENT")],
                         [f"{self.name} --- HTTP status 503 (Service Unavailable)", "status", "503",
                          "Sun, 13 Dec 2026 12:30:00 GMT", "0"])
        out = os.path.join(self.out, "content.bin")
        lines = self.get("-", "--content-out", self.wine.winpath(out))
        self.assertEqual([value(lines, k) for k in ("ERROR", "FAULT", "STATUS")], ["", "", "200"])
        self.assertTrue(self.content_of(out) == data)

    def test_background_download_keeps_to_its_rate(self):
        size, rate = 20 * MIB, 2 * MIB
        data = self.publish(size, 7)
        target = os.path.join(self.out, "update.exe")
        lines = self.get(target, "--rate", str(rate))
        self.assertEqual(value(lines, "ERROR"), "")
        self.assertTrue(self.content_of(target) == data)
        answer = self.downloads(1)[0]
        # The server's own clock, from a quarter in (the socket buffers have
        # filled by then) to the last byte: the rate the client read at.
        marks = [m for m in answer["marks"] if m[0] >= size // 4]
        measured = (marks[-1][0] - marks[0][0]) / (marks[-1][1] - marks[0][1])
        self.assertLess(abs(measured / rate - 1), 0.10, f"{measured / MIB:.2f} MiB/s")

    def test_window_answers_during_a_large_download(self):
        size = 100 * MIB
        with open(self.source, "wb") as f:
            block = os.urandom(MIB)
            for _ in range(100):
                f.write(block)
        target = os.path.join(self.out, "big.bin")
        cached_before = self.cache_files()
        pinger = subprocess.Popen(["wine", self.wine.helper("pingwindow"), "BrelokHttpGetWindow", "0x8001", "1000"],
                                  env=self.wine.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = self.get(target, "--window")
        pings = dict(parse(pinger.communicate(timeout=120)[0]))
        self.assertEqual(value(lines, "ERROR"), "")
        self.assertEqual(os.path.getsize(target), size)
        self.assertEqual(pings.get("TIMEOUTS"), "0", pings)
        self.assertGreaterEqual(int(value(lines, "PINGED")), 3, (pings, value(lines, "MS")))
        # Written once: nothing of it went into WinINet's own cache.
        self.assertEqual(self.cache_files() - cached_before, set())


if __name__ == "__main__":
    unittest.main()
