"""Debian's nginx serving one folder as a vendor's static site would, on
127.0.0.1 only, for the agent's scenarios: its own configuration, prefix,
pid file, error log and access log in a folder of the scenario, nothing of
the machine's nginx setup used. The files are served under /files/ as the
test server (http_server.py) serves them, with nginx's own ETag,
Last-Modified, 304 and Range answers.

The access log has one JSON line per request in the test server's shapes,
so that the same checks read both: "path", "method" and "headers" of the
request, and "served", "status", "range", "agent" and "bytes" of the answer
(a header that was not sent reads "").

Runs as root (CI) and as a normal user: as root the workers keep root's
user, as the scenario's folders need not be readable by nginx's own.
"""
import contextlib
import os
import shutil
import socket
import subprocess
import time

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

LOG_FORMAT = ("'{\"path\":\"$request_uri\",\"method\":\"$request_method\",\"served\":\"$request_uri\","
              "\"status\":$status,\"range\":\"$http_range\",\"agent\":\"$http_user_agent\","
              "\"bytes\":$body_bytes_sent,\"headers\":{\"User-Agent\":\"$http_user_agent\","
              "\"Range\":\"$http_range\",\"If-None-Match\":\"$http_if_none_match\","
              "\"If-Modified-Since\":\"$http_if_modified_since\",\"If-Range\":\"$http_if_range\"}}'")


def configuration(prefix: str, root: str, log_path: str, port: int) -> str:
    temp = os.path.join(prefix, "temp")
    user = "user root root;\n" if os.geteuid() == 0 else ""
    return f"""{user}daemon off;
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 64; }}
http {{
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    default_type application/octet-stream;
    log_format brelok escape=json {LOG_FORMAT};
    access_log {log_path} brelok;
    server {{
        listen 127.0.0.1:{port};
        server_name localhost;
        location /files/ {{
            alias {os.path.realpath(root)}/;
        }}
    }}
}}
"""


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answering(port: int) -> bool:
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=1):
        return True
    return False


@contextlib.contextmanager
def running(root: str, log_path: str):
    """Starts nginx on a free port of 127.0.0.1 serving root under /files/;
    yields the port; stops it at the end. Every request is in log_path."""
    if not os.access(NGINX, os.X_OK):
        raise RuntimeError(f"{NGINX} is missing: scripts/bootstrap installs Debian's nginx")
    prefix = log_path + ".nginx"
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(os.path.join(prefix, "temp"))
    open(log_path, "w").close()
    # Another program may take the free port before nginx does: try again.
    for _ in range(5):
        port = free_port()
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            f.write(configuration(prefix, root, log_path, port))
        process = subprocess.Popen([NGINX, "-p", prefix, "-c", conf, "-e", os.path.join(prefix, "error.log")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while process.poll() is None and not answering(port) and time.monotonic() < deadline:
            time.sleep(0.05)
        if process.poll() is None and answering(port):
            break
        process.kill()
        error = process.communicate()[1].decode(errors="replace")
        if "Address already in use" not in error:
            raise RuntimeError(f"nginx did not start: {error}")
    else:
        raise RuntimeError("nginx found no free port")
    try:
        yield port
    finally:
        process.terminate()  # a fast shutdown of master and worker
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)
