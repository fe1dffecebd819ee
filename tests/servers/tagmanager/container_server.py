#!/usr/bin/env python3
"""Container endpoint of the tag-manager service, for tests.

Usage: container_server.py DIRECTORY

Prints "PORT <n>" once listening on 127.0.0.1. Exits when its standard input
closes, after 300 s without a request, or after 10000 requests.

Serves GET /r?id=<id>&v=<runtime version>[&pv=<fingerprint>]:
  - without "v=i92886563" in the query: 400;
  - the container is DIRECTORY/<id>.bin (a binary TAGPSupplementedResource,
    made by the tests with protoc --encode) and its current fingerprint is
    DIRECTORY/<id>.fingerprint; no such file: 404;
  - when pv equals the current fingerprint: 200 with an empty body, the empty
    message that means "no change";
  - a preview path (the query carries tm_preview) serves DIRECTORY/<id>.preview.bin.
Any other path: 404.

Scripted answers: each request takes (and removes) the first line of
DIRECTORY/script when there is one: "404", "500", "garbage" (200 with bytes
that are no message), "truncated" (200 with the container cut in half),
"hold gate=<name>" (the normal answer once the test has made the file
DIRECTORY/<name>; no answer if it never does, within 120 s), "huge" (200 with
11 MiB of zero bytes), "close" (no answer at all), or "normal". Each request is appended to DIRECTORY/requests.jsonl (path,
query, the parsed parameters, time).
"""
import json, os, socket, sys, threading, time
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlsplit, parse_qs

# The shared server life lives one directory up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from local_server import serve  # noqa: E402

DIRECTORY = sys.argv[1]
LOCK = threading.Lock()
STATE = {"count": 0}
RUNTIME_VERSION = "i92886563"


def next_script_line():
    path = os.path.join(DIRECTORY, "script")
    try:
        with open(path) as handle:
            lines = [line for line in handle.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return ""
    if not lines:
        return ""
    with open(path + ".tmp", "w") as handle:
        handle.write("".join(line + "\n" for line in lines[1:]))
    os.replace(path + ".tmp", path)
    return lines[0]


def read(name):
    try:
        with open(os.path.join(DIRECTORY, name), "rb") as handle:
            return handle.read()
    except FileNotFoundError:
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 10

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urlsplit(self.path)
        params = {key: values[0] for key, values in parse_qs(parts.query, keep_blank_values=True).items()}
        with LOCK:
            STATE["count"] += 1
            line = next_script_line().split()
            with open(os.path.join(DIRECTORY, "requests.jsonl"), "a") as log:
                log.write(json.dumps({"path": parts.path, "query": parts.query, "params": params,
                                      "time": time.time()}) + "\n")
            if STATE["count"] >= 10000:
                threading.Thread(target=self.server.shutdown, daemon=True).start()
        action = line[0] if line else "normal"
        if action == "close":
            self.close_connection = True
            return
        if action == "404":
            return self.answer(404)
        if action == "500":
            return self.answer(500)
        if action == "huge":
            return self.answer(200, bytes(11 << 20))
        if action == "garbage":
            return self.answer(200, b"\xff\xff\xff\xff not a container")
        if action == "hold":
            options = dict(option.partition("=")[::2] for option in line[1:])
            gate = os.path.join(DIRECTORY, os.path.basename(options.get("gate", "gate")))
            deadline = time.monotonic() + 120.0
            while not os.path.exists(gate):
                if time.monotonic() > deadline:
                    self.close_connection = True
                    return
                time.sleep(0.01)
        if parts.path != "/r":
            return self.answer(404)
        if params.get("v") != RUNTIME_VERSION:
            return self.answer(400)
        container = params.get("id", "")
        if "/" in container or container.startswith("."):
            return self.answer(404)
        if "tm_preview" in params:
            body = read(container + ".preview.bin")
            return self.answer(404) if body is None else self.answer(200, body)
        body = read(container + ".bin")
        if body is None:
            return self.answer(404)
        fingerprint = (read(container + ".fingerprint") or b"").decode().strip()
        if fingerprint and params.get("pv") == fingerprint:
            return self.answer(200, b"")
        if action == "truncated":
            body = body[: len(body) // 2]
        return self.answer(200, body)


def main():
    serve(Handler, idle_seconds=300.0)


if __name__ == "__main__":
    main()
