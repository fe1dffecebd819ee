#!/usr/bin/env python3
"""Loopback page server for the web view tests.

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard
input closes. Pages:
  /promo     an HTML page whose first <applink> names the large page
  /plain     an HTML page without any <applink>
  /notes.txt plain text
  /big       an HTML page larger than a web view accepts (5 MiB)
  /pictured  an HTML page with a picture (/green.png) in a styled frame
  /green.png a green PNG picture, 40 x 20 pixels
  /flaky     answers 503 the first time it is asked, then a small page
  /pages/<name>  the file <name> of the directory given as "--pages DIR": text/css
                 when it ends in .css, text/plain in .txt, image/png in .png,
                 else text/html; never to be cached
  /held/<key>/<name>  the same file, once /open/<key> has been asked (before or
                 after); one held longer than a minute is answered 504
  /open/<key>    opens the gate <key> for good; 200 "open"
  /asked/<name>  how many times the file <name> was asked for, either way
  anything else: 404
"""
import os
import struct
import sys
import threading
import zlib
from http.server import BaseHTTPRequestHandler

from local_server import serve

PROMO = b"""<!DOCTYPE html>
<html><head><title>More apps</title><style>p { color: red }</style>
<script>var ignored = "<applink href='/wrong'>";</script></head>
<body><h1>More apps</h1>
<p>Two friends &amp; a walkie-talkie.</p>
<!-- <applink href="/commented"> -->
<APPLINK HREF="/big-page?from=promo&amp;size=2" target=_self></applink>
<applink href="/second"></applink>
</body></html>"""

PLAIN = b"<html><body><p>Nothing to promote.</p></body></html>"
TEXT = b"plain notes\nline two"
BIG = b"<html><body>" + b"x" * (5 << 20) + b"</body></html>"


def png(width, height, rgb):
    """A one-colour PNG written with zlib alone."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


GREEN = png(40, 20, (0, 200, 0))
PICTURED = (b"<html><head><style>body { margin: 0 } div { padding: 10px; background: #0000ff }"
            b" img { display: block }</style></head>"
            b"<body><div><img src=\"/green.png\"></div></body></html>")
FLAKY = b"<html><body><p>Back again.</p></body></html>"
flaky_asked = threading.Event()
PAGES_DIRECTORY = sys.argv[sys.argv.index("--pages") + 1] if "--pages" in sys.argv else None
KINDS = {".css": "text/css", ".txt": "text/plain", ".png": "image/png"}
HOLD_SECONDS = 60
lock = threading.Lock()
gates = {}
asked = {}


def gate(key):
    with lock:
        return gates.setdefault(key, threading.Event())


def page_file(name):
    """A file of the pages directory by its plain name, or None."""
    if not PAGES_DIRECTORY or not name or "/" in name or name.startswith("."):
        return None
    try:
        with open(os.path.join(PAGES_DIRECTORY, name), "rb") as f:
            return (KINDS.get(os.path.splitext(name)[1], "text/html"), f.read())
    except OSError:
        return None

PAGES = {
    "/promo": ("text/html; charset=utf-8", PROMO),
    "/plain": ("text/html", PLAIN),
    "/notes.txt": ("text/plain", TEXT),
    "/big": ("text/html", BIG),
    "/pictured": ("text/html", PICTURED),
    "/green.png": ("image/png", GREEN),
}


class Handler(BaseHTTPRequestHandler):
    timeout = 10

    def do_GET(self):
        page = PAGES.get(self.path)
        parts = self.path.split("/")[1:]
        if parts[0] in ("pages", "held") and len(parts) in (2, 3):
            with lock:
                asked[parts[-1]] = asked.get(parts[-1], 0) + 1
        if parts[0] == "pages" and len(parts) == 2:
            page = page_file(parts[1])
        elif parts[0] == "held" and len(parts) == 3:
            if not gate(parts[1]).wait(HOLD_SECONDS):
                self.reply(504, b"")
                return
            page = page_file(parts[2])
        elif parts[0] == "open" and len(parts) == 2:
            gate(parts[1]).set()
            page = ("text/plain", b"open")
        elif parts[0] == "asked" and len(parts) == 2:
            with lock:
                page = ("text/plain", str(asked.get(parts[1], 0)).encode())
        if self.path == "/flaky":
            if flaky_asked.is_set():
                page = ("text/html", FLAKY)
            else:
                flaky_asked.set()
                self.send_response(503)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        if page is None:
            self.reply(404, b"")
            return
        self.reply(200, page[1], page[0])

    def reply(self, status, body, kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


def main():
    serve(Handler)


if __name__ == "__main__":
    main()
