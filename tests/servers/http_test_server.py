#!/usr/bin/env python3
"""Loopback HTTP(S) server for the URL-loading tests.

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard
input closes, so it never outlives the test that started it. Every wait is
bounded. Paths:
  /hello                 200 text/plain "hello"
  /hello-then-close      the same, then the connection is closed without notice
                         (no "Connection: close"): the client finds it closed
                         while it keeps it for the next request
  /json                  200 application/json; charset=utf-8
  /bytes?n=N&chunk=C&delay=S   N pattern bytes with Content-Length and an ETag,
                         optionally in pieces of C bytes S seconds apart; honours
                         "Range: bytes=K-" or "bytes=K-L" (206) unless an
                         If-Range names another validator (200, the whole)
  /chunked?n=N&chunk=C&delay=S   N bytes in chunks of C, S seconds apart
  /gzip, /deflate        a compressed text body with Content-Encoding
  /echo                  JSON of method, path, headers (a field sent twice
                         joined) and body (any method)
  /refuses-expect        a request asking to continue ("Expect: 100-continue")
                         is answered 417 Expectation Failed before its body
                         comes (and the connection closed); any other request
                         is answered as /echo
  /redirect?to=P&code=C  redirect to P with status C
  /loop                  redirects to itself
  /hops?n=N              N redirects in a row (to /hops?n=N-1), then 200 "arrived"
  /status?code=C         empty answer with that status
  /stall                 headers, then silence for a while
  /silent                reads the request, never answers
  /garbage               bytes that are not HTTP
  /many-headers          more header lines than any client should accept
  /endless-folds         one header field folded over more lines than any client should accept
  /held?gate=K           200 "released" once /open?gate=K was asked (before or
                         after), 504 when it stays shut; each opening frees one
  /open?gate=K           opens the gate K; 200 "open"
  /digest                200 JSON of the request body's length and SHA-256
  /hits?of=K             200 with the number of requests that carried key=K
                         (dropped ones too)
  /tls-handshakes        200 JSON {"completed": n, "failed": n}: the TLS
                         handshakes so far (the asking connection's among the
                         completed ones)
Any request with drop-next=eof or drop-next=reset in its query is answered
as usual, the answer saying nothing of a close; the next request on its
connection is then dropped unanswered, as by a server whose idle time-out
fires just as the request comes: eof reads the whole request and closes,
reset reads its head (and the first byte of its body) and resets the
connection. drop-next=close instead closes the connection as soon as the
answer is written, and counts the close in /hits?of=closed-K for the
request's key=K, so that a client can wait until it is done before it sends
the next request on that connection. drop=reset drops the
request itself that way, on whichever connection it comes. With
drop-after=S beside drop-next, the next request is held S seconds (at most
MAX_WAIT) before it is dropped, as by a server that gives up on it late.
"""
import gzip, hashlib, io, json, re, socket, struct, sys, threading, time, zlib
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlparse, parse_qs

from local_server import serve

MAX_WAIT = 10.0
TEXT = ("walkie talkie " * 400).encode()


PATTERNS = {}
GATES = {}
GATES_LOCK = threading.Lock()
HITS = {}


def gate(key):
    with GATES_LOCK:
        return GATES.setdefault(key, threading.Event())


def pass_gate(key):
    """Waits (bounded) for the gate, then shuts it again for the next user."""
    opened = gate(key).wait(MAX_WAIT)
    with GATES_LOCK:
        GATES.pop(key, None)
    return opened


def pattern(n):
    if n not in PATTERNS:
        block = bytes(range(256))
        PATTERNS.clear()
        PATTERNS[n] = (block * (n // 256 + 1))[:n]
    return PATTERNS[n]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # Head and body go out in separate writes: without this every answer
        # would wait for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.drop_next = None
        self.drop_after = 0.0

    def handle_one_request(self):
        how = self.drop_next
        if how is None:
            super().handle_one_request()
            if self.drop_next == "close":
                self.close_after_answer()
            return
        self.raw_requestline = self.rfile.readline(65537)
        if self.raw_requestline and self.parse_request():
            self.count_hit()
            time.sleep(min(self.drop_after, MAX_WAIT))
            self.drop(how)
        self.close_connection = True

    def handle_expect_100(self):
        # A server that does not take the expectation answers 417 at once,
        # as a server is allowed to, and never reads the body.
        if urlparse(self.path).path != "/refuses-expect":
            return super().handle_expect_100()
        self.count_hit()
        self.send_response_only(417)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        return False

    def count_hit(self):
        key = parse_qs(urlparse(self.path).query).get("key", [None])[0]
        if key is not None:
            with GATES_LOCK:
                HITS[key] = HITS.get(key, 0) + 1

    def close_after_answer(self):
        """Closes the connection the answer went out on, as a server whose
        idle time-out fires at once, and counts the close under
        "closed-<key>" once it is done."""
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True
        key = parse_qs(urlparse(self.path).query).get("key", [None])[0]
        if key is not None:
            with GATES_LOCK:
                HITS["closed-" + key] = HITS.get("closed-" + key, 0) + 1

    def drop(self, how):
        """Ends the connection without an answer: after the whole request
        (the client reads the close), or at once with a reset."""
        if how == "eof":
            self.body()
            self.connection.shutdown(socket.SHUT_RDWR)
        else:
            # Once the body has begun to come (the client is sending it), the
            # connection is closed here and now, with nothing sent first: no
            # lingering makes the close a reset.
            if self.headers.get("Content-Length", "0") != "0" or "Transfer-Encoding" in self.headers:
                self.rfile.read(1)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.rfile.close()
            self.wfile.close()
            self.connection.close()
            # Whatever the handler still flushes goes nowhere.
            self.wfile = io.BytesIO()
        self.close_connection = True

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def reply(self, status, body=b"", content_type="text/plain", headers=()):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urlparse(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        path = url.path
        self.count_hit()
        if query.get("drop") == "reset":
            self.drop("reset")
            return
        request_body = self.body()
        self.drop_next = query.get("drop-next")
        self.drop_after = float(query.get("drop-after", "0"))
        if path == "/hello":
            self.reply(200, b"hello")
        elif path == "/hello-then-close":
            self.reply(200, b"hello")
            self.close_connection = True
        elif path == "/json":
            self.reply(200, b'{"greeting":"hello"}', "application/json; charset=utf-8")
        elif path == "/bytes":
            data = pattern(int(query.get("n", "0")))
            start, status = 0, 200
            end = len(data)
            wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
            if wanted and self.headers.get("If-Range", '"pattern"') == '"pattern"' and int(wanted.group(1)) < len(data):
                start, status = int(wanted.group(1)), 206
                if wanted.group(2):
                    end = min(end, int(wanted.group(2)) + 1)
            headers = [("ETag", '"pattern"'), ("Accept-Ranges", "bytes")]
            if status == 206:
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(data))))
            body = data[start:end]
            chunk, delay = int(query.get("chunk", "0")), float(query.get("delay", "0"))
            if not chunk:
                self.reply(status, body, "application/octet-stream", headers)
                return
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            started = time.time()
            try:
                for offset in range(0, len(body), chunk):
                    if time.time() - started > MAX_WAIT:
                        break
                    self.wfile.write(body[offset:offset + chunk])
                    self.wfile.flush()
                    time.sleep(delay)
            except OSError:
                pass
        elif path == "/chunked":
            n, chunk, delay = int(query.get("n", "0")), int(query.get("chunk", "1024")), float(query.get("delay", "0"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data, sent, started = pattern(n), 0, time.time()
            try:
                while sent < n and time.time() - started < MAX_WAIT:
                    piece = data[sent:sent + chunk]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                    sent += len(piece)
                    time.sleep(delay)
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
        elif path in ("/gzip", "/deflate"):
            encoded = gzip.compress(TEXT) if path == "/gzip" else zlib.compress(TEXT)
            self.reply(200, encoded, "text/plain; charset=us-ascii", [("Content-Encoding", path[1:])])
        elif path == "/digest":
            answer = {"length": len(request_body), "sha256": hashlib.sha256(request_body).hexdigest()}
            self.reply(200, json.dumps(answer).encode(), "application/json")
        elif path == "/hits":
            with GATES_LOCK:
                count = HITS.get(query.get("of", ""), 0)
            self.reply(200, str(count).encode())
        elif path == "/tls-handshakes":
            self.reply(200, json.dumps(self.server.handshakes()).encode(), "application/json")
        elif path in ("/echo", "/refuses-expect") or path.startswith("/echo/"):
            answer = {"method": self.command, "path": self.path,
                      # A field sent twice shows as one, its values joined
                      # in order, as a recipient may combine them.
                      "headers": {k.lower(): ", ".join(self.headers.get_all(k)) for k in self.headers.keys()},
                      "body": request_body.decode("latin-1")}
            self.reply(200, json.dumps(answer).encode(), "application/json")
        elif path == "/redirect":
            code = int(query.get("code", "302"))
            self.reply(code, b"moved", "text/plain", [("Location", query.get("to", "/hello"))])
        elif path == "/set-cookie":
            self.reply(200, b"set", "text/plain", [("Set-Cookie", "%s; Path=/" % url.query)])
        elif path == "/loop":
            self.reply(302, b"", None, [("Location", "/loop")])
        elif path == "/hops":
            left = int(query.get("n", "0"))
            if left > 0:
                self.reply(302, b"", None, [("Location", "/hops?n=%d" % (left - 1))])
            else:
                self.reply(200, b"arrived", "text/plain")
        elif path == "/status":
            self.reply(int(query.get("code", "200")))
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(float(query.get("for", "3")))
        elif path == "/silent":
            time.sleep(float(query.get("for", "3")))
        elif path == "/held":
            if pass_gate(query.get("gate", "")):
                self.reply(200, b"released")
            else:
                self.reply(504, b"gate stayed shut")
        elif path == "/open":
            gate(query.get("gate", "")).set()
            self.reply(200, b"open")
        elif path == "/garbage":
            self.wfile.write(b"\x00\x01 this is not a reply\r\n\r\n")
            self.close_connection = True
        elif path == "/status-line-among-fields":
            # A field whose line reads like a status line (it has a colon,
            # so it is a field): only a head's first line is its status.
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                             b"HTTP/1.1 %s Other: x\r\nX-After: 1\r\n\r\nhello" % query.get("code", "100").encode())
            self.close_connection = True
        elif path == "/endless-folds":
            # Folded (obsolete line folding): each line starting with a space
            # continues the field before it.
            self.send_response(200)
            self.send_header("X-Folded", "start")
            self.flush_headers()
            for _ in range(3000):
                self.wfile.write(b" more\r\n")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/many-headers":
            self.send_response(200)
            for i in range(3000):
                self.send_header("X-Filler-%d" % i, "x")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.reply(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


def main():
    serve(Handler, *sys.argv[1:3])


if __name__ == "__main__":
    main()
