#!/usr/bin/env python3
"""Loopback stand-in for the maker's web API, for tests.

Usage: webapi_server.py [--tls CHAIN KEY]

Listens on 127.0.0.1 on a port the system picks (HTTPS with the certificate
chain and key when --tls names them), prints "PORT <n>" once ready, and exits
when its standard input closes or after ten minutes.

The API: POST /api/v1/email/send with a JSON object body
  {"payload": {"fromname": ..., "toemail": ..., "voicemessageid": ...}}
answered with a JSON object ({"success": true} unless scripted otherwise).

Every request to the API path is recorded: method, path, headers, the body
as text, the body decoded as JSON (null when it is not JSON) and, over TLS,
"serverName", the name the client asked for in its TLS greeting.
Bodies over 64 KiB are answered 413 and recorded without their body.

Answers are scripted: POST /_script with a JSON list, each item the answer
to one of the next API requests, in order: {"status": n, "body": "text"}
(the body is sent as it stands with Content-Type application/json).
Once the script is used up every request gets {"success": true}.
GET /_requests answers the record as a JSON list.
"""
import argparse
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler

# The shared server life lives one directory up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from local_server import serve  # noqa: E402

API_PATH = "/api/v1/email/send"
MAX_BODY = 64 << 10
LIFETIME = 600

LOCK = threading.Lock()
RECORDS = []
SCRIPT = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            return None
        if length < 0 or length > MAX_BODY:
            return None
        return self.rfile.read(length)

    def do_GET(self):
        if self.path == "/_requests":
            with LOCK:
                text = json.dumps(RECORDS)
            self.answer(200, text)
        else:
            self.answer(404, '{"success": false, "error": "not found"}')

    def do_POST(self):
        body = self.read_body()
        if self.path == "/_script":
            try:
                items = json.loads((body or b"").decode("utf-8"))
                script = [(int(item["status"]), str(item.get("body", ""))) for item in items]
            except (ValueError, TypeError, KeyError):
                self.answer(400, '{"error": "bad script"}')
                return
            with LOCK:
                SCRIPT.extend(script)
            self.answer(200, "{}")
            return
        record = {"method": "POST", "path": self.path, "headers": dict(self.headers.items())}
        if hasattr(self.connection, "requested_server_name"):
            record["serverName"] = self.connection.requested_server_name
        if body is None:
            record["error"] = "body too large or unreadable"
            with LOCK:
                RECORDS.append(record)
            self.close_connection = True
            self.answer(413, '{"success": false, "error": "too large"}')
            return
        text = body.decode("utf-8", "replace")
        record["body"] = text
        try:
            record["json"] = json.loads(text)
        except ValueError:
            record["json"] = None
        with LOCK:
            RECORDS.append(record)
            scripted = SCRIPT.pop(0) if SCRIPT else None
        if self.path != API_PATH:
            self.answer(404, '{"success": false, "error": "not found"}')
        elif scripted is not None:
            self.answer(*scripted)
        else:
            self.answer(200, '{"success": true}')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tls", nargs=2, metavar=("CHAIN", "KEY"), help="serve HTTPS with this certificate chain and key")
    arguments = parser.parse_args()
    chain, key = arguments.tls or (None, None)
    serve(Handler, chain, key, lifetime_seconds=LIFETIME)


if __name__ == "__main__":
    main()
