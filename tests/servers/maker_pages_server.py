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

  prefix ""         the pages as described
  prefix "/nolink"  the small page has no <applink>
  prefix "/relative" the small page's <applink> is a relative address
  prefix "/broken"  every page answers 500
  anything else: 404

GET /requests answers the paths asked so far, one a line (a test's proof of
what was loaded). Bodies are small; requests are read with a time limit.
"""
import sys
import threading
from http.server import BaseHTTPRequestHandler

from local_server import serve

STORE_HOST = sys.argv[1] if len(sys.argv) > 1 else "store.invalid"
SMALL = "/crosspromo2015logo"
LARGE = "/crosspromo2015"
PARENTS = "/parents"
PREFIXES = ("", "/nolink", "/relative", "/broken")

requests = []
requests_lock = threading.Lock()


def small_page(prefix, origin):
    if prefix == "/nolink":
        link = ""
    elif prefix == "/relative":
        link = '<applink href="crosspromo2015?from=corner"></applink>'
    else:
        link = '<applink href="%s%s%s?from=corner"></applink>' % (origin, prefix, LARGE)
    return ("<html><head><title>More</title></head><body>"
            "<h1>More fun</h1><p>Hold me!</p>%s</body></html>" % link)


def large_page(prefix, origin):
    items = "".join(
        '<li><a href="http://%s/app/%s/id%d?from=corner">%s</a></li>' % (STORE_HOST, name.lower().replace(" ", "-"), 100 + k, name)
        for k, name in enumerate(("Drum Jungle", "Space Crayons", "Sleepy Zoo")))
    return ("<html><body><h1>More apps for curious kids</h1><ul>%s</ul>"
            '<p><a href="%s%s/parents">For grown-ups</a></p></body></html>' % (items, origin, prefix))


def parents_page(prefix, origin):
    return ("<html><body><h1>Dear parents</h1>"
            "<p>This walkie-talkie works on your home network only. Nothing your child says leaves the room.</p>"
            '<p><a href="https://%s/developer/id7">All our apps</a></p></body></html>' % STORE_HOST)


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
