#!/usr/bin/env python3
"""Loopback HTTP server that records every request as it arrived.

Usage: recording_server.py DIRECTORY

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard
input closes. Request n (from 1) is written as DIRECTORY/n.head (request line
and header lines, raw) and DIRECTORY/n.body (the body, de-chunked), with the
count of body bytes that came over the wire in DIRECTORY/n.wire, before the
answer is sent.

Answers:
  /respond?status=S&type=T&body=B&gzip=1
      status S (default 200), Content-Type T when given (percent-encoded),
      body B (base64, URL-safe alphabet), gzip-encoded when asked.
  anything else
      200 application/json {"success":true}
"""
import base64, gzip, os, socket, sys, threading
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlparse, parse_qs

from local_server import serve

DIRECTORY = sys.argv[1]
COUNTER = [0]
LOCK = threading.Lock()
MAX_BODY = 64 << 20


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 10

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # Head and body go out in separate writes; without this each answer
        # would wait for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data, wire = b"", 0
            while len(data) <= MAX_BODY:
                line = self.rfile.readline()
                wire += len(line)
                size = int(line.strip().split(b";")[0] or b"0", 16)
                if size == 0:
                    while True:
                        trailer = self.rfile.readline()
                        wire += len(trailer)
                        if trailer in (b"\r\n", b"\n", b""):
                            return data, wire
                chunk = self.rfile.read(size)
                data += chunk
                wire += len(chunk) + len(self.rfile.readline())
            return data, wire
        length = min(int(self.headers.get("Content-Length", "0")), MAX_BODY)
        data = self.rfile.read(length) if length else b""
        return data, len(data)

    def record(self, body, wire):
        with LOCK:
            COUNTER[0] += 1
            number = COUNTER[0]
        head = (self.requestline + "\r\n").encode("latin-1") + bytes(self.headers)
        base = os.path.join(DIRECTORY, str(number))
        for suffix, content in ((".body", body), (".wire", str(wire).encode()), (".head", head)):
            with open(base + suffix + ".tmp", "wb") as out:
                out.write(content)
            os.rename(base + suffix + ".tmp", base + suffix)

    def handle_any(self):
        body, wire = self.read_body()
        self.record(body, wire)
        url = urlparse(self.path)
        if url.path == "/respond":
            query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
            status = int(query.get("status", "200"))
            payload = base64.urlsafe_b64decode(query.get("body", "").encode())
            headers = []
            if "type" in query:
                headers.append(("Content-Type", query["type"]))
            if query.get("gzip") == "1":
                payload = gzip.compress(payload)
                headers.append(("Content-Encoding", "gzip"))
        else:
            status, payload = 200, b'{"success":true}'
            headers = [("Content-Type", "application/json")]
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


def main():
    serve(Handler)


if __name__ == "__main__":
    main()
