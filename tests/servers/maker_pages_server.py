#!/usr/bin/env python3
"""Loopback stand-in for the maker's web pages (cross-promotion and parents).

  maker_pages_server.py STORE_HOST

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard
input closes. Every page exists under several prefixes, so a test picks the
behaviour by the base address it configures:

  <prefix>/crosspromo2015logo?app=0  the small cross-promotion page; its first
                                     <applink> names the large page
  <prefix>/crosspromo2015            the large page: products, each with a link
                                     into the store (on STORE_HOST)
  <prefix>/parents                   the page for parents, with a store link too
  /pictures/NAME.png                 a picture of the application's bundle the
                                     pages show (NAME: letters, digits, - and _)

Every page carries its own styles (a <style> element) and pictures, as the
maker's pages do.

  prefix ""         the pages as described
  prefix "/nolink"  the small page has no <applink>
  prefix "/relative" the small page's <applink> is a relative address
  prefix "/broken"  every page answers 500
  anything else: 404

GET /requests answers the paths asked so far, one a line (a test's proof of
what was loaded). Bodies are small; requests are read with a time limit.
"""
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler

from local_server import serve

STORE_HOST = sys.argv[1] if len(sys.argv) > 1 else "store.invalid"
SMALL = "/crosspromo2015logo"
LARGE = "/crosspromo2015"
PARENTS = "/parents"
PREFIXES = ("", "/nolink", "/relative", "/broken")
BUNDLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "bundle")
PICTURE = re.compile(r"^/pictures/([A-Za-z0-9_-]+\.png)$")

STYLE = """<style>
body { margin: 0; font-family: sans-serif; background: #fff6e6; color: #3b3024; font-size: 15px }
h1 { margin: 0; padding: 12px 14px; background: #fa8c1f; color: white; font-size: 22px }
p { margin: 10px 14px }
p.beside { margin-left: 80px }
h1.under-close { padding-right: 52px }
img.face { float: left; width: 56px; height: 56px; margin: 6px 10px 4px 14px }
a { color: #1d5fa8 }
a.store { display: block; margin: 14px; padding: 10px; border-radius: 12px; background: #2f6fba; color: white;
          text-align: center; text-decoration: none; font-weight: bold }
ul { margin: 8px 14px; padding: 0 }
li { display: block; margin: 6px 0; padding: 8px 10px; background: white; border: 2px solid #f2c88f;
     border-radius: 10px }
.corner { text-align: center; background: #ffe14d; color: #8a2b1a }
.corner h1 { background: #e8412c; font-size: 15px; padding: 6px 4px }
.corner p { margin: 4px; font-weight: bold }
.corner img { width: 44px; height: 44px }
</style>"""

requests = []
requests_lock = threading.Lock()


def small_page(prefix, origin):
    if prefix == "/nolink":
        link = ""
    elif prefix == "/relative":
        link = '<applink href="crosspromo2015?from=corner"></applink>'
    else:
        link = '<applink href="%s%s%s?from=corner"></applink>' % (origin, prefix, LARGE)
    return ("<html><head><title>More</title>%s</head><body class=\"corner\">"
            "<h1>More fun</h1><img src=\"/pictures/intro-zeblo.png\"><p>Hold me!</p>%s</body></html>" % (STYLE, link))


def large_page(prefix, origin):
    items = "".join(
        '<li><a href="http://%s/app/%s/id%d?from=corner">%s</a></li>' % (STORE_HOST, name.lower().replace(" ", "-"), 100 + k, name)
        for k, name in enumerate(("Drum Jungle", "Space Crayons", "Sleepy Zoo")))
    return ("<html><head>%s</head><body><h1 class=\"under-close\">More apps for curious kids</h1><ul>%s</ul>"
            '<p><a href="%s%s/parents">For grown-ups</a></p></body></html>' % (STYLE, items, origin, prefix))


def parents_page(prefix, origin):
    return ("<html><head>%s</head><body><h1>Dear parents</h1>"
            '<img class="face" src="/pictures/boy-idle-waiting0.png">'
            "<p class=\"beside\">This walkie-talkie works on your home network only. Nothing your child says leaves the room.</p>"
            '<img class="face" src="/pictures/girl-idle-waiting0.png">'
            "<p class=\"beside\">Two devices on the same network find each other by themselves. Voice messages are sent only "
            "when you type an address.</p>"
            '<p><a class="store" href="https://%s/developer/id7">All our apps</a></p></body></html>' % (STYLE, STORE_HOST))


PAGES = {SMALL: small_page, LARGE: large_page, PARENTS: parents_page}


class Handler(BaseHTTPRequestHandler):
    timeout = 10

    def reply(self, status, body=b"", kind="text/html; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/requests":
            with requests_lock:
                listing = "".join(line + "\n" for line in requests)
            return self.reply(200, listing.encode(), "text/plain")
        with requests_lock:
            if len(requests) < 1000:
                requests.append(self.path)
        picture = PICTURE.match(path)
        if picture:
            try:
                with open(os.path.join(BUNDLE, picture.group(1)), "rb") as f:
                    return self.reply(200, f.read(), "image/png")
            except OSError:
                return self.reply(404)
        for prefix in PREFIXES:
            page = path[len(prefix):] if path.startswith(prefix) else None
            if page not in PAGES:
                continue
            if page == SMALL and query != "app=0":
                break
            if prefix == "/broken":
                return self.reply(500, b"<html><body>down</body></html>")
            origin = "http://127.0.0.1:%d" % self.server.server_address[1]
            return self.reply(200, PAGES[page](prefix, origin).encode())
        self.reply(404)

    def log_message(self, *args):
        pass


def main():
    serve(Handler)


if __name__ == "__main__":
    main()
