#!/usr/bin/env python3
"""A loopback tunnelling proxy: answers CONNECT (RFC 9110, 9.3.6) for a
target on this machine and relays the bytes both ways.

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard
input closes. Arguments:
  (none)        accepts each tunnel: "HTTP/1.1 200 Connection established"
                with two fields of its own (Proxy-Agent, X-Tunnel), a blank
                line, then the relay
  refuse=CODE   refuses each tunnel with that status (407 asks for
                credentials with Proxy-Authenticate) and closes
Only a target named 127.0.0.1 or localhost is reached, always at
127.0.0.1: any other is refused 403. A method other than CONNECT is
answered 405. The relay ends when either side closes or after MAX_WAIT
seconds without bytes.
"""
import select, socket, sys
from http.server import BaseHTTPRequestHandler

from local_server import serve

MAX_WAIT = 10.0
REASONS = {403: "Forbidden", 405: "Method Not Allowed", 407: "Proxy Authentication Required",
           502: "Bad Gateway"}


def answer(handler, status, reason, fields):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    head += "".join("%s: %s\r\n" % field for field in fields)
    handler.wfile.write((head + "\r\n").encode("latin-1"))
    handler.wfile.flush()


def refuse(handler, status):
    fields = [("Content-Length", "0"), ("Connection", "close")]
    if status == 407:
        fields.append(("Proxy-Authenticate", 'Basic realm="tunnel"'))
    answer(handler, status, REASONS.get(status, "Refused"), fields)
    handler.close_connection = True


def relay(client, target):
    ends = [client, target]
    while True:
        ready, _, _ = select.select(ends, [], [], MAX_WAIT)
        if not ready:
            return
        for source in ready:
            try:
                data = source.recv(65536)
                if not data:
                    return
                (target if source is client else client).sendall(data)
            except OSError:  # either side reset: the tunnel is over
                return


def make_handler(refusal):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def do_CONNECT(self):
            host, _, port = self.path.rpartition(":")
            if host not in ("127.0.0.1", "localhost", "[127.0.0.1]") or not port.isdigit():
                return refuse(self, 403)
            if refusal:
                return refuse(self, refusal)
            try:
                target = socket.create_connection(("127.0.0.1", int(port)), timeout=MAX_WAIT)
            except OSError:
                return refuse(self, 502)
            with target:
                answer(self, 200, "Connection established",
                       [("Proxy-Agent", "loopback-tunnel"), ("X-Tunnel", "open")])
                relay(self.connection, target)
            self.close_connection = True

        def refuse_method(self):
            refuse(self, 405)

        do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = refuse_method

    return Handler


if __name__ == "__main__":
    refusal = 0
    for argument in sys.argv[1:]:
        if argument.startswith("refuse="):
            refusal = int(argument[len("refuse="):])
    serve(make_handler(refusal))
