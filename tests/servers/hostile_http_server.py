#!/usr/bin/env python3
"""Loopback HTTP(S) server that answers the way a careless or hostile server
would, for the URL-loading client's robustness tests.

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard
input closes; with a certificate chain and a key as arguments it speaks TLS.
Every answer is bounded in size and time. Paths:
  /gzip?size=N           N pattern bytes, gzip-encoded (a well-formed control)
  /gzip-bomb?size=N      N zero bytes, gzip-encoded: a few kilobytes on the wire
  /gzip-cut?size=N       the first half of a gzip stream of N pattern bytes,
                         with a Content-Length that the half meets exactly
  /plain?size=N          N pattern bytes as they are
  /chunked?size=N[&gzip=1]  N pattern bytes (zero bytes, gzip-encoded, with
                         gzip=1) streamed in chunks, no length announced; up
                         to STREAM_MAX_SIZE, never held whole
  /json-objects?size=N   a JSON array of small objects (about 1.6 million in
                         64 MiB), exactly N bytes with white space before its
                         end, gzip-encoded: a few hundred kilobytes on the wire
  /headers               JSON of the request's headers (names lower-cased)
  /redirect?to=URL&code=C   a redirect to URL (absolute or relative)
  /object?size=N&skew=K  N pattern bytes with an ETag; a matching
                         "Range: bytes=S-" with If-Range gets a 206 whose
                         Content-Range and body start at S+K instead of S
"""
import gzip, json, socket, sys, zlib
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlparse, parse_qs

from local_server import serve

MAX_SIZE = 64 << 20
STREAM_MAX_SIZE = 1 << 30
STREAM_PIECE = 1 << 16
ETAG = '"object-1"'


OBJECT = b'{"id":1234567,"name":"walkie talkie"},'  # 40 bytes and its comma


def json_objects(n):
    """An array of small objects, exactly n bytes (n >= 2)."""
    count = (n - 1) // len(OBJECT)
    text = b"[" + (OBJECT * count)[:-1] if count else b"["
    return text + b" " * (n - 1 - len(text)) + b"]"


def pattern(n):
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except OSError:
            pass  # a client that refuses a body resets its connection

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def reply(self, status, body=b"", headers=(), content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            try:
                self.wfile.write(body)
            except OSError:
                pass

    def stream(self, size, compressed):
        """Sends the body piece by piece in chunked transfer coding; a
        client that goes away ends it."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        if compressed:
            self.send_header("Content-Encoding", "gzip")
        self.end_headers()
        if self.command == "HEAD":
            return
        packer = zlib.compressobj(9, zlib.DEFLATED, 31) if compressed else None
        piece = bytes(STREAM_PIECE) if compressed else pattern(STREAM_PIECE)

        def send(data):
            if data:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

        try:
            left = size
            while left > 0:
                part = piece[: min(left, STREAM_PIECE)]
                left -= len(part)
                send(packer.compress(part) if packer else part)
            if packer:
                send(packer.flush())
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True

    def handle_any(self):
        url = urlparse(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        size = min(int(query.get("size", "0")), MAX_SIZE)
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(min(length, MAX_SIZE))
        path = url.path
        if path == "/gzip":
            self.reply(200, gzip.compress(pattern(size)), [("Content-Encoding", "gzip")])
        elif path == "/gzip-bomb":
            self.reply(200, gzip.compress(bytes(size), 9), [("Content-Encoding", "gzip")])
        elif path == "/gzip-cut":
            whole = gzip.compress(pattern(size), 1)
            self.reply(200, whole[: len(whole) // 2], [("Content-Encoding", "gzip")])
        elif path == "/plain":
            self.reply(200, pattern(size))
        elif path == "/chunked":
            self.stream(min(int(query.get("size", "0")), STREAM_MAX_SIZE), query.get("gzip") == "1")
        elif path == "/json-objects":
            self.reply(200, gzip.compress(json_objects(max(size, 2)), 6), [("Content-Encoding", "gzip")],
                       content_type="application/json")
        elif path == "/headers":
            answer = {k.lower(): v for k, v in self.headers.items()}
            self.reply(200, json.dumps(answer).encode(), content_type="application/json")
        elif path == "/redirect":
            self.reply(int(query.get("code", "302")), b"moved", [("Location", query.get("to", "/headers"))])
        elif path == "/object":
            data, skew = pattern(size), int(query.get("skew", "0"))
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and wanted.endswith("-") and self.headers.get("If-Range") == ETAG:
                start = min(int(wanted[6:-1]) + skew, len(data))
                self.reply(206, data[start:], [("ETag", ETAG), ("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))])
            else:
                self.reply(200, data, [("ETag", ETAG), ("Accept-Ranges", "bytes")])
        else:
            self.reply(404, b"not found")

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


def main():
    serve(Handler, *sys.argv[1:3])


if __name__ == "__main__":
    main()
