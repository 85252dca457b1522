#!/usr/bin/env python3
"""The HTTP client under Wine against our own server on 127.0.0.1: whole
files of several sizes with their chunking and progress, the partial file
and its renaming, short and unannounced transfers, cancelling from a window,
error pages, credentials, lengths and what the client sends."""
import os
import random
import subprocess
import time
import unittest

import http_server
from brelok_wine import scratch_dir, session

SIZES = (300, 5000, 1_000_000, 20_000_000)


def chunk_for(total):
    return max(1, min(8192, total // 10))


def parse(stdout):
    """The helper's lines as (key, rest) pairs, in order."""
    return [tuple(line.split(" ", 1)) if " " in line else (line, "") for line in stdout.splitlines()]


def values(lines, key):
    return [rest for k, rest in lines if k == key]


class HttpClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = session()
        cls.dir = scratch_dir("http")
        cls.www = os.path.join(cls.dir, "www")
        os.makedirs(cls.www)
        rng = random.Random(9)
        for size in SIZES:
            with open(os.path.join(cls.www, f"f{size}"), "wb") as f:
                f.write(rng.randbytes(size))
        open(os.path.join(cls.www, "f0"), "wb").close()
        cls.log = os.path.join(cls.dir, "requests.log")
        cls.server = http_server.running(cls.www, cls.log)
        cls.port = cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def setUp(self):
        self.out = os.path.join(self.dir, "out", self.id().rsplit(".", 1)[-1])
        os.makedirs(self.out)

    def url(self, mode, name):
        return f"http://127.0.0.1:{self.port}/{mode}/{name}"

    def source(self, name):
        with open(os.path.join(self.www, name), "rb") as f:
            return f.read()

    def httpget(self, *args, timeout=120):
        result = self.wine.wine(self.wine.helper("httpget"), *args, timeout=timeout)
        self.assertEqual(result.returncode, 0, result.stderr)
        return parse(result.stdout)

    def get(self, url, target, *options):
        return self.httpget("get", url, self.wine.winpath(target) if target != "-" else "-", *options)

    def requests(self, path):
        return [e for e in http_server.read_log(self.log) if e.get("path") == path]

    def partial_name(self, total):
        return str((total + http_server.last_modified_dos_date()) & 0xFFFFFFFF)

    def test_files_arrive_whole_with_their_progress(self):
        first_last = {
            1_000_000: ("976.6/976.6 KB"),
            20_000_000: ("19.1/19.1 MB"),
        }
        for size in SIZES:
            with self.subTest(size=size):
                target = os.path.join(self.out, f"f{size}.bin")
                lines = self.get(self.url("files", f"f{size}"), target)
                self.assertEqual(values(lines, "ERROR"), [""])
                self.assertEqual(values(lines, "OUTCOME"), ["complete"])
                with open(target, "rb") as f:
                    self.assertTrue(f.read() == self.source(f"f{size}"), "bytes differ")
                self.assertFalse([n for n in os.listdir(self.out) if n.startswith(f"f{size}.bin.")])
                chunk = chunk_for(size)
                maximum = -(-size // chunk) + 1
                self.assertEqual(values(lines, "INIT"), [f"1 {maximum}"])
                steps = [s.split(" ", 1) for s in values(lines, "STEP")]
                # Shown at intervals, each update advancing by the chunks
                # it covers: the bar ends full.
                self.assertEqual(sum(int(n) for n, _ in steps), maximum - 1)
                self.assertLessEqual(len(steps), int(values(lines, "MS")[0]) // 60 + 2)
                amounts = [text.split("   -   ")[0] for _, text in steps]
                rates = [text.partition("   -   ")[2] for _, text in steps]
                self.assertEqual(rates[:4], [""] * min(4, len(rates)))  # no rate before the fifth update
                self.assertTrue(all(r.endswith(" KB/Sec") for r in rates[4:] if r), rates[4:8])
                self.assertEqual(amounts[-1], first_last.get(size, f"{size}/{size} BytesArr"))

    def test_memory_form_gives_the_bytes(self):
        out = os.path.join(self.out, "content.bin")
        lines = self.get(self.url("files", "f5000"), "-", "--content-out", self.wine.winpath(out))
        self.assertEqual(values(lines, "ERROR"), [""])
        self.assertEqual(values(lines, "CONTENT"), ["5000"])
        with open(out, "rb") as f:
            self.assertTrue(f.read() == self.source("f5000"))

    def test_zero_length_is_file_not_found(self):
        for mode in ("files", "empty"):
            with self.subTest(mode=mode):
                target = os.path.join(self.out, f"{mode}.bin")
                url = self.url(mode, "f0" if mode == "files" else "f300")
                lines = self.get(url, target)
                self.assertEqual(values(lines, "ERROR"), [f"{url} --- File Not Found !"])
                self.assertEqual(values(lines, "STEP") + values(lines, "INIT"), [])
                self.assertEqual(os.listdir(self.out), [])
                self.assertTrue(any(rest.endswith(f" HTTP_DownloadFile_Incremental: {url} --- File Not Found !")
                                    for rest in values(lines, "TRACE")), lines)

    def test_partial_file_carries_length_and_date_and_is_renamed_at_the_end(self):
        target = os.path.join(self.out, "f5000.bin")
        stale, kept = target + ".4711", target + ".bak"
        for path in (stale, kept, target):
            with open(path, "wb") as f:
                f.write(b"old")
        partial = target + "." + self.partial_name(5000)
        process = subprocess.Popen(["wine", self.wine.helper("httpget"), "get", self.url("stall", "f5000"),
                                    self.wine.winpath(target)], env=self.wine.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        seen = set()
        while process.poll() is None:
            seen.add(tuple(sorted(os.listdir(self.out))))
            time.sleep(0.05)
        lines = parse(process.communicate()[0])
        self.assertEqual(values(lines, "ERROR"), [""])
        names = [os.path.basename(n) for n in (target, kept, partial)]
        # While the transfer ran: the old target, the new partial file, no stale one.
        self.assertIn(tuple(sorted(names)), seen)
        self.assertEqual(sorted(os.listdir(self.out)), sorted(names[:2]))
        with open(target, "rb") as f:
            self.assertTrue(f.read() == self.source("f5000"))
        self.assertEqual(os.path.basename(partial), "f5000.bin.1569294152")  # 09 Dec 2026 14:30:00

    def test_dropped_connection_leaves_the_target(self):
        target = os.path.join(self.out, "f5000.bin")
        with open(target, "wb") as f:
            f.write(b"installed")
        lines = self.get(self.url("short", "f5000"), target)
        self.assertEqual(values(lines, "ERROR"), ["f5000 --- Error downloading file (2500 of 5000 bytes)"])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"installed")
        partial = target + "." + self.partial_name(5000)
        self.assertEqual(os.path.getsize(partial), 2500)  # kept for the record; removed by the next attempt
        # The memory form reports it too, with no half content.
        lines = self.get(self.url("short", "f5000"), "-")
        self.assertEqual(values(lines, "ERROR"), ["f5000 --- Error downloading file (2500 of 5000 bytes)"])
        self.assertEqual(values(lines, "CONTENT"), ["0"])

    def test_no_content_length_never_takes_the_target_name(self):
        target = os.path.join(self.out, "f5000.bin")
        lines = self.get(self.url("nolength", "f5000"), target)
        self.assertEqual(values(lines, "INIT"), ["1 524289"])  # 4294967295 / 8192, no overflow
        self.assertEqual(values(lines, "ERROR"), ["f5000 --- Error downloading file (5000 bytes, length not announced)"])
        self.assertFalse(os.path.exists(target))
        with open(target + "." + self.partial_name(0xFFFFFFFF), "rb") as f:
            self.assertTrue(f.read() == self.source("f5000"))

    def test_closing_the_window_aborts_the_transfer(self):
        target = os.path.join(self.out, "f20000.bin")
        with open(os.path.join(self.www, "f20000"), "wb") as f:
            f.write(bytes(range(256)) * 78 + bytes(32))
        lines = self.get(self.url("stall", "f20000"), target, "--cancel-at", "2")
        self.assertEqual(values(lines, "CLOSED"), ["at step 2"])
        self.assertEqual(values(lines, "ERROR"), ["Download Aborted"])
        self.assertEqual(len(values(lines, "STEP")), 2)
        self.assertFalse(os.path.exists(target))
        self.assertLess(int(values(lines, "MS")[0]), 3000)  # did not wait for the 4 s body

    def test_window_handle_is_shown_when_the_transfer_starts(self):
        lines = self.get(self.url("files", "f300"), os.path.join(self.out, "f300.bin"), "--cancel-at", "99")
        self.assertEqual(values(lines, "VISIBLE"), ["1"])

    def test_error_status_fails_and_stores_nothing(self):
        target = os.path.join(self.out, "missing.info")
        url = self.url("files", "missing.info")
        for form in (target, "-"):
            lines = self.get(url, form)
            self.assertEqual(values(lines, "ERROR"), [f"{url} --- File Not Found !"])
            self.assertEqual((values(lines, "STATUS"), values(lines, "CONTENT")), (["404"], ["0"]))
        self.assertEqual(os.listdir(self.out), [])

    def test_error_pages_are_recognised(self):
        url = self.url("files", "missing.info")
        target = os.path.join(self.out, "missing.info")
        with open(target, "wb") as f:
            f.write(http_server.NOT_FOUND_PAGE)
        message = values(self.httpget("errorpage", self.wine.winpath(target), url), "MESSAGE")
        self.assertEqual(message, [f"<B>404 File Not Found...</B><P><P>URL:  {url}.<P><P>Please make sure the file "
                                   "is available and access is allowed to this file."])
        plain = os.path.join(self.www, "f300")
        self.assertEqual(values(self.httpget("errorpage", self.wine.winpath(plain), url), "MESSAGE"), ["default"])

    def test_credentials(self):
        target = os.path.join(self.out, "auth.bin")
        lines = self.get(self.url("auth", "f5000").replace("http://", "HTTP://"), target,
                         "--user", http_server.USER, "--password", http_server.PASSWORD)
        self.assertEqual(values(lines, "ERROR"), [""])
        with open(target, "rb") as f:
            self.assertTrue(f.read() == self.source("f5000"))
        sent = [e["headers"].get("Authorization") for e in self.requests("/auth/f5000")
                if not http_server.is_length_probe(e)]
        self.assertIn("Basic YWdlbnQ6czNjcmV0", sent)
        # Without credentials the 401 answer is a failure, not a file.
        target = os.path.join(self.out, "noauth.bin")
        lines = self.get(self.url("auth", "f300"), target)
        self.assertEqual(values(lines, "ERROR"), ["f300 --- HTTP status 401 (Unauthorized)"])
        self.assertEqual(values(lines, "FAULT") + values(lines, "STATUS"), ["status", "401"])
        self.assertFalse(os.path.exists(target))

    def test_remote_size(self):
        url = self.url("files", "f5000")
        lines = self.httpget("size", url)
        self.assertEqual(values(lines, "SIZE"), ["5000"])
        self.assertEqual(values(lines, "TRACE"), [f"HTTP_GetFileSize=5000  {url}"])
        self.assertEqual(values(self.httpget("size", self.url("nolength", "f300")), "SIZE"), ["-1"])
        self.assertEqual(values(self.httpget("size", self.url("files", "missing")), "SIZE"), ["-1"])  # 404
        unreachable = f"http://127.0.0.1:{http_server.closed_port()}/files/f5000"
        for url in (unreachable, "http://nonexistent.invalid/f5000"):
            lines = self.httpget("size", url)
            self.assertEqual(values(lines, "SIZE"), ["-1"], url)
            self.assertEqual(values(lines, "TRACE"), [], url)
        lines = self.get(unreachable, os.path.join(self.out, "x.bin"))
        self.assertEqual(values(lines, "ERROR"), [f"Unable to open Internet Connection: {unreachable}"])
        self.assertEqual(values(lines, "FAULT") + values(lines, "STATUS"), ["no-connection", "0"])

    def test_what_the_client_sends(self):
        self.get(self.url("files", "f300"), os.path.join(self.out, "a.bin"))
        self.get(self.url("files", "f300"), os.path.join(self.out, "b.bin"))
        sent = [(e["headers"].get("User-Agent"), e["headers"].get("Range")) for e in self.requests("/files/f300")]
        # One request per download (nothing to continue, so no length probe
        # first), under the client's plain name; the second download is
        # fetched again, not answered from a cache.
        self.assertEqual(sent[-2:], [("Brelok", None)] * 2)
        before = len(self.requests("/files/f5000"))
        self.httpget("size", self.url("files", "f5000"))
        sent = [(e["headers"].get("User-Agent"), e["headers"].get("Range")) for e in self.requests("/files/f5000")]
        self.assertEqual(sent[before:], [("Brelok", "bytes=0-0")])
        # The length query is one request that moved one byte of the body, not the file.
        self.assertEqual([e["bytes"] for e in http_server.served(self.log, "/files/f5000", before + 1)[before:]], [1])

    def test_url_without_scheme_gets_http_and_https_is_kept(self):
        bare = f"127.0.0.1:{self.port}/files/f300"
        target = os.path.join(self.out, "bare.bin")
        self.assertEqual(values(self.get(bare, target), "ERROR"), [""])
        self.assertTrue(os.path.exists(target))
        before = len(http_server.read_log(self.log))
        url = f"https://127.0.0.1:{self.port}/files/f300"
        lines = self.get(url, os.path.join(self.out, "tls.bin"))
        self.assertEqual(values(lines, "ERROR"), [f"Unable to open Internet Connection: {url}"])
        # It reached our port speaking TLS: opened as given, not as "http://https://...".
        self.assertIn({"tls": True}, http_server.read_log(self.log)[before:])

    def test_connection_state_query_answers(self):
        lines = self.httpget("connected")
        state = values(lines, "CONNECTED")
        self.assertIn(state, (["0"], ["1"]))
        if state == ["0"]:
            self.assertNotEqual(values(lines, "ERROR"), [""])


if __name__ == "__main__":
    unittest.main()
