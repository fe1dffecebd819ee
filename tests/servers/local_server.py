"""The life of a local test server: an ephemeral port on 127.0.0.1, announced
as "PORT <n>" on standard output, served until standard input closes (the
test process that started the server has ended or let it go), until a
handler calls server.shutdown(), or, when asked, after a lifetime or a time
without requests. Over TLS, each connection keeps the server name its client
asked for (SNI) as `requested_server_name` (None when it named none), and the
server counts the handshakes it has seen in `server.handshakes()`:
{"completed": n, "failed": n}, a failed one being any that ended in an error
(an alert from the client, a reset, a close before it finished). Handshakes
are made one after the other as connections are accepted, so a failed one is
counted before any later connection is served."""
import os
import ssl
import sys
import threading
import time
from http.server import ThreadingHTTPServer


class CountingServer(ThreadingHTTPServer):
    """Counts the TLS handshakes, which a TLS socket makes as it accepts."""

    def __init__(self, *arguments):
        super().__init__(*arguments)
        self._handshakes_lock = threading.Lock()
        self._handshakes = {"completed": 0, "failed": 0}

    def handshakes(self):
        with self._handshakes_lock:
            return dict(self._handshakes)

    def _count(self, outcome):
        if isinstance(self.socket, ssl.SSLSocket):
            with self._handshakes_lock:
                self._handshakes[outcome] += 1

    def get_request(self):
        try:
            accepted = super().get_request()
        except (ssl.SSLError, ConnectionError):
            self._count("failed")
            raise
        self._count("completed")
        return accepted


def serve(handler, certificate=None, key=None, idle_seconds=None, lifetime_seconds=None):
    started = time.monotonic()
    last_request = [started]

    class Tracked(handler):
        def handle_one_request(self):
            last_request[0] = time.monotonic()
            super().handle_one_request()

    server = CountingServer(("127.0.0.1", 0), Tracked)
    server.daemon_threads = True
    if certificate and key:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)

        def remember_server_name(connection, name, _context):
            connection.requested_server_name = name

        context.sni_callback = remember_server_name
        server.socket = context.wrap_socket(server.socket, server_side=True)

    def stop_when_input_closes():
        sys.stdin.read()
        server.shutdown()

    def stop_when_idle_or_old():
        while True:
            time.sleep(0.5)
            now = time.monotonic()
            if ((lifetime_seconds and now - started > lifetime_seconds) or
                    (idle_seconds and now - last_request[0] > idle_seconds)):
                server.shutdown()
                return

    threading.Thread(target=stop_when_input_closes, daemon=True).start()
    if idle_seconds or lifetime_seconds:
        threading.Thread(target=stop_when_idle_or_old, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
    # Handler threads may still be blocked on a peer: leave without waiting.
    os._exit(0)
