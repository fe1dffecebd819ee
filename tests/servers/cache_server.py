#!/usr/bin/env python3
"""Loopback server with scripted caching headers, for the URL-cache tests.

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard
input closes. Paths:
  /r/<name>?<parameters>  200 text/plain "<name> <n>", n counting the GETs of
                          <name> (1 for the first); parameters, all optional:
      cc=V        Cache-Control: V
      etag=V      ETag: "V"; If-None-Match naming it gets 304
      lm=S        Last-Modified S seconds ago; If-Modified-Since with exactly
                  that date (and no If-None-Match) gets 304
      expires=S   Expires S seconds from now ("bad" for an invalid date)
      age=S       Age: S
      vary=V      Vary: V
      status=C    that status instead of 200 (with the same body)
      size=N      N more bytes "x" after the text
      note=V      X-Note: "V <n>", n as above (a field that a 304 updates)
      own304=1    a 304 describes its own empty body besides: Content-Type
                  application/octet-stream, Content-Length 0
    A 304 carries the same Cache-Control, ETag, Expires, Date and X-Note fields.
    Any method is counted; only GET and HEAD look at conditions.
  /stats/<name>           text/plain lines "count=<n>" and "<field>=<value>" for
                          the last request of <name>: if-none-match,
                          if-modified-since, cache-control, pragma (empty when absent)
Dates are the server's real time, moved by the seconds of an "X-Clock-Skew"
request field (a test's virtual clock runs ahead by that much).
"""
import threading, time
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlparse

from local_server import serve

FIELDS = ("if-none-match", "if-modified-since", "cache-control", "pragma")
START = time.time()
stats = {}
lock = threading.Lock()


def http_date(seconds):
    return formatdate(seconds, usegmt=True)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 20

    def log_message(self, *args):
        pass

    def send(self, status, headers, body):
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 304:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if status != 304 and self.command != "HEAD":
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if 0 < length <= 1 << 20:
            self.rfile.read(length)
        url = urlparse(self.path)
        parts = url.path.strip("/").split("/")
        if len(parts) == 2 and parts[0] == "stats":
            with lock:
                entry = stats.get(parts[1], {"count": 0, "last": {}})
                text = "count=%d\n" % entry["count"] + "".join("%s=%s\n" % (f, entry["last"].get(f, "")) for f in FIELDS)
            self.send(200, [("Content-Type", "text/plain")], text.encode())
            return
        if len(parts) != 2 or parts[0] != "r":
            self.send(404, [("Content-Type", "text/plain")], b"")
            return
        name = parts[1]
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        with lock:
            entry = stats.setdefault(name, {"count": 0, "last": {}})
            entry["count"] += 1
            entry["last"] = {f: self.headers.get(f, "") for f in FIELDS}
            count = entry["count"]
        now = time.time() + float(self.headers.get("X-Clock-Skew", "0"))
        headers = [("Date", http_date(now))]
        if "cc" in query:
            headers.append(("Cache-Control", query["cc"]))
        etag = '"%s"' % query["etag"] if "etag" in query else None
        if etag:
            headers.append(("ETag", etag))
        if "expires" in query:
            headers.append(("Expires", "0" if query["expires"] == "bad" else http_date(now + float(query["expires"]))))
        if "age" in query:
            headers.append(("Age", query["age"]))
        if "note" in query:
            headers.append(("X-Note", "%s %d" % (query["note"], count)))
        # Last-Modified is fixed per server run so that If-Modified-Since can match it.
        last_modified = http_date(START - float(query["lm"])) if "lm" in query else None
        conditional = self.command in ("GET", "HEAD")
        inm = self.headers.get("If-None-Match")
        ims = self.headers.get("If-Modified-Since")
        if conditional and ((etag and inm and etag in [t.strip() for t in inm.split(",")]) or
                            (last_modified and ims == last_modified and not inm)):
            if query.get("own304") == "1":
                headers += [("Content-Type", "application/octet-stream"), ("Content-Length", "0")]
            self.send(304, headers, b"")
            return
        if last_modified:
            headers.append(("Last-Modified", last_modified))
        if "vary" in query:
            headers.append(("Vary", query["vary"]))
        headers.append(("Content-Type", "text/plain"))
        body = ("%s %d" % (name, count)).encode() + b"x" * int(query.get("size", "0"))
        self.send(int(query.get("status", "200")), headers, body)

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = handle_any


def main():
    serve(Handler)


if __name__ == "__main__":
    main()
