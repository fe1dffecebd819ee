#!/usr/bin/env python3
"""Pixel endpoint for the tag manager's hit requests.

Usage: pixel_server.py DIRECTORY

Prints "PORT <n>" once listening on 127.0.0.1. Exits when its standard input
closes, after 300 s without a request, or after 10000 requests.

Accepts GET on any path. Each request is appended to DIRECTORY/requests.jsonl
as one JSON object: method, path, query, user_agent, in_flight (requests being
answered at that moment, this one included) and time. When more than one
request is in flight at once, DIRECTORY/overlap is created: hits must be sent
one at a time.

Answers follow DIRECTORY/script when it exists: each request takes (and
removes) its first line, "<status> [location=<path>] [delay=<seconds>]";
a status 301/302/303/307 redirects to the location (default "/redirected").
Without a line the answer is 200. Bodies are empty (a 1x1 image is not needed).
"""
import json, os, socket, sys, threading, time
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlsplit

# The shared server life lives one directory up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from local_server import serve  # noqa: E402

DIRECTORY = sys.argv[1]
LOCK = threading.Lock()
STATE = {"in_flight": 0, "count": 0}
IDLE_LIMIT = 300.0
MAX_REQUESTS = 10000


def next_script_line():
    path = os.path.join(DIRECTORY, "script")
    try:
        with open(path) as handle:
            lines = [line for line in handle.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return None
    if not lines:
        return None
    with open(path + ".tmp", "w") as handle:
        handle.write("".join(line + "\n" for line in lines[1:]))
    os.replace(path + ".tmp", path)
    return lines[0]


def parse_line(line):
    answer = {"status": 200, "location": "/redirected", "delay": 0.0}
    if not line:
        return answer
    parts = line.split()
    answer["status"] = int(parts[0])
    for part in parts[1:]:
        key, _, value = part.partition("=")
        if key == "location":
            answer["location"] = value
        elif key == "delay":
            answer["delay"] = min(float(value), 10.0)
    return answer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 10

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        with LOCK:
            STATE["in_flight"] += 1
            STATE["count"] += 1
            in_flight = STATE["in_flight"]
            if in_flight > 1:
                open(os.path.join(DIRECTORY, "overlap"), "w").close()
            answer = parse_line(next_script_line())
            parts = urlsplit(self.path)
            record = {"method": "GET", "path": parts.path, "query": parts.query,
                      "user_agent": self.headers.get("User-Agent", ""),
                      "in_flight": in_flight, "time": time.time()}
            with open(os.path.join(DIRECTORY, "requests.jsonl"), "a") as log:
                log.write(json.dumps(record) + "\n")
        try:
            if answer["delay"]:
                time.sleep(answer["delay"])
            self.send_response(answer["status"])
            if answer["status"] in (301, 302, 303, 307):
                self.send_header("Location", answer["location"])
            self.send_header("Content-Length", "0")
        finally:
            # The request stops counting as in flight before its answer can
            # reach the client: a client that sends the next one as soon as it
            # has read this answer never overlaps with it here.
            with LOCK:
                STATE["in_flight"] -= 1
                if STATE["count"] >= MAX_REQUESTS:
                    threading.Thread(target=self.server.shutdown, daemon=True).start()
        self.end_headers()

    do_HEAD = do_GET


def main():
    serve(Handler, idle_seconds=IDLE_LIMIT)


if __name__ == "__main__":
    main()
