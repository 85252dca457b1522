#!/usr/bin/env python3
"""A small HTTP server for the client's tests, on 127.0.0.1 only.

It serves the files of one folder. The first path segment picks a
behaviour, the rest names the file:
  /files/NAME     Content-Length, Last-Modified (LAST_MODIFIED below) and an
                  ETag; answers If-None-Match / If-Modified-Since with 304
                  and Range (with If-Range) with 206
  /nolength/NAME  no Content-Length; the connection closes after the body
  /short/NAME     announces the full length, sends half, closes
  /stall/NAME     sends 1000 bytes every 200 ms (a slow transfer to cancel)
  /auth/NAME      needs basic authentication USER:PASSWORD (401 otherwise)
  /empty/NAME     Content-Length 0
Anything missing gets 404 with an HTML page. A file NAME.meta beside a file
(JSON) changes how it is served, read at every request:
  last_modified   its Last-Modified text (the ETag follows it)
  cut_at          a whole-file answer stops after this many bytes (closed)
  ranges          false: Range is ignored (200 with the whole file)
  bad_range       true: a range is answered from one byte further on
  stall_at        a whole-file answer stops after this many bytes and waits,
                  the connection open, for as long as the .meta file asks
                  for the stall (at most 10 minutes), then sends the rest;
                  {"stalled": path, "bytes"} is logged when the wait begins
  trickle         true: the stall sends 1000 bytes every 100 ms meanwhile
                  (a slow link: the client's reads keep returning)
  busy            the first this many requests of the file are answered
                  503 with the Retry-After text of retry_after (none when
                  absent), as a site that is down for maintenance
Every request is logged as one JSON line when it arrives: method, path and
headers; a TLS hello as {"tls": true}. When the answer is sent, one more:
{"served": path, "status", "range", "agent", "bytes", "start", "end",
"marks", "method", "headers"}, the
marks being [bytes, time] after every MiB of body (times: time.monotonic()).

Run: http_server.py ROOT LOG PORT_FILE  (writes the port once listening).
Tests use `running(root, log)`, which starts it as its own process.
"""
import base64
import contextlib
import email.utils
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LAST_MODIFIED = "Wed, 09 Dec 2026 14:30:00 GMT"
USER, PASSWORD = "agent", "s3cret"
NOT_FOUND_PAGE = (b"<html><head><title>404 Not Found</title></head>"
                  b"<body><h1>Not Found</h1><p>Served by a test server, not IIS.</p></body></html>")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrelokTest/1"

    def log_message(self, *args):
        pass

    def handle(self):
        # A TLS client hello (an "https://" address opened as given) is
        # logged as such instead of being parsed as a bad request.
        with contextlib.suppress(OSError):
            if self.connection.recv(1, socket.MSG_PEEK) == b"\x16":
                with open(self.server.log_path, "a") as f:
                    f.write(json.dumps({"tls": True}) + "\n")
                return
        super().handle()

    def log_request_line(self):
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items())}
        with open(self.server.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def file_path(self, name):
        path = os.path.realpath(os.path.join(self.server.root, name))
        if not path.startswith(self.server.root + os.sep) or not os.path.isfile(path):
            return None
        return path

    def not_found(self):
        self.send_response(404)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(NOT_FOUND_PAGE)))
        self.end_headers()
        self.wfile.write(NOT_FOUND_PAGE)

    def send_response(self, code, message=None):
        self.status = code
        super().send_response(code, message)

    def send_body(self, path, limit=None, pace=None, offset=0):
        with open(path, "rb") as f:
            f.seek(offset)
            left = os.path.getsize(path) - offset if limit is None else limit
            while left > 0:
                piece = f.read(min(left, 1000 if pace else 1 << 16))
                if not piece:
                    break
                self.wfile.write(piece)
                left -= len(piece)
                before = self.sent >> 20
                self.sent += len(piece)
                if self.sent >> 20 != before:
                    self.marks.append([self.sent, time.monotonic()])
                if pace:
                    self.wfile.flush()
                    time.sleep(pace)

    def meta(self, path):
        try:
            with open(path + ".meta") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def not_modified(self, etag, last_modified):
        match = self.headers.get("If-None-Match")
        if match is not None:
            return match.strip() == "*" or etag in [m.strip() for m in match.split(",")]
        since = self.headers.get("If-Modified-Since")
        if since is None:
            return False
        with contextlib.suppress(TypeError, ValueError):
            return email.utils.parsedate_to_datetime(last_modified) <= email.utils.parsedate_to_datetime(since)
        return False

    def wanted_range(self, size, etag, last_modified, meta):
        """(first, last) of a Range this answer honours, None for the whole."""
        found = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", "").strip())
        if not found or not meta.get("ranges", True):
            return None
        if_range = self.headers.get("If-Range")
        if if_range is not None and if_range.strip() not in (etag, last_modified):
            return None
        first = int(found.group(1))
        last = min(int(found.group(2)), size - 1) if found.group(2) else size - 1
        return first, last

    def busy(self, path, meta):
        with self.server.lock:
            count = self.server.busy_answers.get(path, 0)
            if count >= meta.get("busy", 0):
                return False
            self.server.busy_answers[path] = count + 1
        self.send_response(503)
        if "retry_after" in meta:
            self.send_header("Retry-After", meta["retry_after"])
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    def serve_file(self, path, size, meta):
        if self.busy(path, meta):
            return
        last_modified = meta.get("last_modified", LAST_MODIFIED)
        etag = '"%x-%x"' % (size, zlib.crc32(last_modified.encode()))
        if self.not_modified(etag, last_modified):
            self.send_response(304)
            self.send_header("ETag", etag)
            self.send_header("Last-Modified", last_modified)
            self.end_headers()
            return
        wanted = self.wanted_range(size, etag, last_modified, meta)
        if wanted and wanted[0] >= size:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(206 if wanted else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Last-Modified", last_modified)
        self.send_header("ETag", etag)
        self.send_header("Accept-Ranges", "bytes")
        if wanted:
            first, last = wanted
            if meta.get("bad_range"):
                first = min(first + 1, last)
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
            self.send_header("Content-Length", str(last - first + 1))
            self.end_headers()
            self.send_body(path, limit=last - first + 1, offset=first)
            return
        self.send_header("Content-Length", str(size))
        self.end_headers()
        stall = meta.get("stall_at")
        if stall is not None:
            self.send_body(path, limit=stall)
            self.wfile.flush()
            with open(self.server.log_path, "a") as f:
                f.write(json.dumps({"stalled": self.path, "bytes": self.sent}) + "\n")
            deadline = time.monotonic() + 600
            at = stall
            while self.meta(path).get("stall_at") is not None and time.monotonic() < deadline:
                if meta.get("trickle") and at + 1000 < size:
                    self.send_body(path, limit=1000, offset=at)
                    self.wfile.flush()
                    at += 1000
                time.sleep(0.1)
            self.send_body(path, offset=at)
            return
        cut = meta.get("cut_at")
        self.send_body(path, limit=cut)
        if cut is not None:
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)

    def log_served(self, start):
        entry = {"served": self.path, "status": getattr(self, "status", 0), "range": self.headers.get("Range"),
                 "agent": self.headers.get("User-Agent"), "bytes": self.sent, "start": start,
                 "end": time.monotonic(), "marks": self.marks, "method": self.command,
                 "headers": dict(self.headers.items())}
        with open(self.server.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.log_request_line()
        self.sent, self.marks = 0, []
        start = time.monotonic()
        try:
            self.answer()
        except (BrokenPipeError, ConnectionResetError, OSError):
            # The client's pre-open closes its handle without reading.
            self.close_connection = True
        finally:
            self.log_served(start)

    def answer(self):
        mode, _, name = self.path.lstrip("/").partition("/")
        path = self.file_path(name)
        if path is None:
            return self.not_found()
        size = os.path.getsize(path)
        if mode == "auth":
            expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            if self.headers.get("Authorization") != expected:
                body = b"<html><head><title>401</title></head></html>"
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="test"')
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            mode = "files"
        if mode == "files":
            return self.serve_file(path, size, self.meta(path))
        if mode not in ("nolength", "short", "stall", "empty"):
            return self.not_found()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Last-Modified", LAST_MODIFIED)
        if mode == "nolength":
            self.send_header("Connection", "close")
            self.close_connection = True
            self.end_headers()
            self.send_body(path)
        elif mode == "short":
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.send_body(path, limit=size // 2)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif mode == "stall":
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.send_body(path, pace=0.2)
        else:
            self.send_header("Content-Length", "0")
            self.end_headers()


class Server(ThreadingHTTPServer):
    daemon_threads = True


def serve(root, log_path, port_file):
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(root)
    server.lock = threading.Lock()
    server.busy_answers = {}
    server.log_path = log_path
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


@contextlib.contextmanager
def running(root, log_path):
    """Starts the server in its own process; yields its port."""
    port_file = log_path + ".port"
    for stale in (port_file, log_path):
        with contextlib.suppress(FileNotFoundError):
            os.remove(stale)
    open(log_path, "w").close()
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), root, log_path, port_file])
    try:
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file):
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("test HTTP server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            yield int(f.read())
    finally:
        process.terminate()
        process.wait(timeout=10)


def read_log(log_path):
    with open(log_path) as f:
        return [json.loads(line) for line in f if line.strip()]


def is_length_probe(entry):
    """Whether a request (or served entry) is the client's length probe,
    which asks for the first byte only; downloads never do."""
    headers = entry.get("headers")
    return (headers.get("Range") if headers is not None else entry.get("range")) == "bytes=0-0"


def served(log_path, path, count=1, timeout=10, downloads_only=False):
    """The "served" entries of path once at least count are there (the
    server writes them after the last byte, which the client may have read
    first); downloads_only: without the length probes."""
    deadline = time.monotonic() + timeout
    while True:
        entries = [e for e in read_log(log_path) if e.get("served") == path and
                   not (downloads_only and is_length_probe(e))]
        if len(entries) >= count or time.monotonic() > deadline:
            return entries
        time.sleep(0.05)


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def last_modified_dos_date():
    """LAST_MODIFIED as a packed DOS date-time (date high, time low)."""
    t = email.utils.parsedate(LAST_MODIFIED)
    year, month, day, hour, minute, second = t[:6]
    return ((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second // 2) & 0xFFFFFFFF


if __name__ == "__main__":
    serve(*sys.argv[1:4])
