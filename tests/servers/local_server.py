"""The life of a local test server: an ephemeral port on 127.0.0.1, announced
as "PORT <n>" on standard output, served until standard input closes (the
test process that started the server has ended or let it go)."""
import os
import ssl
import sys
import threading
from http.server import ThreadingHTTPServer


def serve(handler, certificate=None, key=None):
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if certificate and key:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    # Handler threads may still be blocked on a peer: leave without waiting.
    os._exit(0)
