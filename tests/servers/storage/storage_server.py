#!/usr/bin/env python3
"""Local object-storage service for the cloud SDK's tests and benchmarks.

A strict counterpart, written from the published signing rules: every
request is checked as the real service would check it, so a client that
signs, frames or retries wrongly fails here.

Listens on 127.0.0.1 (ephemeral port), HTTP/1.1 with keep-alive, optionally
TLS. Announces "PORT <n>" on standard output and, with --port-file, writes the
port to that file once it accepts connections. Stops by itself when its
standard input closes (unless --detach) or after --idle seconds without a
request.

Service:
  Host "storage.<domain>" (or "storage-<region>." / "storage.<region>."),
  path style "/<bucket>/<key>", or virtual-hosted "<bucket>.storage.<domain>".
  PUT stores the object (ETag: quoted hex MD5) with the representation
  headers it came with (Content-Type, Content-Encoding, Content-Language,
  Content-Disposition, Cache-Control; the "cld-chunked" coding of a signed
  chunked body is left out), which GET and HEAD give back with the time it
  was stored as Last-Modified (the client's signed time, as below); the
  stored bytes are served as they are, never decoded. GET reads it back, whole or
  one "Range" of it (206 with Content-Range; 416 past the end; 412 when an
  "If-Match" names another tag, logged as "ifMatch"); HEAD gives
  its headers; DELETE removes it (204); GET on a bucket lists its keys
  (ListBucketResult, "prefix", "max-keys"); GET "?uploadId=U" lists the parts
  of an open multipart upload. Every other operation of the service is
  recognised by method, sub-resource and the copy-source header, checked and
  acknowledged without a body (200; 204 for DELETE).
  Multipart uploads: POST "?uploads" opens one (InitiateMultipartUploadResult
  with Bucket, Key, UploadId); PUT "?partNumber=N&uploadId=U" stores part N
  (1..10000; ETag: quoted hex MD5 of the part); POST "?uploadId=U" with a
  CompleteMultipartUpload document (Part elements with PartNumber and ETag, in
  ascending order, each matching a stored part, every part but the last at
  least 5 MiB) assembles the object (ETag: quoted hex MD5 of the parts' MD5s,
  "-" and the part count) and answers CompleteMultipartUploadResult; DELETE
  "?uploadId=U" discards the upload (204). An unknown upload is NoSuchUpload.
  GET on a bucket with "?uploads" lists its open uploads whose key starts
  with "prefix" (ListMultipartUploadsResult: Upload elements with Key,
  UploadId and Initiated, by key and then by time, at most "max-uploads"
  (1000) a page). A page continues the listing after "key-marker" (keys
  after it) or, with "upload-id-marker" too, after that upload of the key
  (an upload no longer open: those of the key whose identifiers sort after
  it); a truncated page names NextKeyMarker and NextUploadIdMarker, its
  last upload, and every page echoes KeyMarker and UploadIdMarker. An
  upload's Initiated time is the client's signed X-Cld-Date of its
  CreateMultipartUpload (as for "slow-complete", the service's time is the
  client's, so a client on a virtual clock sees the same seconds).
  Requests are signed with Signature Version 4 ("CLD4-HMAC-SHA256", date in
  "X-Cld-Date", scope ending "cld4_request"); the payload is either hashed in
  "x-cld-content-sha256" (or, without that header, hashed as received) or
  "STREAMING-CLD4-HMAC-SHA256-PAYLOAD" with signed "cld-chunked" framing.
  The canonical query holds every piece of the query as received, bare names
  ("name=") and duplicates included, each name and value decoded once and
  escaped again, sorted by name, then value; header values are trimmed at
  both ends and inner runs of spaces and tabs become one space; a signed
  query that gives a parameter twice is then refused (400 InvalidArgument),
  so the service acts on exactly the values signed. Every "x-cld-" header
  must be among the signed headers (403 AccessDenied naming it).
  Pre-signed URLs (no Authorization header; query-string authentication):
  "X-Cld-Algorithm", "X-Cld-Credential", "X-Cld-Date", "X-Cld-Expires" (at
  most 604800), "X-Cld-SignedHeaders" and, last, "X-Cld-Signature" over the
  query without it, the signed headers and "UNSIGNED-PAYLOAD". After X-Cld-Date
  plus X-Cld-Expires on the service clock the URL is refused (403
  AccessDenied); malformed fields are 400 AuthorizationQueryParametersError.
  Temporary credentials carry their token in "x-cld-security-token".
  Errors are compact XML documents: <Error><Code/><Message/><RequestId/>...

The identity service and the security-token service answer on their own
hosts ("persona-identity.<region>.<domain>", "sts.<domain>"): see
identity_services.py. Credentials they issue are accepted here too, with
their session token in "X-Cld-Security-Token", until they expire.

Admin (unsigned, any host), under /__admin/:
  POST faults   JSON {"operation": "PutObject"|"*", "count": n, "skip": k,
                "partNumber": n,
                "action": "status"|"error-200"|"html"|"drop"|"slow-body"|"delay"|
                          "respond"|"ignore-range"|"cut-body"|"stall-body"|"hold"|
                          "lose-answer"|"short-pages"|"replace-answer"|"rewind"
                |"service-error" (identity and token services: error "code"),
                "status": 500, "body": true, "code": "InternalError",
                "seconds": 0.5, "rate": 65536, "after": 1, "date": "text"}:
                the next n matching requests (after k; of that part number
                when given) get the fault ("slow-body" reads a request's body,
                or writes a GetObject's answer, at "rate" bytes per second);
                "date" replaces the Date header of a fault's answer.
                "respond" answers a request that passed its checks with
                "status", "body", "contentType" and "headers"; "ignore-range"
                serves a GetObject whole, as a server without range support
                would. "cut-body" sends the head of a checked request's
                answer and "after" bytes of its body, then closes the
                connection. "stall-body" answers "status" (500) announcing a
                body of "size" bytes, sends "after" bytes of it and then
                waits, sending nothing more, until the client closes the
                connection (at most 30 s); the log entry's "sent" counts
                the body bytes written. "hold" reads a request and keeps its
                answer waiting until the gate named by "gate" opens (at most
                30 s), so a test orders answers itself; with "lose": true the
                request is then carried out and its answer lost as with
                "lose-answer". "lose-answer" carries
                the request out (an object stored, an upload completed) and
                closes the connection without a byte of its answer, as a proxy
                that drops a connection idle while the service works; the log
                entry's "answer" is "lost". "slow-complete" (CompleteMultipartUpload)
                takes a completion that the service works on for "seconds": the
                first one of an open upload is read and begins; it and every
                completion of that upload sent while it works lose their
                answer (the connection closes at once, as a proxy closing
                idle connections would). The service's time is the client's:
                the work is done before the first request whose X-Cld-Date is
                "seconds" or more past the first completion's (so a client on
                a virtual clock sees the same service time), and is dropped if
                the upload was aborted meanwhile.
                "replace-answer" carries the request out and sends "status",
                "body" and "contentType" in place of its answer, as a front
                end that mangles answers would; the log entry's "answer" is
                "replaced".
                "short-pages" (ListMultipartUploads) serves at most "size"
                uploads a page, fewer than asked, as a service may.
                "rewind" (ListMultipartUploads) serves the page asked for,
                truncated, naming as its next position "keyMarker" and
                "uploadIdMarker" whatever they are (one before the page, an
                earlier page's), as a service whose markers go back would.
                "others": [seconds, ...] (CreateMultipartUpload, with any
                action or none): besides this request's upload, opens one
                upload of the same key per value, initiated that many seconds
                before it, as other clients of the key would have.
  POST open     JSON {"gate": name}: opens the gate (it stays open until reset).
  GET  held     JSON {gate: how many requests have come to it}.
  POST clock    JSON {"offset": seconds}: the service clock runs ahead by that.
  POST credentials-expiry  JSON {"at": seconds since 1970, or null}: the
                credentials the identity and token services issue from now
                on expire then (even in the past); null: an hour after issue.
  GET  handshakes  JSON {"completed": n, "failed": n}: the TLS handshakes
                since the last reset (the asking connection's among the
                completed); a failed one (an alert from the client, a close or
                reset before it finished) is also noted on standard error.
  POST reset    forget faults, log, objects, uploads, the clock offset and
                the handshake counts.
  POST clear-log  forget the log only.
  GET  log      JSON list of the requests seen since the last reset or
                clear-log (a request that came before either stays out, however
                late it ends); the value of an "X-Test-Case" header is the
                entry's "marker".
  GET  objects/<bucket>/<key>   JSON {"size", "sha256", "md5"} (404 when absent).
  GET  uploads  JSON list of the open multipart uploads: {"uploadId", "bucket",
                "key", "parts", "initiated"} each (initiated: seconds since 1970).
"""
import argparse, base64, calendar, hashlib, hmac, json, os, queue, re, socket, ssl, sys, threading, time, uuid
import xml.etree.ElementTree as ElementTree
import identity_services
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote_to_bytes

ALGORITHM = "CLD4-HMAC-SHA256"
CHUNK_ALGORITHM = "CLD4-HMAC-SHA256-PAYLOAD"
TERMINATOR = "cld4_request"
KEY_PREFIX = "CLD4"
STREAMING = "STREAMING-CLD4-HMAC-SHA256-PAYLOAD"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
MAX_SKEW = 900
UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD"
MAX_PRESIGNED_EXPIRES = 604800  # a week
PRESIGNED_FIELDS = ("X-Cld-Algorithm", "X-Cld-Credential", "X-Cld-Date", "X-Cld-Expires", "X-Cld-SignedHeaders",
                    "X-Cld-Signature")
MAX_BODY = 256 << 20          # bytes of one request body held at most
MAX_HEADER_LINE = 8192
MIN_PART_SIZE = 5 << 20       # every part of a multipart upload but the last
MAX_PART_NUMBER = 10000
UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
MARKER_HEADER = "X-Test-Case"  # copied into the log entry as "marker"
DEFAULT_KEYS = {"CLDTESTACCESSKEY0001": "cldTestSecretKey/000000000000000000000000"}


# ---------------------------------------------------------------- signing rules

def hmac_sha256(key, message):
    return hmac.new(key, message if isinstance(message, bytes) else message.encode(), hashlib.sha256).digest()


def derive_key(secret, date_stamp, region, service):
    key = hmac_sha256((KEY_PREFIX + secret).encode(), date_stamp)
    for part in (region, service, TERMINATOR):
        key = hmac_sha256(key, part)
    return key


def uri_encode(data, keep_slash):
    out = []
    for byte in data:
        if byte in UNRESERVED or (keep_slash and byte == 0x2F):
            out.append(chr(byte))
        else:
            out.append("%%%02X" % byte)
    return "".join(out)


def canonical_path(raw_path, service):
    """Object storage: the path decoded once and encoded again; other services
    encode the path as received once more."""
    if not raw_path:
        return "/"
    if service == "storage":
        return uri_encode(unquote_to_bytes(raw_path), True)
    return uri_encode(raw_path.encode(), True)


def query_pieces(raw_query):
    """Every piece of the query as received, as (name, value) split at its
    first "=": a bare name has an empty value, a second "=" belongs to the
    value, duplicates stay. Empty pieces ("&&", a trailing "&") name nothing
    and are skipped."""
    return [(name, value) for name, _, value in (piece.partition("=") for piece in raw_query.split("&") if piece)]


def canonical_query(raw_query):
    """The pieces as received, each name and value decoded once and escaped
    again (upper-case digits, every byte but the unreserved ones), sorted by
    name, then by value: a piece added, removed or changed changes the text."""
    pieces = [(uri_encode(unquote_to_bytes(name), False), uri_encode(unquote_to_bytes(value), False))
              for name, value in query_pieces(raw_query)]
    return "&".join("%s=%s" % piece for piece in sorted(pieces))


def decoded_query(raw_query):
    """The parameters the service acts on: name -> every decoded value, in
    the order received, from the same pieces the signature covers."""
    parameters = {}
    for name, value in query_pieces(raw_query):
        parameters.setdefault(percent_decoded(name), []).append(percent_decoded(value))
    return parameters


def percent_decoded(text):
    return unquote_to_bytes(text).decode("utf-8", "replace")


def canonical_headers(pairs):
    """pairs: (lower-case name, value) in signed order. Each value loses the
    spaces and tabs at its ends; each run inside it becomes one space."""
    return "".join("%s:%s\n" % (name, re.sub(r"[ \t]+", " ", value.strip(" \t"))) for name, value in pairs)


def canonical_request(method, path, query, header_pairs, signed_headers, payload_hash):
    return "\n".join([method, path, canonical_query(query), canonical_headers(header_pairs), signed_headers, payload_hash])


def string_to_sign(date, scope, canonical):
    return "\n".join([ALGORITHM, date, scope, hashlib.sha256(canonical.encode()).hexdigest()])


def chunk_string_to_sign(date, scope, previous, payload_hash):
    return "\n".join([CHUNK_ALGORITHM, date, scope, previous, EMPTY_SHA256, payload_hash])


def parse_authorization(text):
    if not text or not text.startswith(ALGORITHM + " "):
        return None
    fields = {}
    for part in text[len(ALGORITHM) + 1:].split(","):
        name, _, value = part.strip().partition("=")
        fields[name] = value
    credential = fields.get("Credential", "").split("/")
    if len(credential) != 5 or credential[4] != TERMINATOR or not fields.get("SignedHeaders") or not fields.get("Signature"):
        return None
    return {"access_key": credential[0], "date": credential[1], "region": credential[2], "service": credential[3],
            "signed_headers": fields["SignedHeaders"], "signature": fields["Signature"]}


class Rejection(Exception):
    def __init__(self, status, code, message, extra=None):
        super().__init__(message)
        self.status, self.code, self.message, self.extra = status, code, message, extra or {}


CHUNK_HEADER = re.compile(rb"([0-9a-fA-F]{1,16});chunk-signature=([0-9a-f]{64})")


class ChunkedBody:
    """The "cld-chunked" framing of a body taken apart as its bytes arrive:
    each chunk's payload is hashed and copied out once, whole (no pass over
    it in Python). The chunk signatures need the request's own signature,
    known only once the headers are checked: check() walks the chain then.
    A framing fault found on the way is kept and raised after the chunks
    before it are checked, as a reader going chunk by chunk would."""

    def __init__(self, size_hint):
        self.payload = bytearray(min(max(size_hint, 0), MAX_BODY))  # grows past the hint if it must
        self.length = 0     # payload bytes taken so far
        self.position = 0   # framed bytes taken so far
        self.chunks = []    # (size, signature sent, SHA-256 of the payload) per chunk
        self.failure = None
        self.ended = False  # the final, empty chunk came

    def feed(self, body, available, complete, taken=None):
        """Takes the whole chunks among the first `available` bytes of body;
        complete: no more bytes will come. taken: called with the payload
        of each chunk taken (a view of body)."""
        view = memoryview(body)
        while self.failure is None and not self.ended:
            position = self.position
            line_end = body.find(b"\r\n", position, min(available, position + 200))
            if line_end < 0:
                if complete or available - position >= 200:
                    self.failure = Rejection(400, "IncompleteBody", "A chunk header is incomplete.")
                return
            match = CHUNK_HEADER.fullmatch(view[position:line_end])
            if not match:
                header = bytes(view[position:line_end]).decode("ascii", "replace")
                self.failure = Rejection(400, "IncompleteBody", "A chunk header is malformed: %r." % header[:100])
                return
            size = int(match.group(1), 16)
            start, end = line_end + 2, line_end + 2 + size
            if end + 2 > available and not complete:
                return
            if end + 2 > available or view[end:end + 2] != b"\r\n":
                self.failure = Rejection(400, "IncompleteBody", "A chunk is shorter than its header says.")
                return
            chunk = view[start:end]
            self.chunks.append((size, match.group(2).decode(), hashlib.sha256(chunk).hexdigest()))
            self.payload[self.length:self.length + size] = chunk
            self.length += size
            if taken is not None:
                taken(chunk)
            self.position = end + 2
            self.ended = size == 0
        if self.ended and self.failure is None and available > self.position:
            self.failure = Rejection(400, "IncompleteBody", "Bytes follow the final chunk.")

    def check(self, date, scope, key, seed):
        """Verifies every chunk signature in the chain; (payload, chunk sizes)."""
        previous = seed
        for index, (_, signature, digest) in enumerate(self.chunks):
            expected = hmac.new(key, chunk_string_to_sign(date, scope, previous, digest).encode(), hashlib.sha256).hexdigest()
            if not hmac.compare_digest(expected, signature):
                raise Rejection(403, "SignatureDoesNotMatch", "The signature of chunk %d does not match." % index)
            previous = expected
        if self.failure is not None:
            raise self.failure
        del self.payload[self.length:]
        return self.payload, [size for size, _, _ in self.chunks]


def decode_chunked_payload(body, date, scope, key, seed, chunked=None):
    """Verifies the "cld-chunked" framing and every chunk signature in the
    chain; returns (payload, chunk sizes). chunked: the body's framing
    already taken apart as it came (BodyDigests)."""
    if chunked is None:
        chunked = ChunkedBody(len(body))
        chunked.feed(body, len(body), True)
    return chunked.check(date, scope, key, seed)


class BodyDigests:
    """The hashes of a large signed request body, worked out while it
    arrives: reading it (decryption) and hashing it overlap on their own
    threads, as hashlib lets other threads run while it hashes a large
    piece. One thread takes the body as it comes (its SHA-256, or the
    "cld-chunked" framing taken apart), the other hashes the payload with
    MD5 (the object's tag). Nothing is judged here: the request's checks use
    the results after the whole body came, in their usual order."""

    MIN_SIZE = 1 << 20  # smaller bodies are hashed after they came, on the request's thread

    def __init__(self, chunked_size_hint=None):
        self.chunked_size_hint, self.chunked, self.body = chunked_size_hint, None, None
        self.body_sha256 = hashlib.sha256() if chunked_size_hint is None else None
        self.payload_md5 = hashlib.md5()
        self.problem = None  # an unexpected error on a helper thread
        self.arrivals, self.payload_pieces = queue.SimpleQueue(), queue.SimpleQueue()
        self.threads = [threading.Thread(target=self.guarded, args=(work,), daemon=True)
                        for work in (self.take_body, self.hash_payload)]
        for thread in self.threads:
            thread.start()

    def arrived(self, body, available):
        """The first `available` bytes of body (a buffer never resized while
        this works) have come."""
        self.arrivals.put((body, available, False))

    def finish(self, body, available):
        """The whole body came: waits for the hashes."""
        self.arrivals.put((body, available, True))
        for thread in self.threads:
            thread.join()
        if self.problem is not None:
            raise self.problem

    def abandon(self):
        """The body will not come whole: the threads end without waiting for it."""
        self.arrivals.put(None)

    def payload(self):
        """The payload that payload_md5 hashed: the body's own buffer for a
        plain body, the decoded one for a chunk-signed body."""
        return self.chunked.payload if self.chunked else self.body

    def guarded(self, work):
        try:
            work()
        except Exception as problem:  # raised to the request's thread by finish()
            self.problem = problem
            self.payload_pieces.put(None)

    def take_body(self):
        if self.chunked_size_hint is not None:
            self.chunked = ChunkedBody(self.chunked_size_hint)
        done = 0
        while True:
            item = self.arrivals.get()
            if item is None:
                break
            body, available, complete = item
            if self.chunked:
                self.chunked.feed(body, available, complete, taken=self.payload_pieces.put)
            else:
                self.body = body
                with memoryview(body) as view:
                    piece = view[done:available]
                    self.body_sha256.update(piece)
                    self.payload_pieces.put(piece)
                done = available
            if complete:
                break
        self.payload_pieces.put(None)

    def hash_payload(self):
        while (piece := self.payload_pieces.get()) is not None:
            self.payload_md5.update(piece)
            piece.release()


# ---------------------------------------------------------------- the service

class State:
    def __init__(self, keys, domain):
        self.lock = threading.Lock()
        self.base_keys, self.domain = keys, domain
        self.reset()
        self.last_activity = time.monotonic()

    def reset(self):
        self.faults, self.log, self.objects, self.clock_offset = [], [], {}, 0.0
        self.credentials_expiry = None  # seconds since 1970 that issued credentials expire at; None: their lifetime
        self.object_headers = {}  # (bucket, key) -> the representation headers given at PUT
        self.keys = dict(self.base_keys)
        self.sessions = {}  # temporary access key -> {"token", "expires"}
        self.identities = identity_services.Identities()
        self.uploads = {}  # upload id -> {"bucket", "key", "parts": {number: (bytes, MD5 digest)}}
        self.slow_completions = {}  # upload id -> {"due": seconds since 1970, "bucket", "key", "document"}
        for gate in getattr(self, "gates", {}).values():
            gate.set()  # requests still held go on
        self.gates = {}  # name -> threading.Event, for the "hold" fault
        self.held = {}  # name -> how many requests have come to that gate
        self.handshakes = {"completed": 0, "failed": 0}

    def gate(self, name):
        with self.lock:
            return self.gates.setdefault(str(name), threading.Event())

    def hold(self, name):
        with self.lock:
            self.held[str(name)] = self.held.get(str(name), 0) + 1
        self.gate(name).wait(30)

    def now(self):
        return time.time() + self.clock_offset

    def take_fault(self, operation, part_number=None):
        with self.lock:
            for rule in self.faults:
                if rule.get("operation", "*") not in ("*", operation) or rule.get("count", 1) <= 0:
                    continue
                if "partNumber" in rule and str(rule["partNumber"]) != str(part_number):
                    continue
                if rule.get("skip", 0) > 0:
                    rule["skip"] -= 1
                    return None
                rule["count"] = rule.get("count", 1) - 1
                return dict(rule)
        return None


STATE = None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LocalStorage/1.0"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connection.settimeout(30)
        self.handshake_failed = False
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
            except OSError as error:
                self.handshake_failed = True
                sys.stderr.write("TLS handshake with %s:%d failed: %s\n" % (self.client_address + (error,)))
            with STATE.lock:
                STATE.handshakes["failed" if self.handshake_failed else "completed"] += 1

    def handle(self):
        if not self.handshake_failed:
            super().handle()

    date_override = None
    ignore_range = False
    slow_answer = None
    cut_after = None

    def date_time_string(self, timestamp=None):
        if self.date_override is not None:
            return self.date_override
        return formatdate(STATE.now() if timestamp is None else timestamp, usegmt=True)

    # -- transport

    def read_body(self, slow_rate=None, drop_after=None, size_hint=0, digests=None):
        """The request body as a bytearray, HTTP chunking undone, bounded by
        MAX_BODY. The bytes are read straight into one buffer: of the
        declared length, or for HTTP chunking of `size_hint` bytes first,
        doubled when the body outgrows it (each byte copied once at most).
        slow_rate: bytes per second to read at; drop_after: close the
        connection once that many bytes have arrived; digests: told of each
        piece as it comes (BodyDigests)."""
        body, received = bytearray(min(max(size_hint, 0), MAX_BODY)), 0
        step = max(1, int(slow_rate / 20)) if slow_rate else 65536 if drop_after is not None else 1 << 20

        def take(count):
            nonlocal body, received
            if received + count > len(body):
                grown = bytearray(max(received + count, min(2 * len(body), MAX_BODY)))
                grown[:received] = memoryview(body)[:received]
                body = grown
            with memoryview(body) as view:
                while count > 0:
                    piece = self.rfile.readinto(view[received:received + min(count, step)])
                    if not piece:
                        raise ConnectionError("the client closed the connection")
                    received += piece
                    count -= piece
                    if digests is not None:
                        digests.arrived(body, received)
                    if drop_after is not None and received >= drop_after:
                        raise ConnectionAbortedError("dropped on purpose")
                    if slow_rate:
                        time.sleep(piece / slow_rate)

        try:
            if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
                while True:
                    line = self.rfile.readline(MAX_HEADER_LINE)
                    if not line:
                        raise ConnectionError("the client closed the connection")
                    if not line.endswith(b"\n"):
                        raise Rejection(400, "IncompleteBody", "A transfer chunk header is malformed.")
                    try:
                        size = int(line.split(b";")[0].strip(), 16)
                    except ValueError:
                        raise Rejection(400, "IncompleteBody", "A transfer chunk size is not hexadecimal.", {"close": True})
                    if size == 0:
                        while self.rfile.readline(MAX_HEADER_LINE) not in (b"\r\n", b"\n", b""):
                            pass
                        break
                    if size < 0 or received + size > MAX_BODY:
                        raise Rejection(400, "EntityTooLarge", "The body is larger than this service accepts.", {"close": True})
                    take(size)
                    if self.rfile.readline(MAX_HEADER_LINE) not in (b"\r\n", b"\n"):
                        raise Rejection(400, "IncompleteBody", "A transfer chunk is not closed.")
            else:
                try:
                    length = int(self.headers.get("Content-Length", "0") or 0)
                except ValueError:
                    raise Rejection(400, "InvalidArgument", "Content-Length is not a number.", {"close": True})
                if length < 0 or length > MAX_BODY:
                    raise Rejection(400, "EntityTooLarge", "The body is larger than this service accepts.", {"close": True})
                take(length)
        except BaseException:
            if digests is not None:
                digests.abandon()
            raise
        if digests is not None:
            digests.finish(body, received)
        del body[received:]
        return body

    def send(self, status, body=b"", content_type="application/xml", headers=None):
        if self.replacement is not None and self.entry is not None:
            self.entry["answer"] = "replaced"
            status, headers = int(self.replacement.get("status", 200)), None
            body = self.replacement.get("body", "").encode()
            content_type = self.replacement.get("contentType", "application/xml")
        if self.lose_answer and self.entry is not None:
            self.entry["answer"] = "lost"
            self.commit_entry()
            self.close_connection = True
            return
        self.commit_entry()
        self.send_response(status)
        self.send_header("x-cld-request-id", uuid.uuid4().hex[:16].upper())
        if body or status not in (204, 304):
            self.send_header("Content-Type", content_type)
        # A HEAD answer (a scripted one too) may announce the length of a body it does not send.
        if "Content-Length" not in (headers or {}) or self.command != "HEAD":
            self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            if name == "Content-Length" and self.command != "HEAD":
                continue
            self.send_header(name, value)
        self.end_headers()
        if self.cut_after is not None:
            self.wfile.write(body[:self.cut_after])
            self.wfile.flush()
            self.close_connection = True
            return
        if body and self.command != "HEAD":
            step = max(1, int(self.slow_answer / 20)) if self.slow_answer else len(body)
            for start in range(0, len(body), step):
                self.wfile.write(body[start:start + step])
                if self.slow_answer:
                    self.wfile.flush()
                    time.sleep(step / self.slow_answer)

    def send_error_document(self, status, code, message, extra=None):
        fields = "".join("<%s>%s</%s>" % (name, xml_escape(value), name) for name, value in (extra or {}).items() if name != "close")
        document = ('<?xml version="1.0" encoding="UTF-8"?><Error><Code>%s</Code><Message>%s</Message>%s<RequestId>%s</RequestId></Error>'
                    % (code, xml_escape(message), fields, uuid.uuid4().hex[:16].upper())).encode()
        if extra and extra.get("close"):
            self.close_connection = True
        self.send(status, document)

    # -- dispatch

    def do_GET(self): self.dispatch()
    def do_PUT(self): self.dispatch()
    def do_POST(self): self.dispatch()
    def do_DELETE(self): self.dispatch()
    def do_HEAD(self): self.dispatch()
    def do_PATCH(self): self.dispatch()

    def dispatch(self):
        STATE.last_activity = time.monotonic()
        self.date_override, self.ignore_range, self.slow_answer, self.cut_after = None, False, None, None
        self.lose_answer, self.digests, self.other_uploads, self.page_cap = False, None, [], None
        self.rewind = None
        self.replacement = None
        raw_path, _, raw_query = self.path.partition("?")
        if raw_path.startswith("/__admin/"):
            self.entry = None
            return self.admin(raw_path[len("/__admin/"):])
        entry = {"method": self.command, "path": raw_path, "query": raw_query, "host": self.headers.get("Host", ""),
                 "time": time.time()}
        if self.headers.get(MARKER_HEADER) is not None:
            entry["marker"] = self.headers.get(MARKER_HEADER)
        with STATE.lock:
            # The log of the request's arrival: a request cut off before a
            # reset, whose entry comes after it, is not put in the next log.
            self.entry_log = STATE.log
        self.entry, self.entry_logged = entry, False
        label = self.headers.get("Host", "").split(":")[0].lower()
        label = label[:-len(STATE.domain) - 1] if label.endswith("." + STATE.domain) else label
        if label == "sts" or label.startswith("sts.") or label.startswith("persona-identity."):
            try:
                identity_services.serve(self, STATE, "sts" if label.startswith("sts") else "persona-identity", raw_path, raw_query,
                                        entry, Rejection, xml_escape)
            except (ConnectionError, OSError) as problem:
                entry["status"], entry["error"] = 0, "connection: %s" % problem
                self.close_connection = True
            finally:
                self.commit_entry()
            return
        try:
            self.serve(raw_path, raw_query, entry)
        except Rejection as rejection:
            entry.setdefault("status", rejection.status)
            entry.setdefault("error", rejection.code)
            try:
                self.send_error_document(rejection.status, rejection.code, rejection.message, rejection.extra)
            except OSError:
                self.close_connection = True
        except (ConnectionError, OSError) as problem:
            entry["status"] = 0
            entry["error"] = "connection: %s" % problem
            self.close_connection = True
        finally:
            self.commit_entry()

    def commit_entry(self):
        """Puts the request's entry in the log, before its answer goes out: a
        client that reads the log after the answer finds it there."""
        entry = getattr(self, "entry", None)
        if entry is not None and not self.entry_logged:
            self.entry_logged = True
            with STATE.lock:
                self.entry_log.append(entry)

    def route(self, raw_path):
        """(bucket, key) from the host and the path."""
        host = self.headers.get("Host", "").split(":")[0].lower()
        suffix = "." + STATE.domain
        label = host[:-len(suffix)] if host.endswith(suffix) else host
        path = raw_path[1:]
        if re.fullmatch(r"storage([.-][a-z0-9-]+)?", label):
            bucket, _, key = path.partition("/")
        elif ".storage" in label:
            bucket, key = label.split(".storage")[0], path
        else:
            bucket, key = "", path
        return unquote_to_bytes(bucket).decode("utf-8", "replace"), unquote_to_bytes(key).decode("utf-8", "replace")

    def serve(self, raw_path, raw_query, entry):
        bucket, key = self.route(raw_path)
        received = decoded_query(raw_query)
        operation = self.operation(bucket, key, received)
        entry["operation"], entry["bucket"], entry["key"] = operation, bucket, key
        if "partNumber" in received:
            number = received["partNumber"][0]
            entry["partNumber"] = int(number) if number.isdigit() else number
        if self.headers.get("Range") is not None:
            entry["range"] = self.headers.get("Range")
        self.finish_slow_completions()
        fault = STATE.take_fault(operation, received.get("partNumber", [None])[0])
        action = fault.get("action") if fault else None
        if fault:
            entry["fault"] = action
        if action == "slow-complete" and self.begin_slow_completion(bucket, key, received, fault, entry):
            return
        if action == "delay":
            time.sleep(min(float(fault.get("seconds", 0.5)), 30))
        self.digests = self.body_digests()
        body = self.read_body(slow_rate=float(fault.get("rate", 65536)) if action == "slow-body" else None,
                              drop_after=int(fault.get("after", 1)) if action == "drop" else None,
                              size_hint=self.chunk_signed_size_hint(), digests=self.digests)
        if action == "hold":
            STATE.hold(fault.get("gate", ""))  # the whole request has come: only its answer waits
        if action == "drop" and not body:
            raise ConnectionAbortedError("dropped on purpose")
        if action and self.answer_fault(fault):
            entry["status"] = fault.get("status", 200)
            return
        payload = self.verify(raw_path, raw_query, body, entry)
        query = self.single_values(received)
        if action == "respond":
            # A scripted answer to a request that passed every check.
            entry["status"] = int(fault.get("status", 200))
            return self.send(entry["status"], fault.get("body", "").encode(), fault.get("contentType", "application/xml"),
                             fault.get("headers"))
        self.ignore_range = action == "ignore-range"
        self.slow_answer = float(fault.get("rate", 65536)) if action == "slow-body" else None
        self.cut_after = int(fault.get("after", 0)) if action == "cut-body" else None
        self.lose_answer = action == "lose-answer" or (action == "hold" and bool(fault.get("lose")))
        self.other_uploads = fault.get("others", []) if fault else []
        self.page_cap = int(fault.get("size", 1)) if action == "short-pages" else None
        self.rewind = (fault.get("keyMarker", ""), fault.get("uploadIdMarker", "")) if action == "rewind" else None
        self.replacement = fault if action == "replace-answer" else None
        if operation in OBJECT_OPERATIONS and (not bucket or not key):
            raise Rejection(400, "InvalidRequest", "Object requests name a bucket and a key.")
        if operation not in OBJECT_OPERATIONS and operation != "ListBuckets" and not bucket:
            raise Rejection(400, "InvalidRequest", "Bucket requests name a bucket.")
        if operation == "Unsupported":
            raise Rejection(501, "NotImplemented", "This service does not offer %s here." % self.command)
        handler = HANDLERS.get(operation)
        if handler:
            getattr(self, handler)(bucket, key, query, payload, entry)
        else:
            # Bucket settings and the other operations: checked, logged and
            # acknowledged without a body; tests script richer answers as faults.
            entry["status"] = 204 if self.command == "DELETE" else 200
            self.send(entry["status"])

    def body_digests(self):
        """Hashing that overlaps the arrival of a large body signed with its
        hash or chunk by chunk; None for other bodies."""
        declared = self.headers.get("x-cld-content-sha256")
        if declared == STREAMING:
            hint = self.chunk_signed_size_hint()
            return BodyDigests(hint) if hint >= BodyDigests.MIN_SIZE else None
        length = self.headers.get("Content-Length", "")
        large = length.isdigit() and BodyDigests.MIN_SIZE <= int(length) <= MAX_BODY
        return BodyDigests() if declared and large else None

    def payload_md5(self, payload):
        """The MD5 digest of a request's payload: worked out as it came when it was large."""
        if self.digests is not None and self.digests.payload() is payload:
            return self.digests.payload_md5.digest()
        return hashlib.md5(payload).digest()

    def chunk_signed_size_hint(self):
        """The likely framed size of a chunk-signed body, whose length HTTP
        chunking does not tell: its decoded length and the framing of chunks
        of 12 KiB or more (a body framed more finely grows its buffer)."""
        declared = self.headers.get("x-cld-decoded-content-length", "")
        if self.headers.get("x-cld-content-sha256") != STREAMING or not declared.isdigit() or int(declared) > MAX_BODY:
            return 0
        return int(declared) + int(declared) // 128 + 4096

    @staticmethod
    def single_values(received):
        """name -> value of a signed query. A parameter given twice is refused:
        the service acts on exactly one value of each, and which one would
        otherwise be a guess a forger could steer."""
        for name, values in received.items():
            if len(values) > 1:
                raise Rejection(400, "InvalidArgument", "The query parameter %s is given more than once." % name,
                                {"ArgumentName": name})
        return {name: values[0] for name, values in received.items()}

    def operation(self, bucket, key, query):
        """The operation a request names, from its method, its address, its
        sub-resource and the copy-source header."""
        method = self.command
        copying = self.headers.get("x-cld-copy-source") is not None
        if not bucket:
            return "ListBuckets" if method == "GET" else "Unsupported"
        if key:
            if "uploadId" in query:
                if method == "PUT" and "partNumber" in query:
                    return "UploadPartCopy" if copying else "UploadPart"
                return {"GET": "ListParts", "POST": "CompleteMultipartUpload", "DELETE": "AbortMultipartUpload"}.get(method, "Unsupported")
            for name, operations in OBJECT_SUBRESOURCES.items():
                if name in query:
                    return operations.get(method, "Unsupported")
            if method == "PUT":
                return "CopyObject" if copying else "PutObject"
            return {"GET": "GetObject", "HEAD": "HeadObject", "DELETE": "DeleteObject"}.get(method, "Unsupported")
        for name, operations in BUCKET_SUBRESOURCES.items():
            if name in query:
                return operations.get(method, "Unsupported")
        return {"GET": "ListObjects", "PUT": "CreateBucket", "DELETE": "DeleteBucket", "HEAD": "HeadBucket"}.get(method, "Unsupported")

    # -- objects

    def stored_object(self, bucket, key):
        with STATE.lock:
            stored = STATE.objects.get((bucket, key))
        if stored is None:
            raise Rejection(404, "NoSuchKey", "The specified key does not exist.", {"Key": key})
        return stored

    def representation(self):
        """The representation headers of a PUT or a new multipart upload. The
        signed chunk framing is how the body travelled, not how it is
        stored: its "cld-chunked" coding is left out of Content-Encoding."""
        headers = {name: self.headers[name] for name in REPRESENTATION_HEADERS if self.headers.get(name) is not None}
        # User metadata travels as x-cld-meta-* fields and comes back the same way.
        headers.update({name.lower(): value for name, value in self.headers.items() if name.lower().startswith("x-cld-meta-")})
        if "Content-Encoding" in headers:
            codings = [coding.strip() for coding in headers["Content-Encoding"].split(",")]
            kept = [coding for coding in codings if coding and coding.lower() != "cld-chunked"]
            if kept:
                headers["Content-Encoding"] = ", ".join(kept)
            else:
                del headers["Content-Encoding"]
        return headers

    def put_object(self, bucket, key, query, payload, entry):
        representation = self.representation()
        with STATE.lock:
            STATE.objects[(bucket, key)] = payload
            STATE.object_headers[(bucket, key)] = dict(representation, **{"Last-Modified": self.stored_at()})
        entry["status"] = 200
        self.send(200, headers={"ETag": '"%s"' % self.payload_md5(payload).hex()})

    def get_object(self, bucket, key, query, payload, entry):
        """The whole object (200), or one range "bytes=a-b", "bytes=a-" or
        "bytes=-n" of it (206 with Content-Range); a range that starts past
        the end is 416. An "If-Match" naming none of the object's tag (nor
        "*") is 412, whatever the range. HEAD answers the same headers
        without the body."""
        stored = self.stored_object(bucket, key)
        tag = '"%s"' % hashlib.md5(stored).hexdigest()
        headers = {"ETag": tag, "Accept-Ranges": "bytes",
                   "Last-Modified": formatdate(STATE.now(), usegmt=True)}
        wanted = self.headers.get("If-Match")
        if wanted is not None:
            entry["ifMatch"] = wanted
            if "*" not in [t.strip() for t in wanted.split(",")] and tag not in [t.strip() for t in wanted.split(",")]:
                raise Rejection(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold.",
                                {"Condition": "If-Match"})
        with STATE.lock:
            headers.update(STATE.object_headers.get((bucket, key), {}))
        content_type = headers.pop("Content-Type", "binary/octet-stream")
        requested = None if self.ignore_range else self.headers.get("Range")
        if requested is None or self.command == "HEAD":
            entry["status"] = 200
            return self.send(200, stored, content_type, headers)
        match = re.fullmatch(r"bytes=(\d*)-(\d*)", requested.strip())
        if not match or match.group(1) == match.group(2) == "":
            raise Rejection(400, "InvalidArgument", "The Range header is malformed.")
        size = len(stored)
        if match.group(1) == "":
            first, last = max(0, size - int(match.group(2))), size - 1
        else:
            first = int(match.group(1))
            last = min(size - 1, int(match.group(2))) if match.group(2) else size - 1
        if first >= size or last < first:
            raise Rejection(416, "InvalidRange", "The requested range is not satisfiable.", {"RangeRequested": requested})
        headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, size)
        entry["status"] = 206
        self.send(206, stored[first:last + 1], content_type, headers)

    def delete_object(self, bucket, key, query, payload, entry):
        with STATE.lock:
            STATE.objects.pop((bucket, key), None)
            STATE.object_headers.pop((bucket, key), None)
        entry["status"] = 204
        self.send(204)

    def list_objects(self, bucket, key, query, payload, entry):
        """A minimal ListBucketResult: the keys under "prefix", at most
        "max-keys" (1000) of them, in key order."""
        prefix = query.get("prefix", "")
        try:
            limit = max(0, min(1000, int(query.get("max-keys", "1000"))))
        except ValueError:
            raise Rejection(400, "InvalidArgument", "max-keys is not a number.")
        with STATE.lock:
            keys = sorted((k, v) for (b, k), v in STATE.objects.items() if b == bucket and k.startswith(prefix))
        contents = "".join("<Contents><Key>%s</Key><Size>%d</Size><ETag>&quot;%s&quot;</ETag><StorageClass>STANDARD</StorageClass></Contents>"
                           % (xml_escape(k), len(v), hashlib.md5(v).hexdigest()) for k, v in keys[:limit])
        document = ('<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult xmlns="%s"><Name>%s</Name><Prefix>%s</Prefix>'
                    "<MaxKeys>%d</MaxKeys><IsTruncated>%s</IsTruncated>%s</ListBucketResult>"
                    % (xml_escape(NAMESPACE), xml_escape(bucket), xml_escape(prefix), limit,
                       "true" if len(keys) > limit else "false", contents))
        entry["status"] = 200
        self.send(200, document.encode())

    def list_parts(self, bucket, key, query, payload, entry):
        """The parts of an open multipart upload, by part number."""
        upload_id, upload = self.open_upload(query, bucket, key)
        with STATE.lock:
            parts = sorted(upload["parts"].items())
        listed = "".join("<Part><PartNumber>%d</PartNumber><ETag>&quot;%s&quot;</ETag><Size>%d</Size></Part>"
                         % (number, digest.hex(), len(data)) for number, (data, digest) in parts)
        document = ('<?xml version="1.0" encoding="UTF-8"?>\n<ListPartsResult xmlns="%s"><Bucket>%s</Bucket><Key>%s</Key>'
                    "<UploadId>%s</UploadId><IsTruncated>false</IsTruncated>%s</ListPartsResult>"
                    % (xml_escape(NAMESPACE), xml_escape(bucket), xml_escape(key), upload_id, listed))
        entry["status"] = 200
        self.send(200, document.encode())

    # -- multipart uploads

    def open_upload(self, query, bucket, key):
        upload_id = query["uploadId"]
        with STATE.lock:
            upload = STATE.uploads.get(upload_id)
        if upload is None or (upload["bucket"], upload["key"]) != (bucket, key):
            raise Rejection(404, "NoSuchUpload", "The specified upload does not exist.", {"UploadId": upload_id})
        return upload_id, upload

    def create_upload(self, bucket, key, query, payload, entry):
        upload_id = uuid.uuid4().hex
        initiated = self.client_time()
        with STATE.lock:
            STATE.uploads[upload_id] = {"bucket": bucket, "key": key, "parts": {}, "headers": self.representation(),
                                        "initiated": initiated}
            for before in self.other_uploads:
                STATE.uploads[uuid.uuid4().hex] = {"bucket": bucket, "key": key, "parts": {}, "headers": {},
                                                   "initiated": initiated - float(before)}
        entry["status"], entry["uploadId"] = 200, upload_id
        document = ('<?xml version="1.0" encoding="UTF-8"?>\n<InitiateMultipartUploadResult xmlns="%s">'
                    "<Bucket>%s</Bucket><Key>%s</Key><UploadId>%s</UploadId></InitiateMultipartUploadResult>"
                    % (xml_escape(NAMESPACE), xml_escape(bucket), xml_escape(key), upload_id))
        self.send(200, document.encode())

    def list_uploads(self, bucket, key, query, payload, entry):
        """One page of the open uploads of a bucket whose key starts with
        "prefix", by key, then time, then identifier."""
        prefix = query.get("prefix", "")
        key_marker, id_marker = query.get("key-marker", ""), query.get("upload-id-marker", "")
        try:
            limit = max(0, min(1000, int(query.get("max-uploads", "1000"))))
        except ValueError:
            raise Rejection(400, "InvalidArgument", "max-uploads is not a number.")
        page_size = limit if self.page_cap is None else min(limit, max(0, self.page_cap))
        with STATE.lock:
            found = sorted((upload["key"], upload["initiated"], upload_id) for upload_id, upload in STATE.uploads.items()
                           if upload["bucket"] == bucket and upload["key"].startswith(prefix))
            marked = STATE.uploads.get(id_marker) if id_marker else None
        if key_marker and id_marker and marked is not None and marked["key"] == key_marker:
            position = (key_marker, marked["initiated"], id_marker)
            found = [row for row in found if row > position]
        elif key_marker and id_marker:
            found = [row for row in found if row[0] > key_marker or (row[0] == key_marker and row[2] > id_marker)]
        elif key_marker:
            found = [row for row in found if row[0] > key_marker]
        page = found[:page_size]
        truncated = len(found) > len(page) or self.rewind is not None
        listed = "".join("<Upload><Key>%s</Key><UploadId>%s</UploadId><Initiated>%s</Initiated>"
                         "<StorageClass>STANDARD</StorageClass></Upload>"
                         % (xml_escape(upload_key), upload_id,
                            time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(initiated)))
                         for upload_key, initiated, upload_id in page)
        next_markers = ("<NextKeyMarker>%s</NextKeyMarker><NextUploadIdMarker>%s</NextUploadIdMarker>"
                        % (xml_escape(page[-1][0]), page[-1][2])) if truncated and page else ""
        if self.rewind is not None:
            next_markers = ("<NextKeyMarker>%s</NextKeyMarker><NextUploadIdMarker>%s</NextUploadIdMarker>"
                            % (xml_escape(self.rewind[0]), xml_escape(self.rewind[1])))
        document = ('<?xml version="1.0" encoding="UTF-8"?>\n<ListMultipartUploadsResult xmlns="%s"><Bucket>%s</Bucket>'
                    "<KeyMarker>%s</KeyMarker><UploadIdMarker>%s</UploadIdMarker>%s"
                    "<Prefix>%s</Prefix><MaxUploads>%d</MaxUploads><IsTruncated>%s</IsTruncated>%s</ListMultipartUploadsResult>"
                    % (xml_escape(NAMESPACE), xml_escape(bucket), xml_escape(key_marker), xml_escape(id_marker),
                       next_markers, xml_escape(prefix), limit, "true" if truncated else "false", listed))
        entry["status"] = 200
        self.send(200, document.encode())

    def upload_part(self, bucket, key, query, payload, entry):
        upload_id, upload = self.open_upload(query, bucket, key)
        number = query["partNumber"]
        if not number.isdigit() or not 1 <= int(number) <= MAX_PART_NUMBER:
            raise Rejection(400, "InvalidArgument", "Part number must be an integer between 1 and 10000.")
        digest = self.payload_md5(payload)
        with STATE.lock:
            upload["parts"][int(number)] = (payload, digest)
        entry["status"], entry["partNumber"] = 200, int(number)
        self.send(200, headers={"ETag": '"%s"' % digest.hex()})

    def client_time(self):
        """When the client says it sent the request (its signed X-Cld-Date),
        else the service's own time."""
        try:
            return calendar.timegm(time.strptime(self.headers.get("X-Cld-Date", ""), "%Y%m%dT%H%M%SZ"))
        except ValueError:
            return STATE.now()

    def stored_at(self):
        """The Last-Modified of an object stored by this request: its time, in
        the client's seconds (see client_time)."""
        return formatdate(self.client_time(), usegmt=True)

    def begin_slow_completion(self, bucket, key, received, fault, entry):
        """The "slow-complete" fault: True when the request was taken and its
        answer lost; False for a completion of an upload that is not open,
        which is answered as usual."""
        upload_id = received.get("uploadId", [""])[0]
        with STATE.lock:
            upload = STATE.uploads.get(upload_id)
        if upload is None or (upload["bucket"], upload["key"]) != (bucket, key):
            return False
        document = self.read_body()
        with STATE.lock:
            STATE.slow_completions.setdefault(upload_id, {"due": self.client_time() + float(fault.get("seconds", 2)),
                                                          "bucket": bucket, "key": key, "document": document})
        entry["status"], entry["answer"] = 0, "lost"
        self.commit_entry()
        self.close_connection = True
        return True

    def finish_slow_completions(self):
        """Carries out the slow completions that are due by this request's time."""
        now = self.client_time()
        with STATE.lock:
            due = [(upload_id, work) for upload_id, work in STATE.slow_completions.items() if work["due"] <= now]
            for upload_id, _ in due:
                del STATE.slow_completions[upload_id]
        for upload_id, work in due:
            try:
                self.carry_out_completion(work["bucket"], work["key"], {"uploadId": upload_id}, work["document"], {})
            except Rejection:
                pass  # aborted meanwhile, or a list of parts the service refuses: nothing is stored

    def complete_upload(self, bucket, key, query, payload, entry):
        etag = self.carry_out_completion(bucket, key, query, payload, entry)
        document = ('<?xml version="1.0" encoding="UTF-8"?>\n<CompleteMultipartUploadResult xmlns="%s">'
                    "<Location>https://%s/%s/%s</Location><Bucket>%s</Bucket><Key>%s</Key><ETag>%s</ETag>"
                    "</CompleteMultipartUploadResult>"
                    % (xml_escape(NAMESPACE), xml_escape(self.headers.get("Host", "")), xml_escape(bucket), xml_escape(key),
                       xml_escape(bucket), xml_escape(key), xml_escape(etag)))
        self.send(200, document.encode())

    def carry_out_completion(self, bucket, key, query, payload, entry):
        """Makes the object of an upload's parts; its tag."""
        upload_id, upload = self.open_upload(query, bucket, key)
        try:
            root = ElementTree.fromstring(payload)
        except ElementTree.ParseError:
            raise Rejection(400, "MalformedXML", "The XML you provided was not well-formed.")
        namespace, _, name = root.tag[1:].partition("}") if root.tag.startswith("{") else ("", "", root.tag)
        entry["namespace"] = namespace
        if name != "CompleteMultipartUpload":
            raise Rejection(400, "MalformedXML", "The document element is not CompleteMultipartUpload.")
        listed = []
        for part in root:
            if part.tag.rpartition("}")[2] != "Part":
                raise Rejection(400, "MalformedXML", "Only Part elements may be listed.")
            fields = {child.tag.rpartition("}")[2]: (child.text or "") for child in part}
            if not fields.get("PartNumber", "").isdigit() or "ETag" not in fields:
                raise Rejection(400, "MalformedXML", "Each Part names its PartNumber and ETag.")
            listed.append((int(fields["PartNumber"]), fields["ETag"]))
        if not listed:
            raise Rejection(400, "MalformedXML", "The upload lists no parts.")
        if [number for number, _ in listed] != sorted({number for number, _ in listed}):
            raise Rejection(400, "InvalidPartOrder", "The list of parts was not in ascending order.")
        with STATE.lock:
            parts = dict(upload["parts"])
        for index, (number, etag) in enumerate(listed):
            stored, digest = parts.get(number, (None, None))
            if stored is None or etag.strip('"') != digest.hex():
                raise Rejection(400, "InvalidPart", "One or more of the specified parts could not be found.",
                                {"PartNumber": number})
            if index < len(listed) - 1 and len(stored) < MIN_PART_SIZE:
                raise Rejection(400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed size.",
                                {"PartNumber": number})
        data = b"".join(parts[number][0] for number, _ in listed)
        etag = '"%s-%d"' % (hashlib.md5(b"".join(parts[n][1] for n, _ in listed)).hexdigest(), len(listed))
        with STATE.lock:
            STATE.objects[(bucket, key)] = data
            # The object's tag is the upload's from now on, as GET and HEAD tell.
            STATE.object_headers[(bucket, key)] = dict(upload.get("headers", {}), ETag=etag,
                                                       **{"Last-Modified": self.stored_at()})
            STATE.uploads.pop(upload_id, None)
        entry["status"], entry["parts"] = 200, [number for number, _ in listed]
        return etag

    def abort_upload(self, bucket, key, query, payload, entry):
        upload_id, _ = self.open_upload(query, bucket, key)
        with STATE.lock:
            STATE.uploads.pop(upload_id, None)
        entry["status"] = 204
        self.send(204)

    def answer_fault(self, fault):
        action = fault["action"]
        self.date_override = fault.get("date")
        if action == "status":
            if fault.get("body", True):
                self.send_error_document(int(fault.get("status", 500)), fault.get("code", "InternalError"), "Injected failure.")
            else:
                self.send(int(fault.get("status", 500)))
            return True
        if action == "error-200":
            self.send_error_document(200, fault.get("code", "InternalError"), "Injected failure inside a success.")
            return True
        if action == "html":
            page = b"<html><body><h1>502 Bad Gateway</h1></body></html>"
            self.send(int(fault.get("status", 502)), page, "text/html; charset=utf-8")
            return True
        if action == "stall-body":
            self.stall(int(fault.get("status", 500)), int(fault.get("size", 1 << 30)), int(fault.get("after", 2 << 20)))
            return True
        return False

    def stall(self, status, size, after):
        """Announces a body of `size` bytes, sends `after` of them, then waits
        for the client to close the connection."""
        self.commit_entry()
        self.send_response(status)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        sent, filler = 0, b"<!-- filler -->" * 4096
        self.entry["sent"] = 0
        while sent < min(after, size):
            piece = filler[:min(len(filler), after - sent, size - sent)]
            # Counted before the bytes leave: a client that has read them and
            # then reads the log finds them there. A write that fails leaves
            # the count at what was handed over before it.
            self.entry["sent"] = sent + len(piece)
            try:
                self.wfile.write(piece)
            except OSError:
                self.entry["sent"] = sent
                raise
            sent += len(piece)
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.settimeout(30)
            while self.connection.recv(65536):
                pass
        except OSError:
            pass

    # -- signature checks

    def verify(self, raw_path, raw_query, body, entry):
        if self.headers.get("Authorization") is None and "X-Cld-Signature=" in raw_query:
            return self.check_content_md5(self.verify_presigned(raw_path, raw_query, body, entry))
        authorization = parse_authorization(self.headers.get("Authorization"))
        if authorization is None:
            entry["signature"] = "missing"
            raise Rejection(403, "AccessDenied", "The request is not signed.")
        secret = STATE.keys.get(authorization["access_key"])
        if secret is None:
            entry["signature"] = "unknown-key"
            raise Rejection(403, "InvalidAccessKeyId", "The access key id does not exist.")
        self.check_session(authorization["access_key"], self.headers.get("X-Cld-Security-Token", ""), entry)
        date = self.headers.get("X-Cld-Date", "")
        try:
            signed_at = calendar.timegm(time.strptime(date, "%Y%m%dT%H%M%SZ"))
        except ValueError:
            entry["signature"] = "bad-date"
            raise Rejection(403, "AccessDenied", "X-Cld-Date is missing or malformed.")
        if authorization["date"] != date[:8]:
            entry["signature"] = "scope-date"
            raise Rejection(403, "SignatureDoesNotMatch", "The credential scope's day is not the day of X-Cld-Date.")
        if abs(signed_at - STATE.now()) > MAX_SKEW:
            entry["signature"] = "skewed"
            raise Rejection(403, "RequestTimeTooSkewed", "The difference between the request time and the current time is too large.")
        signed = authorization["signed_headers"].split(";")
        if "host" not in signed or "x-cld-date" not in signed:
            entry["signature"] = "unsigned-headers"
            raise Rejection(403, "AccessDenied", "Host and X-Cld-Date must be signed.")
        self.check_service_headers_signed(signed, entry)
        pairs = []
        for name in signed:
            values = self.headers.get_all(name)
            if values is None:
                entry["signature"] = "missing-header"
                raise Rejection(403, "SignatureDoesNotMatch", "The signed header %s is missing." % name)
            pairs.append((name, ",".join(values)))
        declared = self.headers.get("x-cld-content-sha256")
        payload_hash = declared if declared else hashlib.sha256(body).hexdigest()
        scope = "/".join([authorization["date"], authorization["region"], authorization["service"], TERMINATOR])
        canonical = canonical_request(self.command, canonical_path(raw_path, authorization["service"]), raw_query, pairs,
                                      authorization["signed_headers"], payload_hash)
        to_sign = string_to_sign(date, scope, canonical)
        key = derive_key(secret, authorization["date"], authorization["region"], authorization["service"])
        expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(expected, authorization["signature"]):
            entry["signature"] = "mismatch"
            raise Rejection(403, "SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided.",
                            {"CanonicalRequest": canonical, "StringToSign": to_sign})
        entry["signature"] = "ok"
        if declared == STREAMING:
            payload, sizes = decode_chunked_payload(body, date, scope, key, expected, self.digests and self.digests.chunked)
            entry["chunks"] = sizes
            entry["decodedLength"] = len(payload)
            if str(len(payload)) != self.headers.get("x-cld-decoded-content-length", ""):
                raise Rejection(400, "IncompleteBody", "The decoded length differs from x-cld-decoded-content-length.")
        else:
            payload = body
            actual = self.digests.body_sha256.hexdigest() if self.digests else hashlib.sha256(body).hexdigest()
            if declared and not hmac.compare_digest(actual, declared):
                raise Rejection(400, "XCldContentSHA256Mismatch", "The body does not hash to x-cld-content-sha256.")
        entry["decodedLength"] = len(payload)
        return self.check_content_md5(payload)

    def check_service_headers_signed(self, signed, entry):
        """Every "x-cld-" header changes what the service does (metadata, the
        copy source, the payload hash, the token): one the signature does not
        cover could have been added on the way, so the request is refused."""
        for name in self.headers.keys():
            if name.lower().startswith("x-cld-") and name.lower() not in signed:
                entry["signature"] = "unsigned-service-header"
                raise Rejection(403, "AccessDenied", "The header %s is not signed." % name.lower(), {"HeaderName": name.lower()})

    def check_session(self, access_key, token, entry):
        """Temporary credentials come with their session token, until they expire."""
        session = STATE.sessions.get(access_key)
        if session is not None:
            if not hmac.compare_digest(token, session["token"]):
                entry["signature"] = "bad-token"
                raise Rejection(403, "InvalidToken", "The provided token is malformed or otherwise invalid.")
            if STATE.now() >= session["expires"]:
                entry["signature"] = "expired-token"
                raise Rejection(400, "ExpiredToken", "The provided token has expired.")

    def check_content_md5(self, payload):
        content_md5 = self.headers.get("Content-MD5")
        if content_md5 is not None:
            if base64.b64encode(self.payload_md5(payload)).decode() != content_md5.strip():
                raise Rejection(400, "BadDigest", "The Content-MD5 you specified did not match what we received.")
        return payload

    def verify_presigned(self, raw_path, raw_query, body, entry):
        """Query-string authentication (a pre-signed URL). The signature covers
        the query without X-Cld-Signature, the signed headers as received and
        the payload marker "UNSIGNED-PAYLOAD"; the URL works from X-Cld-Date
        for X-Cld-Expires seconds (at most a week) of the service's clock."""
        fields, signed_query, token = {}, [], ""
        for piece in raw_query.split("&"):
            name, _, value = piece.partition("=")
            if name != "X-Cld-Signature":
                signed_query.append(piece)
            if name == "x-cld-security-token":
                token = unquote_to_bytes(value).decode("utf-8", "replace")
            if name.startswith("X-Cld-"):
                if name in fields:
                    raise Rejection(400, "AuthorizationQueryParametersError", "%s is given twice." % name)
                fields[name] = unquote_to_bytes(value).decode("utf-8", "replace")

        def malformed(message):
            entry["signature"] = "presigned-malformed"
            return Rejection(400, "AuthorizationQueryParametersError", message)

        for name in PRESIGNED_FIELDS:
            if not fields.get(name):
                raise malformed("Query-string authentication requires %s." % name)
        if fields["X-Cld-Algorithm"] != ALGORITHM:
            raise malformed("X-Cld-Algorithm only supports %s." % ALGORITHM)
        credential = fields["X-Cld-Credential"].split("/")
        if len(credential) != 5 or credential[4] != TERMINATOR:
            raise malformed("X-Cld-Credential is malformed.")
        access_key, day, region, service, _ = credential
        date = fields["X-Cld-Date"]
        try:
            signed_at = calendar.timegm(time.strptime(date, "%Y%m%dT%H%M%SZ"))
        except ValueError:
            raise malformed("X-Cld-Date is malformed.")
        expires = fields["X-Cld-Expires"]
        if not expires.isdigit() or int(expires) > MAX_PRESIGNED_EXPIRES:
            raise malformed("X-Cld-Expires must be a number of seconds of at most %d." % MAX_PRESIGNED_EXPIRES)
        secret = STATE.keys.get(access_key)
        if secret is None:
            entry["signature"] = "unknown-key"
            raise Rejection(403, "InvalidAccessKeyId", "The access key id does not exist.")
        self.check_session(access_key, token, entry)
        if day != date[:8]:
            entry["signature"] = "scope-date"
            raise Rejection(403, "SignatureDoesNotMatch", "The credential scope's day is not the day of X-Cld-Date.")
        signed_headers = fields["X-Cld-SignedHeaders"]
        signed = signed_headers.split(";")
        if "host" not in signed:
            raise malformed("Host must be signed.")
        self.check_service_headers_signed(signed, entry)
        pairs = []
        for name in signed:
            values = self.headers.get_all(name)
            if values is None:
                entry["signature"] = "missing-header"
                raise Rejection(403, "SignatureDoesNotMatch", "The signed header %s is missing." % name)
            pairs.append((name, ",".join(values)))
        scope = "/".join([day, region, service, TERMINATOR])
        canonical = canonical_request(self.command, canonical_path(raw_path, service), "&".join(signed_query), pairs,
                                      signed_headers, UNSIGNED_PAYLOAD)
        to_sign = string_to_sign(date, scope, canonical)
        key = derive_key(secret, day, region, service)
        expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(expected, fields["X-Cld-Signature"]):
            entry["signature"] = "mismatch"
            raise Rejection(403, "SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided.",
                            {"CanonicalRequest": canonical, "StringToSign": to_sign})
        now = STATE.now()
        if signed_at - now > MAX_SKEW:
            entry["signature"] = "not-yet-valid"
            raise Rejection(403, "AccessDenied", "Request is not valid yet.")
        if now > signed_at + int(expires):
            entry["signature"] = "expired"
            raise Rejection(403, "AccessDenied", "Request has expired.", {"X-Cld-Expires": expires, "Expires": date})
        entry["signature"] = "presigned"
        entry["decodedLength"] = len(body)
        return body

    # -- admin

    def admin(self, command):
        body = self.read_body()
        if self.command == "POST" and command == "faults":
            with STATE.lock:
                STATE.faults.append(json.loads(body or b"{}"))
        elif self.command == "POST" and command == "open":
            STATE.gate(json.loads(body or b"{}").get("gate", "")).set()
        elif self.command == "POST" and command == "credentials-expiry":
            at = json.loads(body or b"{}").get("at")
            with STATE.lock:
                STATE.credentials_expiry = None if at is None else int(at)
        elif self.command == "POST" and command == "clock":
            STATE.clock_offset = float(json.loads(body or b"{}").get("offset", 0))
        elif self.command == "POST" and command == "clear-log":
            with STATE.lock:
                STATE.log = []
        elif self.command == "POST" and command == "reset":
            with STATE.lock:
                STATE.reset()
        elif self.command == "GET" and command == "handshakes":
            with STATE.lock:
                text = json.dumps(STATE.handshakes).encode()
            return self.send(200, text, "application/json")
        elif self.command == "GET" and command == "held":
            with STATE.lock:
                text = json.dumps(STATE.held).encode()
            return self.send(200, text, "application/json")
        elif self.command == "GET" and command == "log":
            with STATE.lock:
                text = json.dumps(STATE.log).encode()
            return self.send(200, text, "application/json")
        elif self.command == "GET" and command == "uploads":
            with STATE.lock:
                listed = [{"uploadId": upload_id, "bucket": upload["bucket"], "key": upload["key"], "parts": len(upload["parts"]),
                           "initiated": upload["initiated"]}
                          for upload_id, upload in STATE.uploads.items()]
            return self.send(200, json.dumps(listed).encode(), "application/json")
        elif self.command == "GET" and command.startswith("objects/"):
            bucket, _, key = command[len("objects/"):].partition("/")
            with STATE.lock:
                stored = STATE.objects.get((unquote_to_bytes(bucket).decode(), unquote_to_bytes(key).decode()))
            if stored is None:
                return self.send(404, b"{}", "application/json")
            answer = {"size": len(stored), "sha256": hashlib.sha256(stored).hexdigest(), "md5": hashlib.md5(stored).hexdigest()}
            return self.send(200, json.dumps(answer).encode(), "application/json")
        else:
            return self.send(404, b"{}", "application/json")
        self.send(200, b"{}", "application/json")


# The headers of a PUT that describe the stored representation and come back with it.
REPRESENTATION_HEADERS = ("Content-Type", "Content-Encoding", "Content-Language", "Content-Disposition", "Cache-Control")
HANDLERS = {"CreateMultipartUpload": "create_upload", "UploadPart": "upload_part",
            "CompleteMultipartUpload": "complete_upload", "AbortMultipartUpload": "abort_upload",
            "ListParts": "list_parts", "PutObject": "put_object", "GetObject": "get_object", "HeadObject": "get_object",
            "DeleteObject": "delete_object", "ListObjects": "list_objects", "ListMultipartUploads": "list_uploads"}
OBJECT_OPERATIONS = {"AbortMultipartUpload", "CompleteMultipartUpload", "CreateMultipartUpload", "DeleteObject", "GetObject",
                     "GetObjectAcl", "GetObjectTorrent", "HeadObject", "ListParts", "PutObject", "PutObjectAcl", "CopyObject",
                     "RestoreObject", "UploadPart", "UploadPartCopy"}
# Sub-resource -> method -> operation, for requests that name a key and for those that do not.
OBJECT_SUBRESOURCES = {"uploads": {"POST": "CreateMultipartUpload"}, "acl": {"GET": "GetObjectAcl", "PUT": "PutObjectAcl"},
                       "torrent": {"GET": "GetObjectTorrent"}, "restore": {"POST": "RestoreObject"}}
BUCKET_SUBRESOURCES = {
    name: {"GET": "GetBucket" + title, "PUT": "PutBucket" + title, "DELETE": "DeleteBucket" + title}
    for name, title in (("acl", "Acl"), ("cors", "Cors"), ("lifecycle", "Lifecycle"), ("location", "Location"),
                        ("logging", "Logging"), ("notification", "Notification"), ("policy", "Policy"),
                        ("replication", "Replication"), ("requestPayment", "RequestPayment"), ("tagging", "Tagging"),
                        ("versioning", "Versioning"), ("website", "Website"))}
BUCKET_SUBRESOURCES["uploads"] = {"GET": "ListMultipartUploads"}
BUCKET_SUBRESOURCES["versions"] = {"GET": "ListObjectVersions"}
BUCKET_SUBRESOURCES["delete"] = {"POST": "DeleteObjects"}
# The service's namespace on the documents it answers with.
NAMESPACE = "http://storage.cloud.test/doc/2006-03-01/"


def xml_escape(text):
    return str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tls", nargs=2, metavar=("CHAIN", "KEY"), help="serve HTTPS with this certificate chain and key")
    parser.add_argument("--domain", default="cloud.test", help="the cloud service domain (default cloud.test)")
    parser.add_argument("--key", action="append", default=[], metavar="ACCESS=SECRET", help="an accepted key pair (repeatable)")
    parser.add_argument("--port-file", help="write the port here once listening")
    parser.add_argument("--idle", type=float, default=600, help="stop after this many seconds without a request")
    parser.add_argument("--detach", action="store_true", help="do not stop when standard input closes")
    arguments = parser.parse_args()

    keys = dict(pair.split("=", 1) for pair in arguments.key) if arguments.key else dict(DEFAULT_KEYS)
    global STATE
    STATE = State(keys, arguments.domain)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if arguments.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*arguments.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    if arguments.port_file:
        temporary = arguments.port_file + ".tmp"
        with open(temporary, "w") as out:
            out.write("%d\n" % port)
        os.replace(temporary, arguments.port_file)
    print("PORT %d" % port, flush=True)
    if not arguments.detach:
        threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while time.monotonic() - STATE.last_activity < arguments.idle:
        time.sleep(0.5)
    os._exit(0)


if __name__ == "__main__":
    main()
