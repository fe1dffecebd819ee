#!/usr/bin/env python3
"""Loopback page server for the web view tests.

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard
input closes. Pages:
  /promo     an HTML page whose first <applink> names the large page
  /plain     an HTML page without any <applink>
  /notes.txt plain text
  /big       an HTML page larger than a web view accepts (5 MiB)
  anything else: 404
"""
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

PAGES = {
    "/promo": ("text/html; charset=utf-8", PROMO),
    "/plain": ("text/html", PLAIN),
    "/notes.txt": ("text/plain", TEXT),
    "/big": ("text/html", BIG),
}


class Handler(BaseHTTPRequestHandler):
    timeout = 10

    def do_GET(self):
        page = PAGES.get(self.path)
        if page is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        kind, body = page
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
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
