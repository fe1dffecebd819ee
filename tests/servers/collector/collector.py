#!/usr/bin/env python3
"""Loopback analytics collection endpoint for tests.

Usage: collector.py [LOG_FILE]

Listens on 127.0.0.1 on a port the system picks, prints "PORT <n>" once
ready, and exits when its standard input closes or after ten minutes.

Collection paths (the measurement protocol's):
  GET  /collect?<hit>    one hit in the query
  POST /collect          one hit in the body
  POST /batch            hits in the body, one per line
A body may be gzip- or deflate-encoded (Content-Encoding); it must be as long
as its Content-Length says. Each hit is form-decoded into its name/value
pairs, in the order they came, and recorded with the request it came in.
Malformed or oversized requests are answered 400 and recorded as errors.

Answers are scripted: POST /_script with lines, each the answer to one of the
next collection requests, in order ("200", "204", "302", "404", "500",
"502", "delay <seconds> <status>", "close" to close without answering,
"hold <status>" to answer only once the test opens the gate); once the script
is used up every request gets 200.

POST /_release answers every request held so far; a later "hold" waits for
the next release (a request held longer than GATE_SECONDS is answered anyway,
so that a test that never releases cannot hang).
GET /_await?total=N answers the record's total once it reaches N, or after
GATE_SECONDS with what it is then: a test waits for a request to arrive
without polling.

POST /_refuse with lines "<name>=<value> <status>" refuses for ever every
collection request that carries a hit with that pair, with that status (before
the script is consulted); such requests are recorded like the others.

GET /_requests?from=N answers the record as JSON, a page at a time:
  {"records": [{"method", "path", "encoding", "answer", "error",
                "hits": [[[name, value], ...], ...]}, ...],
   "next": the index of the first record not in the page, "total": records}
A page starts at record N (0 when absent) and holds whole records, as many as
fit in PAGE_HITS hits (at least one record), so that a reader with a bound on
what it parses can take any number of hits page by page. With LOG_FILE given,
every record is also appended to that file as one JSON line.
"""
import json
import os
import socket
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qsl, urlsplit

# The shared server life lives one directory up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from local_server import serve  # noqa: E402

MAX_BODY = 1 << 20          # bytes on the wire
MAX_INFLATED = 16 << 20     # bytes after decoding
MAX_HITS_PER_BATCH = 1000
PAGE_HITS = 2000            # hits in one page of /_requests
LIFETIME = 600

LOCK = threading.Lock()
RECORDS = []
SCRIPT = []
REFUSALS = []              # ((name, value), status)
MAX_REFUSALS = 100
GATE_SECONDS = 60
# Signalled on every new record and at every release.
CHANGED = threading.Condition(LOCK)
RELEASES = [0]
LOG_FILE = sys.argv[1] if len(sys.argv) > 1 else None


class BadRequest(Exception):
    pass


def inflate(body, encoding):
    if encoding in ("", "identity"):
        return body
    if encoding not in ("gzip", "deflate"):
        raise BadRequest("unknown content encoding " + encoding)
    # 16+15 reads gzip; 15 reads a zlib stream (what "deflate" means on the wire).
    decoder = zlib.decompressobj(31 if encoding == "gzip" else 15)
    try:
        out = decoder.decompress(body, MAX_INFLATED + 1)
    except zlib.error as error:
        raise BadRequest("cannot inflate: %s" % error)
    if len(out) > MAX_INFLATED or decoder.unconsumed_tail:
        raise BadRequest("inflated body too large")
    if not decoder.eof:
        raise BadRequest("compressed body cut short")
    if decoder.unused_data:
        raise BadRequest("data after the compressed body")
    return out


def decode_hit(text):
    # Ordered pairs; a bare name stands for an empty value.
    return [list(pair) for pair in parse_qsl(text, keep_blank_values=True, strict_parsing=False)]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 15

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def answer(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def read_body(self):
        if self.headers.get("Transfer-Encoding"):
            raise BadRequest("chunked bodies are not taken")
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            raise BadRequest("bad Content-Length")
        if length < 0 or length > MAX_BODY:
            raise BadRequest("body too large")
        body = self.rfile.read(length) if length else b""
        if len(body) != length:
            raise BadRequest("body shorter than its Content-Length (%d of %d)" % (len(body), length))
        return body

    def record(self, entry):
        with LOCK:
            RECORDS.append(entry)
            CHANGED.notify_all()
        if LOG_FILE:
            with LOCK, open(LOG_FILE, "a") as out:
                out.write(json.dumps(entry) + "\n")

    def next_answer(self, hits):
        with LOCK:
            for pair, status in REFUSALS:
                if any(pair in [tuple(p) for p in hit] for hit in hits):
                    return status
            return SCRIPT.pop(0) if SCRIPT else "200"

    def collect(self):
        url = urlsplit(self.path)
        entry = {"method": self.command, "path": url.path,
                 "encoding": self.headers.get("Content-Encoding", ""),
                 "answer": None, "error": None, "hits": []}
        try:
            if self.command == "GET":
                if url.path != "/collect":
                    raise BadRequest("GET only on /collect")
                texts = [url.query]
            else:
                body = inflate(self.read_body(), entry["encoding"].lower())
                try:
                    text = body.decode("utf-8")
                except UnicodeDecodeError:
                    raise BadRequest("body is not UTF-8")
                # Blank lines (a body ending in a newline) separate no hit.
                texts = [t for t in text.split("\n") if t] if url.path == "/batch" else [text]
                if len(texts) > MAX_HITS_PER_BATCH:
                    raise BadRequest("too many hits")
            entry["hits"] = [decode_hit(t) for t in texts if t]
        except BadRequest as error:
            entry["error"] = str(error)
            entry["answer"] = "400"
            self.record(entry)
            self.close_connection = True
            self.answer(400, str(error).encode())
            return
        script = self.next_answer(entry["hits"])
        entry["answer"] = script
        # Taken before the request is recorded: a release after the test saw it answers it.
        with LOCK:
            held_at = RELEASES[0]
        self.record(entry)
        words = script.split()
        if words and words[0] == "delay":
            time.sleep(min(float(words[1]), 30.0))
            words = words[2:] or ["200"]
        elif words and words[0] == "hold":
            with LOCK:
                CHANGED.wait_for(lambda: RELEASES[0] > held_at, GATE_SECONDS)
            words = words[1:] or ["200"]
        if words[0] == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        status = int(words[0])
        if status == 302:
            self.send_response(302)
            self.send_header("Location", "/collect")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif status == 204:
            self.send_response(204)
            self.end_headers()
        else:
            # A one-pixel GIF, as collection endpoints answer.
            self.answer(status, b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00"
                                b"\x01\x00\x01\x00\x00\x02\x02D\x01\x00;", "image/gif")

    def page_of_records(self, query):
        try:
            start = int(dict(parse_qsl(query)).get("from", "0"))
        except ValueError:
            raise BadRequest("bad page start")
        if start < 0:
            raise BadRequest("bad page start")
        with LOCK:
            end, hits = start, 0
            while end < len(RECORDS) and (end == start or hits + len(RECORDS[end]["hits"]) <= PAGE_HITS):
                hits += len(RECORDS[end]["hits"])
                end += 1
            return {"records": RECORDS[start:end], "next": end, "total": len(RECORDS)}

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/_await":
            try:
                wanted = int(dict(parse_qsl(url.query)).get("total", ""))
            except ValueError:
                self.answer(400, b"bad total")
                return
            with LOCK:
                CHANGED.wait_for(lambda: len(RECORDS) >= wanted, GATE_SECONDS)
                total = len(RECORDS)
            self.answer(200, str(total).encode())
        elif url.path == "/_requests":
            try:
                page = self.page_of_records(url.query)
            except BadRequest as error:
                self.answer(400, str(error).encode())
                return
            self.answer(200, json.dumps(page).encode(), "application/json")
        elif urlsplit(self.path).path == "/collect":
            self.collect()
        else:
            self.answer(404)

    def do_POST(self):
        path = urlsplit(self.path).path
        if path == "/_script":
            try:
                lines = self.read_body().decode("utf-8").splitlines()
            except (BadRequest, UnicodeDecodeError) as error:
                self.answer(400, str(error).encode())
                return
            with LOCK:
                SCRIPT.extend(line.strip() for line in lines if line.strip())
            self.answer(204)
        elif path == "/_refuse":
            try:
                rules = []
                for line in self.read_body().decode("utf-8").splitlines():
                    if not line.strip():
                        continue
                    pair, status = line.split()
                    name, value = pair.split("=", 1)
                    rules.append(((name, value), str(int(status))))
            except (BadRequest, UnicodeDecodeError, ValueError) as error:
                self.answer(400, str(error).encode())
                return
            with LOCK:
                if len(REFUSALS) + len(rules) > MAX_REFUSALS:
                    self.answer(400, b"too many refusals")
                    return
                REFUSALS.extend(rules)
            self.answer(204)
        elif path == "/_release":
            self.read_body()
            with LOCK:
                RELEASES[0] += 1
                CHANGED.notify_all()
            self.answer(204)
        elif path in ("/collect", "/batch"):
            self.collect()
        else:
            self.read_body()
            self.answer(404)


def main():
    serve(Handler, lifetime_seconds=LIFETIME)


if __name__ == "__main__":
    main()
