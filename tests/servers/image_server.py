#!/usr/bin/env python3
"""Loopback picture server for the HTTP client's picture and view tests.

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard
input closes. Paths:
  /png/<w>x<h>/<name>   a PNG of w by h pixels (at most 2048 a side), one colour
                        taken from the name; image/png. With "?max-age=N" the
                        answer says "Cache-Control: max-age=N" (counted without
                        the query, as every path is)
  /jpeg                 a small baseline JPEG (8 by 8, grey); image/jpeg
  /gate/<key>/<name>    like /png/4x4/<name>, but held until /open/<key> is
                        requested (10 s at most, then answered all the same)
  /open/<key>           opens the gate <key>; text/plain "open"
  /count/<path>         how many times <path> (without its leading slash) was
                        asked for; text/plain
  /broken.png           image/png whose body is no picture
  /huge.png             image/png whose header declares 30000 by 30000 pixels
  /error.png            status 500 with a real PNG body
  /page.html            text/html; charset=utf-8 page
  /page-latin1.html     text/html; charset=iso-8859-1 page
  /data.xml             text/xml document
  /data.plist           application/x-plist document (XML form)
  /big.html             a text/html page of 5 MiB (more than a web view shows)
  anything else: 404
"""
import struct, threading, zlib
from http.server import BaseHTTPRequestHandler

from local_server import serve


def png(width, height, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    raw = row * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def colour(name):
    digest = zlib.crc32(name.encode())
    return (digest & 0xFF, (digest >> 8) & 0xFF, (digest >> 16) & 0xFF)


# An 8 by 8 grey baseline JPEG, built from its parts: every block is DC only.
def jpeg():
    soi = b"\xff\xd8"
    quant = b"\xff\xdb" + struct.pack(">H", 67) + b"\x00" + bytes([1] * 64)
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, 8, 8, 1) + b"\x01\x11\x00"
    # DC table: one code of length 1 for category 0; AC table: one code of length 1 for EOB.
    dht_dc = b"\xff\xc4" + struct.pack(">H", 20) + b"\x00" + bytes([1] + [0] * 15) + b"\x00"
    dht_ac = b"\xff\xc4" + struct.pack(">H", 20) + b"\x10" + bytes([1] + [0] * 15) + b"\x00"
    sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00" + b"\x00\x3f\x00"
    scan = b"\x00"  # DC category 0 (code 0), AC end of block (code 0), padded with zero bits
    return soi + quant + sof + dht_dc + dht_ac + sos + scan + b"\xff\xd9"


PAGE = "<html><body><h1>Grüße</h1><p>A page for the web view.</p></body></html>".encode("utf-8")
PAGE_LATIN1 = "<html><body><p>Café olé</p></body></html>".encode("iso-8859-1")
XML = b"<?xml version='1.0'?><notes><note id='1'>one</note><note id='2'>two</note></notes>"
PLIST = b"""<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>name</key><string>walkie</string><key>count</key><integer>3</integer></dict></plist>"""
BIG = b"<html><body>" + b"x" * (5 << 20) + b"</body></html>"
HUGE = png(1, 1, (0, 0, 0))[:16] + struct.pack(">II", 30000, 30000) + b"\x08\x02\x00\x00\x00" + b"\x00" * 64

counts = {}
gates = {}
lock = threading.Lock()


def gate(key):
    with lock:
        return gates.setdefault(key, threading.Event())


class Handler(BaseHTTPRequestHandler):
    timeout = 20
    protocol_version = "HTTP/1.1"

    def reply(self, status, kind, body, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with lock:
            counts[path.lstrip("/")] = counts.get(path.lstrip("/"), 0) + 1
        parts = path.strip("/").split("/")
        fixed = {
            "/broken.png": (200, "image/png", b"\x89PNG\r\n\x1a\nthis is not a picture at all"),
            "/huge.png": (200, "image/png", HUGE),
            "/error.png": (500, "image/png", png(2, 2, (255, 0, 0))),
            "/jpeg": (200, "image/jpeg", jpeg()),
            "/page.html": (200, "text/html; charset=utf-8", PAGE),
            "/page-latin1.html": (200, "text/html; charset=iso-8859-1", PAGE_LATIN1),
            "/data.xml": (200, "text/xml", XML),
            "/data.plist": (200, "application/x-plist", PLIST),
            "/big.html": (200, "text/html", BIG),
        }
        if path in fixed:
            self.reply(*fixed[path])
        elif parts[0] == "png" and len(parts) == 3:
            try:
                width, height = (int(v) for v in parts[1].split("x"))
            except ValueError:
                width = height = 0
            if not (0 < width <= 2048 and 0 < height <= 2048):
                self.reply(400, "text/plain", b"bad size")
                return
            query = self.path.split("?", 1)[1] if "?" in self.path else ""
            ages = [p[len("max-age="):] for p in query.split("&") if p.startswith("max-age=") and p[8:].isdigit()]
            extra = [("Cache-Control", "max-age=" + ages[0])] if ages else []
            self.reply(200, "image/png", png(width, height, colour(parts[2])), extra)
        elif parts[0] == "gate" and len(parts) == 3:
            gate(parts[1]).wait(10)
            self.reply(200, "image/png", png(4, 4, colour(parts[2])))
        elif parts[0] == "open" and len(parts) == 2:
            gate(parts[1]).set()
            self.reply(200, "text/plain", b"open")
        elif parts[0] == "count":
            with lock:
                value = counts.get("/".join(parts[1:]), 0)
            self.reply(200, "text/plain", str(value).encode())
        else:
            self.reply(404, "text/plain", b"")

    def log_message(self, *args):
        pass


def main():
    serve(Handler)


if __name__ == "__main__":
    main()
