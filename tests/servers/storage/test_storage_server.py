#!/usr/bin/env python3
"""The storage server's own tests. Known answers come from the openssl
command (its HMAC), not from the server's code; requests are sent over
plain HTTP on loopback to a server started for the test."""
import base64, functools, hashlib, http.client, json, os, re, shutil, subprocess, sys, tempfile, time, unittest, urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import storage_server as server  # noqa: E402

ACCESS, SECRET = "CLDTESTACCESSKEY0001", "cldTestSecretKey/000000000000000000000000"
HOST = "storage.cloud.test"


def openssl_hmac(key, message):
    """Hex HMAC-SHA256 computed by the openssl command; key is bytes."""
    result = subprocess.run(["openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + key.hex()],
                            input=message.encode(), capture_output=True, check=True)
    return result.stdout.decode().split("= ")[-1].strip()


# A day's key is the same for every request of that day: derived once, so each
# signed request costs one openssl run instead of five.
@functools.lru_cache(maxsize=None)
def openssl_key(secret, day, region, service):
    key = bytes.fromhex(openssl_hmac(("CLD4" + secret).encode(), day))
    for part in (region, service, "cld4_request"):
        key = bytes.fromhex(openssl_hmac(key, part))
    return key


def escaped(text):
    """Decoded once, then every byte but the unreserved ones as "%XX" (upper case)."""
    keep = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"
    return "".join(chr(c) if c in keep else "%%%02X" % c for c in urllib.parse.unquote_to_bytes(text))


def canonical_query_text(query, as_sent=False):
    """The published rule: every piece, a bare name as "name=", a second "="
    part of the value, duplicates kept, each name and value escaped again;
    sorted by name, then value. as_sent: without the escaping (a wrong
    signer's text)."""
    code = (lambda text: text) if as_sent else escaped
    pieces = sorted((code(name), code(value)) for name, _, value in (piece.partition("=") for piece in query.split("&") if piece))
    return "&".join("%s=%s" % piece for piece in pieces)


def trimmed(value):
    """The published rule for a header value: no spaces or tabs at its ends, inner runs as one space."""
    return re.sub(r"[ \t]+", " ", value.strip(" \t"))


def signed_headers(method, path, body, headers, date=None, access=ACCESS, secret=SECRET, payload_hash=None, query="", host=HOST,
                   as_sent=False):
    """Headers of a request signed with openssl's HMAC for the query text
    `query` (as sent, without "?"). as_sent: query and header values signed
    as they are sent, without the canonical escaping and trimming."""
    date = date or time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
    payload_hash = payload_hash or hashlib.sha256(body).hexdigest()
    headers = dict(headers, Host=host, **{"X-Cld-Date": date, "x-cld-content-sha256": payload_hash})
    names = sorted(name.lower() for name in headers)
    values = {name.lower(): value if as_sent else trimmed(value) for name, value in headers.items()}
    canonical = "\n".join([method, path, canonical_query_text(query, as_sent), "".join("%s:%s\n" % (n, values[n]) for n in names),
                           ";".join(names), payload_hash])
    scope = "%s/us-east-1/storage/cld4_request" % date[:8]
    to_sign = "\n".join(["CLD4-HMAC-SHA256", date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = openssl_key(secret, date[:8], "us-east-1", "storage")
    signature = openssl_hmac(key, to_sign)
    headers["Authorization"] = "CLD4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s" % (access, scope, ";".join(names), signature)
    return headers, key, scope, signature, date


def chunked_body(payload_pieces, key, scope, seed, date):
    body, previous = b"", seed
    for piece in list(payload_pieces) + [b""]:
        to_sign = "\n".join(["CLD4-HMAC-SHA256-PAYLOAD", date, scope, previous, server.EMPTY_SHA256, hashlib.sha256(piece).hexdigest()])
        previous = openssl_hmac(key, to_sign)
        body += b"%06x;chunk-signature=%s\r\n%s\r\n" % (len(piece), previous.encode(), piece)
    return body


class SigningRulesTest(unittest.TestCase):
    def test_derived_key_matches_openssl(self):
        self.assertEqual(server.derive_key(SECRET, "20261212", "us-east-1", "storage"),
                         openssl_key(SECRET, "20261212", "us-east-1", "storage"))

    def test_canonical_rules(self):
        cases = [
            ("", ""), ("uploads", "uploads="), ("uploads=", "uploads="), ("x=y=z", "x=y%3Dz"),
            ("b=1&B=2&a=3", "B=2&a=3&b=1"),           # plain character-code order: upper case first
            ("a=2&a=1&a-b=0", "a=1&a=2&a-b=0"),       # by name, then by value
            ("key=a%2Fb&e=%20&", "e=%20&key=a%2Fb"),  # upper-case escapes stay; an empty piece names nothing
            ("key=a%2fb&%6Bey=%7e", "key=a%2Fb&key=~"),  # decoded once and escaped again
            ("s=a+b&u=%zz", "s=a%2Bb&u=%25zz"),     # "+" and a lone "%" escaped
        ]
        for query, canonical in cases:
            self.assertEqual(server.canonical_query(query), canonical, query)
            self.assertEqual(canonical_query_text(query), canonical, query)
        self.assertEqual(server.canonical_headers([("a", "  x   y\t"), ("b", "z"), ("c", "1 "), ("d", " ")]), "a:x y\nb:z\nc:1\nd:\n")
        self.assertEqual(server.canonical_path("/b/a%20b/%7E", "storage"), "/b/a%20b/~")
        self.assertEqual(server.canonical_path("/a%20b", "sts"), "/a%2520b")
        self.assertEqual(server.canonical_path("", "storage"), "/")

    def test_chunk_chain(self):
        key = openssl_key(SECRET, "20261212", "us-east-1", "storage")
        scope, date, seed = "20261212/us-east-1/storage/cld4_request", "20261212T101530Z", "ab" * 32
        body = chunked_body([b"hello ", b"world"], key, scope, seed, date)
        payload, sizes = server.decode_chunked_payload(body, date, scope, key, seed)
        self.assertEqual((bytes(payload), sizes), (b"hello world", [6, 5, 0]))
        for broken in (body.replace(b"world", b"World"), body[:-4], body + b"x"):
            with self.assertRaises(server.Rejection):
                server.decode_chunked_payload(broken, date, scope, key, seed)


class ServerTestCase(unittest.TestCase):
    """A server started for the test class, reset before every test."""

    @classmethod
    def setUpClass(cls):
        cls.process = subprocess.Popen([sys.executable, os.path.join(HERE, "storage_server.py"), "--idle", "120"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        cls.port = int(cls.process.stdout.readline().split()[1])

    @classmethod
    def tearDownClass(cls):
        cls.process.stdin.close()
        cls.process.wait(10)

    def setUp(self):
        self.request("POST", "/__admin/reset", b"{}", {})

    def request(self, method, path, body, headers):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        answer = (response.status, response.read().decode(), dict(response.getheaders()))
        connection.close()
        return answer


class ServiceTest(ServerTestCase):
    def put(self, body, **options):
        headers, *_ = signed_headers("PUT", "/zeblo/k.bin", body, options.pop("headers", {}), **options)
        return self.request("PUT", "/zeblo/k.bin", body, headers)

    def test_signed_put_is_stored_and_read_back(self):
        status, _, headers = self.put(b"voice")
        self.assertEqual(status, 200)
        self.assertEqual(headers["ETag"], '"%s"' % hashlib.md5(b"voice").hexdigest())
        get_headers, *_ = signed_headers("GET", "/zeblo/k.bin", b"", {})
        self.assertEqual(self.request("GET", "/zeblo/k.bin", None, get_headers)[1], "voice")
        digest = json.loads(self.request("GET", "/__admin/objects/zeblo/k.bin", None, {})[1])
        self.assertEqual(digest["sha256"], hashlib.sha256(b"voice").hexdigest())

    def test_padded_values_and_hand_written_queries_are_checked_by_the_published_rule(self):
        """A value sent as "1 " is signed as "1"; a query sent with lower-case
        escapes, "+" and a second "=" is signed escaped again. A signer that
        takes either as sent is refused."""
        cases = [
            ("padded value", {"x-cld-meta-a": "1 ", "x-cld-meta-b": "  two   words\t"}, ""),
            ("hand-written query", {}, "tag=a%2fb&x=y=z&s=a+b&e=%7e"),
        ]
        self.assertEqual(self.put(b"voice")[0], 200)
        for name, extra, query in cases:
            for as_sent, status in ((False, 200), (True, 403)):
                headers, *_ = signed_headers("GET", "/zeblo/k.bin", b"", extra, query=query, as_sent=as_sent)
                answer = self.request("GET", "/zeblo/k.bin" + ("?" + query if query else ""), None, headers)
                self.assertEqual(answer[0], status, (name, as_sent, answer[1]))
                if status == 403:
                    self.assertIn("SignatureDoesNotMatch", answer[1], name)

    def test_rejections(self):
        old = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(time.time() - 1000))
        cases = [
            ({"access": "UNKNOWNKEY0000000000"}, 403, "InvalidAccessKeyId"),
            ({"date": old}, 403, "RequestTimeTooSkewed"),
            ({"secret": "wrong"}, 403, "SignatureDoesNotMatch"),
            ({"payload_hash": "0" * 64}, 400, "XCldContentSHA256Mismatch"),
            ({"headers": {"Content-MD5": "AAAAAAAAAAAAAAAAAAAAAA=="}}, 400, "BadDigest"),
        ]
        for options, status, code in cases:
            answer = self.put(b"voice", **options)
            self.assertEqual((answer[0], "<Code>%s</Code>" % code in answer[1]), (status, True), options)
        self.assertIn("<CanonicalRequest>PUT\n/zeblo/k.bin", self.put(b"x", secret="wrong")[1])

    def test_chunked_upload_checks_chain_and_length(self):
        date = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        for declared, status in (("11", 200), ("12", 400)):
            extra = {"Content-Encoding": "cld-chunked", "x-cld-decoded-content-length": declared}
            headers, key, scope, seed, _ = signed_headers("PUT", "/zeblo/k.bin", b"", extra, date=date, payload_hash=server.STREAMING)
            body = chunked_body([b"hello ", b"world"], key, scope, seed, date)
            self.assertEqual(self.request("PUT", "/zeblo/k.bin", body, headers)[0], status)
        log = json.loads(self.request("GET", "/__admin/log", None, {})[1])
        self.assertEqual(log[0]["chunks"], [6, 5, 0])

    def test_malformed_framing_is_refused_without_harm(self):
        import socket
        for framing in (b"Transfer-Encoding: chunked\r\n\r\nzz\r\n", b"Content-Length: many\r\n\r\n"):
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
                connection.sendall(b"PUT /zeblo/k HTTP/1.1\r\nHost: storage.cloud.test\r\n" + framing)
                self.assertTrue(connection.recv(4096).startswith(b"HTTP/1.1 400"))
        self.assertEqual(self.put(b"still serving")[0], 200)

    def test_faults_apply_to_the_matching_count(self):
        rule = {"operation": "PutObject", "action": "status", "status": 503, "count": 2, "body": False}
        self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        self.assertEqual([self.put(b"x")[0] for _ in range(3)], [503, 503, 200])
        self.request("POST", "/__admin/clock", b'{"offset": 1200}', {})
        self.assertIn("RequestTimeTooSkewed", self.put(b"x")[1])

    def test_held_requests_answer_in_the_order_their_gates_open(self):
        import queue, threading
        for gate in ("first", "second"):
            rule = {"operation": "PutObject", "action": "hold", "gate": gate, "count": 1}
            self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        answered = queue.Queue()
        def put(name):
            answered.put((name, self.put(name.encode())[0]))
        first = threading.Thread(target=put, args=("first",))
        first.start()
        # The first request has come to the first gate before the second is sent.
        for _ in range(10000):
            if json.loads(self.request("GET", "/__admin/held", None, {})[1]).get("first") == 1:
                break
        second = threading.Thread(target=put, args=("second",))
        second.start()
        self.request("POST", "/__admin/open", b'{"gate": "second"}', {})
        self.assertEqual(answered.get(timeout=30), ("second", 200))
        self.request("POST", "/__admin/open", b'{"gate": "first"}', {})
        self.assertEqual(answered.get(timeout=30), ("first", 200))
        first.join()
        second.join()


class LargeBodyTest(ServerTestCase):
    """Bodies of a megabyte or more are hashed and taken apart while they
    arrive, smaller ones after: both ways judge every body alike, whether it
    comes with a length or in HTTP chunks that cut its frames anywhere."""
    KEY_PATH = "/zeblo/big.bin"

    def send(self, body, headers, http_chunks):
        """Sends body with its length, or in HTTP chunks of that size."""
        sent = body
        if http_chunks:
            sent = (body[start:start + http_chunks] for start in range(0, len(body), http_chunks))
        return self.request("PUT", self.KEY_PATH, sent, headers)

    def chunk_signed(self, payload, piece_size, declared=None):
        """Headers and body of a chunk-signed PUT of payload cut into pieces."""
        date = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        extra = {"Content-Encoding": "cld-chunked", "x-cld-decoded-content-length": str(declared or len(payload))}
        headers, key, scope, seed, _ = signed_headers("PUT", self.KEY_PATH, b"", extra, date=date, payload_hash=server.STREAMING)
        pieces = [payload[start:start + piece_size] for start in range(0, len(payload), piece_size)]
        return headers, chunked_body(pieces, key, scope, seed, date)

    def test_chunk_signed_bodies_large_and_small(self):
        for size, piece_size in ((48 << 10, 16 << 10), (3 << 19, 1 << 19)):
            payload = os.urandom(size)
            headers, good = self.chunk_signed(payload, piece_size)
            over_headers, over_body = self.chunk_signed(payload, piece_size, declared=size + 1)
            frame = 89 + piece_size + 2  # header, payload, CRLF of a full chunk
            flipped = bytearray(good)
            flipped[frame + 89 + 7] ^= 1  # a payload byte of the second chunk
            garbled = good[:frame] + good[frame:frame + 89].replace(b"signature=", b"signaturX=") + good[frame + 89:]
            cases = [
                ("intact", headers, good, 200, None),
                ("a payload byte of chunk 1 changed", headers, bytes(flipped), 403, "The signature of chunk 1 does not match"),
                ("chunk 1's header garbled", headers, garbled, 400, "A chunk header is malformed"),
                ("the final chunk missing", headers, good[:-91], 400, "A chunk header is incomplete"),
                ("a byte after the final chunk", headers, good + b"x", 400, "Bytes follow the final chunk"),
                ("the decoded length one over", over_headers, over_body, 400, "The decoded length differs"),
            ]
            for http_chunks in (None, 100000):
                for name, sent_headers, body, status, message in cases:
                    label = (size, http_chunks, name)
                    answer = self.send(body, sent_headers, http_chunks)
                    self.assertEqual(answer[0], status, (label, answer[1][:300]))
                    if message:
                        self.assertIn(message, answer[1], label)
                    else:
                        self.assertEqual(answer[2]["ETag"], '"%s"' % hashlib.md5(payload).hexdigest(), label)
                        stored = json.loads(self.request("GET", "/__admin/objects" + self.KEY_PATH, None, {})[1])
                        self.assertEqual(stored["sha256"], hashlib.sha256(payload).hexdigest(), label)

    def test_a_body_that_outgrows_its_declared_length_is_taken_apart_whole(self):
        """The decoded length sizes the buffer of a body in HTTP chunks; one
        longer than declared grows it and is still read frame by frame."""
        payload = os.urandom(3 << 19)
        headers, body = self.chunk_signed(payload, 1 << 19, declared=1 << 20)
        answer = self.send(body, headers, 100000)
        self.assertEqual(answer[0], 400, answer[1][:300])
        self.assertIn("The decoded length differs", answer[1])
        entry = json.loads(self.request("GET", "/__admin/log", None, {})[1])[-1]
        self.assertEqual((entry["chunks"], entry["decodedLength"]), ([1 << 19] * 3 + [0], 3 << 19))

    def test_plain_bodies_at_the_size_that_hashes_them_as_they_come(self):
        for size in ((1 << 20) - 1, 1 << 20, (1 << 20) + 1):
            payload = os.urandom(size)
            md5 = hashlib.md5(payload)
            content_md5 = base64.b64encode(md5.digest()).decode()
            cases = [
                ("intact", {}, 200, None),
                ("the right Content-MD5", {"headers": {"Content-MD5": content_md5}}, 200, None),
                ("a wrong payload hash", {"payload_hash": hashlib.sha256(payload + b"x").hexdigest()}, 400, "XCldContentSHA256Mismatch"),
                ("a wrong Content-MD5", {"headers": {"Content-MD5": "AAAAAAAAAAAAAAAAAAAAAA=="}}, 400, "BadDigest"),
            ]
            for name, options, status, code in cases:
                headers, *_ = signed_headers("PUT", self.KEY_PATH, payload, options.get("headers", {}),
                                             payload_hash=options.get("payload_hash"))
                answer = self.send(payload, headers, None)
                self.assertEqual(answer[0], status, (size, name, answer[1][:300]))
                if code:
                    self.assertIn("<Code>%s</Code>" % code, answer[1], (size, name))
                else:
                    self.assertEqual(answer[2]["ETag"], '"%s"' % md5.hexdigest(), (size, name))

    def test_a_large_body_cut_off_leaves_the_server_serving(self):
        import socket
        payload = os.urandom(2 << 20)
        headers, *_ = signed_headers("PUT", self.KEY_PATH, payload, {})
        head = "".join("%s: %s\r\n" % pair for pair in dict(headers, **{"Content-Length": str(len(payload))}).items())
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
            connection.sendall(("PUT %s HTTP/1.1\r\n%s\r\n" % (self.KEY_PATH, head)).encode() + payload[:len(payload) // 2])
        headers, *_ = signed_headers("PUT", self.KEY_PATH, payload, {})
        self.assertEqual(self.send(payload, headers, None)[0], 200)


class MultipartTest(ServerTestCase):
    NAMESPACE = "http://storage.cloud.test/doc/2006-03-01/"

    def send(self, method, query, body=b""):
        headers, *_ = signed_headers(method, "/zeblo/voice.wav", body, {}, query=query)
        return self.request(method, "/zeblo/voice.wav?" + query, body, headers)

    def create(self):
        status, text, _ = self.send("POST", "uploads=")
        self.assertEqual(status, 200, text)
        self.assertIn("<Bucket>zeblo</Bucket><Key>voice.wav</Key>", text)
        return re.search(r"<UploadId>([^<]+)</UploadId>", text).group(1)

    def part(self, upload, number, data):
        status, text, headers = self.send("PUT", "partNumber=%d&uploadId=%s" % (number, upload), data)
        self.assertEqual(status, 200, text)
        return headers["ETag"]

    def complete(self, upload, parts, namespace=NAMESPACE):
        listed = "".join("<Part><ETag>%s</ETag><PartNumber>%d</PartNumber></Part>" % (etag.replace('"', "&quot;"), number)
                         for number, etag in parts)
        document = '<CompleteMultipartUpload xmlns="%s">%s</CompleteMultipartUpload>' % (namespace, listed)
        return self.send("POST", "uploadId=" + upload, document.encode())

    def test_parts_are_assembled_in_order(self):
        upload = self.create()
        first, last = bytes(range(256)) * (20 * 1024), b"tail"  # 5 MiB and a few bytes
        etags = [(1, self.part(upload, 1, first)), (2, self.part(upload, 2, last))]
        status, text, _ = self.complete(upload, etags)
        self.assertEqual(status, 200, text)
        expected = hashlib.md5(hashlib.md5(first).digest() + hashlib.md5(last).digest()).hexdigest() + "-2"
        self.assertIn("<ETag>&quot;%s&quot;</ETag>" % expected, text)
        digest = json.loads(self.request("GET", "/__admin/objects/zeblo/voice.wav", None, {})[1])
        self.assertEqual(digest["md5"], hashlib.md5(first + last).hexdigest())
        log = json.loads(self.request("GET", "/__admin/log", None, {})[1])
        self.assertEqual([entry["operation"] for entry in log],
                         ["CreateMultipartUpload", "UploadPart", "UploadPart", "CompleteMultipartUpload"])
        self.assertEqual(log[-1]["namespace"], self.NAMESPACE)
        self.assertEqual(self.complete(upload, etags)[0], 404)  # the upload is gone once complete

    def test_rejections(self):
        upload = self.create()
        small = [(1, self.part(upload, 1, b"a")), (2, self.part(upload, 2, b"b"))]
        cases = [
            (self.complete(upload, list(reversed(small))), 400, "InvalidPartOrder"),
            (self.complete(upload, [(1, '"%s"' % ("0" * 32))]), 400, "InvalidPart"),
            (self.complete(upload, small), 400, "EntityTooSmall"),
            (self.complete(upload, []), 400, "MalformedXML"),
            (self.send("POST", "uploadId=" + upload, b"<CompleteMultipartUpload><Part>"), 400, "MalformedXML"),
            (self.send("PUT", "partNumber=0&uploadId=" + upload, b"x"), 400, "InvalidArgument"),
            (self.send("PUT", "partNumber=1&uploadId=unknown", b"x"), 404, "NoSuchUpload"),
        ]
        for (status, text, _), expected_status, code in cases:
            self.assertEqual((status, "<Code>%s</Code>" % code in text), (expected_status, True), text)
        self.assertEqual(self.complete(upload, small[:1])[0], 200)  # one small part is a whole object

    def test_a_slow_completion_takes_effect_at_the_clients_time(self):
        """"slow-complete": completions lose their answer until a request
        signed "seconds" after the first one comes; the upload stays open
        until then, and one aborted meanwhile is never completed."""
        base = int(time.time())

        def send(method, query, offset, body=b""):
            date = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(base + offset))
            headers, *_ = signed_headers(method, "/zeblo/voice.wav", body, {}, query=query, date=date)
            try:
                return self.request(method, "/zeblo/voice.wav?" + query, body, headers)[0]
            except (http.client.HTTPException, OSError):
                return None  # no answer

        for aborted in (False, True):
            self.request("POST", "/__admin/reset", b"{}", {})
            upload = self.create()
            etag = self.part(upload, 1, b"x").replace('"', "&quot;")
            document = ('<CompleteMultipartUpload xmlns="%s"><Part><ETag>%s</ETag><PartNumber>1</PartNumber></Part>'
                        "</CompleteMultipartUpload>" % (self.NAMESPACE, etag)).encode()
            rule = {"operation": "CompleteMultipartUpload", "action": "slow-complete", "seconds": 3, "count": 10}
            self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
            self.assertIsNone(send("POST", "uploadId=" + upload, 0, document))
            self.assertIsNone(send("POST", "uploadId=" + upload, 2, document), "still at work: lost again")
            self.assertEqual(send("GET", "uploadId=" + upload, 2), 200, "still open")
            self.assertEqual(len(json.loads(self.request("GET", "/__admin/uploads", None, {})[1])), 1)
            if aborted:
                self.assertEqual(send("DELETE", "uploadId=" + upload, 2), 204)
            self.assertEqual(send("GET", "uploadId=" + upload, 3), 404, "completed, or aborted")
            self.assertEqual(send("POST", "uploadId=" + upload, 3, document), 404, "a completion of a gone upload is answered")
            stored = self.request("GET", "/__admin/objects/zeblo/voice.wav", None, {})[0]
            self.assertEqual(stored, 404 if aborted else 200)
            self.assertEqual(json.loads(self.request("GET", "/__admin/uploads", None, {})[1]), [])

    def test_abort_discards_the_upload(self):
        upload = self.create()
        self.part(upload, 1, b"x")
        self.assertEqual(self.send("DELETE", "uploadId=" + upload)[0], 204)
        self.assertEqual(self.send("DELETE", "uploadId=" + upload)[0], 404)
        self.assertEqual(self.complete(upload, [(1, '"%s"' % hashlib.md5(b"x").hexdigest())])[0], 404)

    def test_open_uploads_are_listed_with_the_clients_time(self):
        """ListMultipartUploads: the uploads under the prefix, each initiated at
        its CreateMultipartUpload's signed time; "others" opens more of the key,
        initiated the given seconds earlier."""
        def create_at(path, date, rule=None):
            if rule:
                self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
            headers, *_ = signed_headers("POST", path, b"", {}, query="uploads=", date=date)
            return self.request("POST", path + "?uploads=", b"", headers)[0]

        base = int(time.time())
        stamp = lambda offset: time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(base + offset))
        iso = lambda offset: time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(base + offset))
        self.assertEqual(create_at("/zeblo/voice.wav", stamp(10), {"operation": "CreateMultipartUpload", "others": [3, 5]}), 200)
        self.assertEqual(create_at("/zeblo/voice.wav.old", stamp(0)), 200)
        self.assertEqual(create_at("/zeblo/other.wav", stamp(0)), 200)
        headers, *_ = signed_headers("GET", "/zeblo", b"", {}, query="prefix=voice.wav&uploads=")
        status, text, _ = self.request("GET", "/zeblo?prefix=voice.wav&uploads=", None, headers)
        self.assertEqual(status, 200, text)
        self.assertIn("<ListMultipartUploadsResult", text)
        self.assertEqual(re.findall(r"<Key>([^<]+)</Key>", text), ["voice.wav"] * 3 + ["voice.wav.old"])
        self.assertEqual(re.findall(r"<Initiated>([^<]+)</Initiated>", text), [iso(5), iso(7), iso(10), iso(0)])
        headers, *_ = signed_headers("GET", "/zeblo", b"", {}, query="max-uploads=1&uploads=")
        status, text, _ = self.request("GET", "/zeblo?max-uploads=1&uploads=", None, headers)
        self.assertEqual((text.count("<Upload>"), "<IsTruncated>true</IsTruncated>" in text), (1, True), text)
        admin = json.loads(self.request("GET", "/__admin/uploads", None, {})[1])
        self.assertEqual(sorted(upload["initiated"] - base for upload in admin), [0, 0, 5, 7, 10])

    def test_open_uploads_are_listed_page_by_page(self):
        """Pages of "max-uploads" follow each other by NextKeyMarker and
        NextUploadIdMarker, every upload once and in order, across keys;
        "short-pages" serves fewer than asked; a marker upload no longer open
        continues after its identifier."""
        rule = {"operation": "CreateMultipartUpload", "others": [4, 3, 2, 1]}
        self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        self.create()
        headers, *_ = signed_headers("POST", "/zeblo/voice.wav.b", b"", {}, query="uploads=")
        self.assertEqual(self.request("POST", "/zeblo/voice.wav.b?uploads=", b"", headers)[0], 200)

        def page(query):
            headers, *_ = signed_headers("GET", "/zeblo", b"", {}, query=query)
            status, text, _ = self.request("GET", "/zeblo?" + query, None, headers)
            self.assertEqual(status, 200, text)
            field = lambda name: (re.findall(r"<%s>([^<]*)</%s>" % (name, name), text) or [None])[0]
            return (re.findall(r"<UploadId>([^<]+)</UploadId>", text), field("IsTruncated"), field("NextKeyMarker"),
                    field("NextUploadIdMarker"))

        everything, truncated, _, _ = page("prefix=voice.wav&uploads=")
        self.assertEqual((len(everything), truncated), (6, "false"))
        for size, short, pages in ((2, None, 3), (4, None, 2), (1000, 4, 2), (6, None, 1), (7, None, 1)):
            if short:
                rule = {"operation": "ListMultipartUploads", "action": "short-pages", "size": short, "count": pages}
                self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
            seen, query, served = [], "max-uploads=%d&prefix=voice.wav&uploads=" % size, 0
            while served < 10:
                ids, truncated, next_key, next_id = page(query)
                seen, served = seen + ids, served + 1
                if truncated == "false":
                    self.assertIsNone(next_key)
                    break
                self.assertEqual(next_id, ids[-1])
                query = "key-marker=%s&max-uploads=%d&prefix=voice.wav&upload-id-marker=%s&uploads=" % (
                    urllib.parse.quote(next_key, safe=""), size, next_id)
            self.assertEqual((seen, served), (everything, pages), (size, short))
        # The marker upload is aborted between pages: the key's uploads whose
        # identifiers sort after it follow, then the later keys'.
        ids, _, next_key, next_id = page("max-uploads=3&prefix=voice.wav&uploads=")
        self.assertEqual(self.send("DELETE", "uploadId=" + next_id)[0], 204)
        rest, _, _, _ = page("key-marker=%s&prefix=voice.wav&upload-id-marker=%s&uploads=" % (next_key, next_id))
        self.assertEqual(rest, [i for i in everything[:5] if i > next_id] + everything[5:])

    def test_a_rewound_page_names_the_position_scripted(self):
        """"rewind": the page asked for, truncated, naming as its next
        position the markers scripted, wherever they point."""
        upload = self.create()
        rule = {"operation": "ListMultipartUploads", "action": "rewind", "keyMarker": "a", "uploadIdMarker": "b"}
        self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        headers, *_ = signed_headers("GET", "/zeblo", b"", {}, query="prefix=voice.wav&uploads=")
        status, text, _ = self.request("GET", "/zeblo?prefix=voice.wav&uploads=", None, headers)
        self.assertEqual(status, 200, text)
        self.assertEqual(re.findall(r"<UploadId>([^<]+)</UploadId>", text), [upload])
        self.assertIn("<IsTruncated>true</IsTruncated>", text)
        self.assertIn("<NextKeyMarker>a</NextKeyMarker><NextUploadIdMarker>b</NextUploadIdMarker>", text)

    def test_a_replaced_answer_is_carried_out(self):
        """"replace-answer": the upload is opened, its answer is the one scripted."""
        rule = {"operation": "CreateMultipartUpload", "action": "replace-answer", "status": 200, "body": "<Initiate"}
        self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        status, text, _ = self.send("POST", "uploads=")
        self.assertEqual((status, text), (200, "<Initiate"))
        self.assertEqual(len(json.loads(self.request("GET", "/__admin/uploads", None, {})[1])), 1)
        log = json.loads(self.request("GET", "/__admin/log", None, {})[1])
        self.assertEqual(log[-1]["answer"], "replaced")

    def test_list_parts_and_faults_per_part_number(self):
        upload = self.create()
        rule = {"operation": "UploadPart", "partNumber": 2, "action": "status", "status": 503, "body": False}
        self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        self.part(upload, 1, b"one")
        self.assertEqual(self.send("PUT", "partNumber=2&uploadId=" + upload, b"two")[0], 503)
        self.part(upload, 2, b"two")
        status, text, _ = self.send("GET", "uploadId=" + upload)
        self.assertEqual(status, 200, text)
        self.assertEqual(re.findall(r"<PartNumber>(\d+)</PartNumber>", text), ["1", "2"])
        self.assertIn("<ETag>&quot;%s&quot;</ETag><Size>3</Size>" % hashlib.md5(b"two").hexdigest(), text)
        log = json.loads(self.request("GET", "/__admin/log", None, {})[1])
        self.assertEqual([(entry.get("partNumber"), entry["status"]) for entry in log if entry["operation"] == "UploadPart"],
                         [(1, 200), (2, 503), (2, 200)])


class ObjectTest(ServerTestCase):
    DATA = bytes(65 + i % 26 for i in range(1000))

    def send(self, method, path, body=b"", query="", host=HOST, headers=None):
        signed, *_ = signed_headers(method, path, body, headers or {}, query=query, host=host)
        return self.request(method, path + ("?" + query if query else ""), body, signed)

    def test_ranges_heads_and_a_server_without_ranges(self):
        self.assertEqual(self.send("PUT", "/zeblo/r.bin", self.DATA)[0], 200)
        cases = [
            ("bytes=100-199", 206, "bytes 100-199/1000", self.DATA[100:200]),
            ("bytes=990-", 206, "bytes 990-999/1000", self.DATA[990:]),
            ("bytes=-5", 206, "bytes 995-999/1000", self.DATA[995:]),
            ("bytes=900-5000", 206, "bytes 900-999/1000", self.DATA[900:]),
            ("bytes=1000-", 416, None, None),
            ("bytes=x-", 400, None, None),
        ]
        for requested, status, content_range, body in cases:
            connection = __import__("http.client").client.HTTPConnection("127.0.0.1", self.port, timeout=20)
            headers, *_ = signed_headers("GET", "/zeblo/r.bin", b"", {"Range": requested})
            connection.request("GET", "/zeblo/r.bin", headers=headers)
            response = connection.getresponse()
            data = response.read()
            connection.close()
            self.assertEqual(response.status, status, requested)
            if content_range is not None:
                self.assertEqual((response.getheader("Content-Range"), data), (content_range, body), requested)
        log = json.loads(self.request("GET", "/__admin/log", None, {})[1])
        self.assertEqual([entry.get("range") for entry in log[1:]], [case[0] for case in cases])
        status, text, headers = self.send("HEAD", "/zeblo/r.bin")
        self.assertEqual((status, text, headers["Content-Length"]), (200, "", "1000"))
        rule = {"operation": "GetObject", "action": "ignore-range"}
        self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        status, text, headers = self.send("GET", "/zeblo/r.bin", headers={"Range": "bytes=100-"})
        self.assertEqual((status, text.encode(), "Content-Range" in headers), (200, self.DATA, False))

    def test_if_match_serves_only_the_object_named(self):
        self.assertEqual(self.send("PUT", "/zeblo/m.bin", self.DATA)[0], 200)
        tag = '"%s"' % hashlib.md5(self.DATA).hexdigest()
        cases = [(tag, "bytes=10-", 206), (tag, None, 200), ('"0123"', "bytes=10-", 412), ('"0123"', None, 412),
                 ('"0123", ' + tag, None, 200), ("*", "bytes=10-", 206)]
        for wanted, requested, status in cases:
            headers = {"If-Match": wanted}
            if requested:
                headers["Range"] = requested
            self.assertEqual(self.raw("GET", "/zeblo/m.bin", headers=headers)[0], status, (wanted, requested))

    def raw(self, method, path, body=b"", headers=None):
        """(status, headers, body bytes, error) of a signed request; error
        names what broke the connection, if anything did."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        signed, *_ = signed_headers(method, path, body, headers or {})
        connection.request(method, path, body=body, headers=signed)
        response = connection.getresponse()
        try:
            data, error = response.read(), None
        except http.client.IncompleteRead as cut:
            data, error = cut.partial, "cut"
        connection.close()
        return response.status, dict(response.getheaders()), data, error

    def test_stored_representation_comes_back_as_stored(self):
        packed = __import__("gzip").compress(self.DATA)
        headers = {"Content-Encoding": "gzip", "Content-Type": "text/plain", "X-Cld-Meta-Speaker": "Anna"}
        self.assertEqual(self.raw("PUT", "/zeblo/g.txt", packed, headers)[0], 200)
        for method in ("GET", "HEAD"):
            status, answer, data, _ = self.raw(method, "/zeblo/g.txt")
            self.assertEqual((status, answer["Content-Encoding"], answer["Content-Type"], answer["Content-Length"]),
                             (200, "gzip", "text/plain", str(len(packed))), method)
            self.assertEqual(answer.get("x-cld-meta-speaker"), "Anna", "user metadata comes back")
            self.assertEqual(data, packed if method == "GET" else b"")
        self.assertEqual(self.raw("PUT", "/zeblo/g.txt", packed, {"Content-Encoding": "gzip, cld-chunked"})[0], 200)
        self.assertEqual(self.raw("GET", "/zeblo/g.txt")[1]["Content-Encoding"], "gzip")
        for framing_only in ({"Content-Encoding": "cld-chunked"}, {}):
            self.assertEqual(self.raw("PUT", "/zeblo/g.txt", b"plain", framing_only)[0], 200)
            self.assertNotIn("Content-Encoding", self.raw("GET", "/zeblo/g.txt")[1])

    def test_an_answer_cut_mid_body_and_one_that_stalls(self):
        self.assertEqual(self.send("PUT", "/zeblo/c.bin", self.DATA)[0], 200)
        rule = {"operation": "GetObject", "action": "cut-body", "after": 300}
        self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        status, answer, data, error = self.raw("GET", "/zeblo/c.bin")
        self.assertEqual((status, answer["Content-Length"], data, error), (200, "1000", self.DATA[:300], "cut"))
        self.assertEqual(self.raw("GET", "/zeblo/c.bin")[2], self.DATA)  # the fault was used up
        rule = {"operation": "GetObject", "action": "stall-body", "status": 500, "size": 1 << 30, "after": 5000}
        self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        signed, *_ = signed_headers("GET", "/zeblo/c.bin", b"", {})
        connection.request("GET", "/zeblo/c.bin", headers=signed)
        response = connection.getresponse()
        self.assertEqual((response.status, response.getheader("Content-Length")), (500, str(1 << 30)))
        self.assertEqual(len(response.read(5000)), 5000)
        connection.close()  # the server waits for exactly this
        log = json.loads(self.request("GET", "/__admin/log", None, {})[1])
        self.assertEqual((log[-1]["fault"], log[-1]["sent"]), ("stall-body", 5000))

    def test_delete_listing_and_virtual_hosted_addressing(self):
        for key in ("a/1", "a/2", "b"):
            self.assertEqual(self.send("PUT", "/zeblo/" + key, key.encode())[0], 200)
        self.assertEqual(self.send("PUT", "/v.wav", b"hosted", host="zeblo.storage.cloud.test")[0], 200)
        self.assertEqual(self.send("GET", "/zeblo/v.wav")[1], "hosted")
        status, text, _ = self.send("GET", "/zeblo", query="prefix=a%2F")
        self.assertEqual((status, re.findall(r"<Key>([^<]+)</Key>", text)), (200, ["a/1", "a/2"]))
        self.assertEqual(self.send("DELETE", "/zeblo/a/1")[0], 204)
        self.assertEqual(self.send("GET", "/zeblo/a/1")[0], 404)
        text = self.send("GET", "/", host="zeblo.storage.cloud.test", query="max-keys=2")[1]
        self.assertEqual(re.findall(r"<Key>([^<]+)</Key>", text), ["a/2", "b"])
        self.assertIn("<IsTruncated>true</IsTruncated>", text)

    def test_every_operation_is_recognised_and_checked(self):
        copy = {"x-cld-copy-source": "zeblo/b"}
        cases = [
            ("GET", "/", "", {}, "ListBuckets"), ("PUT", "/zeblo", "", {}, "CreateBucket"),
            ("DELETE", "/zeblo", "", {}, "DeleteBucket"), ("HEAD", "/zeblo", "", {}, "HeadBucket"),
            ("GET", "/zeblo", "acl=", {}, "GetBucketAcl"), ("PUT", "/zeblo", "cors=", {}, "PutBucketCors"),
            ("DELETE", "/zeblo", "website=", {}, "DeleteBucketWebsite"), ("GET", "/zeblo", "uploads=", {}, "ListMultipartUploads"),
            ("GET", "/zeblo", "versions=", {}, "ListObjectVersions"), ("POST", "/zeblo", "delete=", {}, "DeleteObjects"),
            ("GET", "/zeblo/k", "acl=", {}, "GetObjectAcl"), ("PUT", "/zeblo/k", "acl=", {}, "PutObjectAcl"),
            ("GET", "/zeblo/k", "torrent=", {}, "GetObjectTorrent"), ("POST", "/zeblo/k", "restore=", {}, "RestoreObject"),
            ("PUT", "/zeblo/k", "", copy, "CopyObject"),
            ("PUT", "/zeblo/k", "partNumber=1&uploadId=u", copy, "UploadPartCopy"),
            ("PATCH", "/zeblo/k", "", {}, "Unsupported"),
        ]
        for method, path, query, headers, operation in cases:
            status = self.send(method, path, query=query, headers=headers)[0]
            log = json.loads(self.request("GET", "/__admin/log", None, {})[1])
            self.assertEqual((log[-1]["operation"], log[-1]["signature"]), (operation, "ok"), (method, path, query))
            self.assertEqual(status, 501 if operation == "Unsupported" else 204 if method == "DELETE" else 200, operation)
        # A scripted answer follows the checks: a wrong signature still fails.
        rule = {"operation": "GetBucketLocation", "action": "respond", "body": "<LocationConstraint>eu</LocationConstraint>"}
        self.request("POST", "/__admin/faults", json.dumps(rule).encode(), {})
        self.assertEqual(self.send("GET", "/zeblo", query="location=")[1], "<LocationConstraint>eu</LocationConstraint>")


def presigned_query(method, path, expires, date=None, headers=None, extra="", access=ACCESS, secret=SECRET):
    """The query of a pre-signed URL signed with openssl's HMAC: the signed
    headers are Host and `headers`; `extra` is more "name=value" text."""
    date = date or time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
    values = dict({"host": HOST}, **{name.lower(): value for name, value in (headers or {}).items()})
    names = sorted(values)
    scope = "%s/us-east-1/storage/cld4_request" % date[:8]
    query = ("X-Cld-Algorithm=CLD4-HMAC-SHA256&X-Cld-Credential=%s%%2F%s&X-Cld-Date=%s&X-Cld-Expires=%s&X-Cld-SignedHeaders=%s"
             % (access, scope.replace("/", "%2F"), date, expires, "%3B".join(names))) + extra
    canonical = "\n".join([method, path, canonical_query_text(query),
                           "".join("%s:%s\n" % (n, values[n]) for n in names), ";".join(names), "UNSIGNED-PAYLOAD"])
    to_sign = "\n".join(["CLD4-HMAC-SHA256", date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    return query + "&X-Cld-Signature=" + openssl_hmac(openssl_key(secret, date[:8], "us-east-1", "storage"), to_sign)


class PresignedTest(ServerTestCase):
    def send(self, method, query, body=b"", headers=None):
        return self.request(method, "/zeblo/a%20b.wav?" + query, body, dict({"Host": HOST}, **(headers or {})))

    def test_a_presigned_put_and_get_work_until_they_expire(self):
        put = presigned_query("PUT", "/zeblo/a%20b.wav", 60, headers={"Content-Type": "audio/wav"}, extra="&x-id=")
        self.assertEqual(self.send("PUT", put, b"voice", {"Content-Type": "audio/wav"})[0], 200)
        get = presigned_query("GET", "/zeblo/a%20b.wav", 60)
        self.assertEqual(self.send("GET", get)[:2], (200, "voice"))
        log = json.loads(self.request("GET", "/__admin/log", None, {})[1])
        self.assertEqual([(entry["operation"], entry["key"], entry["signature"]) for entry in log],
                         [("PutObject", "a b.wav", "presigned"), ("GetObject", "a b.wav", "presigned")])
        self.request("POST", "/__admin/clock", b'{"offset": 61}', {})
        status, text, _ = self.send("GET", get)
        self.assertEqual((status, "<Code>AccessDenied</Code>" in text), (403, True), text)

    def test_rejections(self):
        good = presigned_query("GET", "/zeblo/a%20b.wav", 60)
        later = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(time.time() + 3600))
        cases = [
            (good.replace("X-Cld-Expires=60", "X-Cld-Expires=600"), 403, "SignatureDoesNotMatch"),
            (presigned_query("GET", "/zeblo/a%20b.wav", 60, headers={"Content-Type": "audio/wav"}), 403, "SignatureDoesNotMatch"),
            (presigned_query("GET", "/zeblo/a%20b.wav", 604801), 400, "AuthorizationQueryParametersError"),
            (good.replace("X-Cld-Algorithm=CLD4-HMAC-SHA256&", ""), 400, "AuthorizationQueryParametersError"),
            (good + "&X-Cld-Date=20260101T000000Z", 400, "AuthorizationQueryParametersError"),
            (good.replace(ACCESS, "UNKNOWNKEY0000000000"), 403, "InvalidAccessKeyId"),
            (presigned_query("GET", "/zeblo/a%20b.wav", 60, date=later), 403, "AccessDenied"),
        ]
        for query, status, code in cases:
            answer = self.send("GET", query)
            self.assertEqual((answer[0], "<Code>%s</Code>" % code in answer[1]), (status, True), (query, answer[1]))


class TamperingTest(ServerTestCase):
    """Requests signed correctly and then changed on the way: every change is
    refused before anything is acted on, and the same requests untouched pass."""

    def send(self, method, path, signed_query, sent_query, body=b"", signed=None, unsigned=None):
        headers, *_ = signed_headers(method, path, body, signed or {}, query=signed_query)
        headers.update(unsigned or {})
        return self.request(method, path + ("?" + sent_query if sent_query else ""), body, headers)

    def log(self):
        return json.loads(self.request("GET", "/__admin/log", None, {})[1])

    def assertRefused(self, answer, status, code, context):
        self.assertEqual((answer[0], "<Code>%s</Code>" % code in answer[1]), (status, True), (context, answer[1]))

    def test_query_pieces_added_or_removed_break_the_signature(self):
        cases = [  # signed query, sent query
            ("prefix=a", "prefix=a&c"),
            ("prefix=a", "a=0&prefix=a"),
            ("prefix=a", "prefix=a&x=1=2"),
            ("prefix=a&c", "prefix=a"),
            ("prefix=a&x=1=2", "prefix=a&x=1"),
        ]
        for signed_query, sent_query in cases:
            self.assertRefused(self.send("GET", "/zeblo", signed_query, sent_query), 403, "SignatureDoesNotMatch", sent_query)
        for query in ("prefix=a", "prefix=a&c", "a=0&prefix=a", "prefix=a&x=1=2", "prefix=a&&"):
            self.assertEqual(self.send("GET", "/zeblo", query, query)[0], 200, query)

    def test_a_bare_piece_appended_to_a_presigned_url_breaks_it(self):
        self.assertEqual(self.send("PUT", "/zeblo/a%20b.wav", "", "", b"voice")[0], 200)
        url = "/zeblo/a%20b.wav?" + presigned_query("GET", "/zeblo/a%20b.wav", 60)
        self.assertRefused(self.request("GET", url + "&versionId", None, {"Host": HOST}), 403, "SignatureDoesNotMatch", "versionId")
        signed_bare = presigned_query("GET", "/zeblo/a%20b.wav", 60, extra="&versionId")
        self.assertEqual(self.request("GET", "/zeblo/a%20b.wav?" + signed_bare, None, {"Host": HOST})[:2], (200, "voice"))

    def test_unsigned_service_headers_are_refused_by_name(self):
        cases = [
            ({"x-cld-meta-colour": "red"}, "x-cld-meta-colour"),
            ({"X-Cld-Copy-Source": "zeblo/other"}, "x-cld-copy-source"),
        ]
        for unsigned, name in cases:
            answer = self.send("PUT", "/zeblo/" + name, "", "", b"voice", unsigned=unsigned)
            self.assertRefused(answer, 403, "AccessDenied", name)
            self.assertIn(name, answer[1])
            self.assertEqual(self.request("GET", "/__admin/objects/zeblo/" + name, None, {})[0], 404, name)
            self.assertEqual(self.send("PUT", "/zeblo/" + name, "", "", b"voice", signed=unsigned)[0], 200, name)
        self.assertEqual([entry["operation"] for entry in self.log() if entry["status"] == 200], ["PutObject", "CopyObject"])

    def test_a_captured_part_replayed_under_another_number_is_not_stored(self):
        status, text, _ = self.send("POST", "/zeblo/v.wav", "uploads", "uploads")
        self.assertEqual(status, 200, text)
        upload = re.search(r"<UploadId>([^<]+)</UploadId>", text).group(1)
        part = "partNumber=1&uploadId=" + upload
        self.assertEqual(self.send("PUT", "/zeblo/v.wav", part, part, b"one")[0], 200)
        twice = "partNumber=2&" + part
        self.assertRefused(self.send("PUT", "/zeblo/v.wav", part, twice, b"one"), 403, "SignatureDoesNotMatch", "replayed")
        self.assertRefused(self.send("PUT", "/zeblo/v.wav", twice, twice, b"one"), 400, "InvalidArgument", "signed twice")
        listed = self.send("GET", "/zeblo/v.wav", "uploadId=" + upload, "uploadId=" + upload)[1]
        self.assertEqual(re.findall(r"<PartNumber>(\d+)</PartNumber>", listed), ["1"])


class IndependentSignerTest(ServerTestCase):
    """sign_request.sh shares no code with this server: what it signs passes
    here in every form the service uses, and one changed byte does not."""

    def send(self, method, path, query="", body=b"", headers=(), tamper=None):
        with open(os.path.join(self.scratch, "body"), "wb") as out:
            out.write(body)
        arguments = [os.path.join(HERE, "sign_request.sh"), "-f", out.name]
        for header in headers:
            arguments += ["-H", header]
        url = "http://%s%s%s" % (HOST, path, "?" + query if query else "")
        lines = subprocess.run(arguments + [method, url, ACCESS, SECRET], capture_output=True, check=True, text=True).stdout
        signed = dict(line.split(": ", 1) for line in lines.splitlines())
        signed["Host"] = HOST
        path, query = tamper(path, query, signed) if tamper else (path, query)
        return self.request(method, path + ("?" + query if query else ""), body, signed)

    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.scratch)

    def test_signed_forms_pass_and_a_change_breaks_them(self):
        status, text, _ = self.send("POST", "/zeblo/a%20b%2Bc.wav", "uploads")
        self.assertEqual(status, 200, text)
        upload = re.search(r"<UploadId>([^<]+)</UploadId>", text).group(1)
        cases = [  # method, path, query, body, headers, status
            ("PUT", "/zeblo/a%20b%2Bc.wav", "partNumber=1&uploadId=" + upload, b"one", (), 200),
            ("PUT", "/zeblo/%7Ek%C3%A9y", "", b"voice", ("Content-Type: audio/wav", "x-cld-meta-colour: dark  red"), 200),
            ("GET", "/zeblo/%7Ek%C3%A9y", "", b"", ("Range: bytes=1-2",), 206),
            ("GET", "/zeblo", "prefix=%7E&max-keys=5&encoding-type", b"", (), 200),
            ("PUT", "/zeblo/copy", "", b"", ("x-cld-copy-source: zeblo/%7Ek%C3%A9y",), 200),
            ("DELETE", "/zeblo/a%20b%2Bc.wav", "uploadId=" + upload, b"", (), 204),
        ]
        for method, path, query, body, headers, status in cases:
            answer = self.send(method, path, query, body, headers)
            self.assertEqual(answer[0], status, (method, path, query, answer[1]))
        self.assertEqual(self.send("GET", "/zeblo/%7Ek%C3%A9y")[1], "voice")
        tamperings = [
            lambda path, query, headers: (path + "x", query),
            lambda path, query, headers: (path, query + "&c"),
            lambda path, query, headers: (path, headers.update({"Content-Type": "text/plain"}) or query),
        ]
        for tamper in tamperings:
            answer = self.send("GET", "/zeblo/%7Ek%C3%A9y", "", b"", ("Content-Type: audio/wav",), tamper)
            self.assertIn("<Code>SignatureDoesNotMatch</Code>", answer[1])


class IdentityServicesTest(ServerTestCase):
    POOL = "us-east-1:00000000-0000-4000-8000-000000000001"

    def identity(self, operation, document):
        status, text, _ = self.request("POST", "/", json.dumps(document).encode(), {
            "Host": "persona-identity.us-east-1.cloud.test", "Content-Type": "application/x-cld-json-1.1",
            "X-Cld-Target": "CLDPersonaIdentityService." + operation})
        return status, json.loads(text)

    def sts(self, form, headers=None):
        status, text, _ = self.request("POST", "/", form.encode(), dict(headers or {}, Host="sts.cloud.test"))
        return status, text

    def test_issued_credentials_sign_uploads_with_their_token_until_they_expire(self):
        status, answer = self.identity("GetId", {"IdentityPoolId": self.POOL})
        self.assertEqual(status, 200)
        status, answer = self.identity("GetCredentialsForIdentity", {"IdentityId": answer["IdentityId"]})
        self.assertEqual(status, 200)
        credentials = answer["Credentials"]
        self.assertGreater(credentials["Expiration"], time.time() + 3000)

        def put(token):
            headers, *_ = signed_headers("PUT", "/zeblo/t.bin", b"x", {"X-Cld-Security-Token": token},
                                         access=credentials["AccessKeyId"], secret=credentials["SecretKey"])
            return self.request("PUT", "/zeblo/t.bin", b"x", headers)

        self.assertEqual(put(credentials["SessionToken"])[0], 200)
        self.assertIn("InvalidToken", put("another-token")[1])
        self.request("POST", "/__admin/clock", b'{"offset": 3700}', {})
        answer = put(credentials["SessionToken"])
        self.assertIn("<Code>ExpiredToken<", answer[1])

    def test_a_presigned_url_of_temporary_credentials_carries_their_token(self):
        answer = self.identity("GetId", {"IdentityPoolId": self.POOL})[1]
        credentials = self.identity("GetCredentialsForIdentity", {"IdentityId": answer["IdentityId"]})[1]["Credentials"]

        def get(token):
            query = presigned_query("GET", "/zeblo/t.bin", 60, access=credentials["AccessKeyId"], secret=credentials["SecretKey"],
                                    extra="&x-cld-security-token=" + urllib.parse.quote(token, safe=""))
            return self.request("GET", "/zeblo/t.bin?" + query, None, {"Host": HOST})

        self.assertIn("<Code>NoSuchKey<", get(credentials["SessionToken"])[1])  # accepted, and nothing stored there
        self.assertIn("<Code>InvalidToken<", get("another-token")[1])

    def test_identity_errors_carry_their_type_and_status(self):
        cases = [
            ("GetId", {"IdentityPoolId": "us-east-1:nope"}, 404, "ResourceNotFoundException"),
            ("GetId", {"IdentityPoolId": self.POOL, "Logins": {"login.example": "forged"}}, 403, "NotAuthorizedException"),
            ("GetOpenIdToken", {"IdentityId": "us-east-1:gone"}, 404, "ResourceNotFoundException"),
            ("ListIdentities", {}, 403, "MissingAuthenticationToken"),
        ]
        for operation, document, status, name in cases:
            answer = self.identity(operation, document)
            self.assertEqual(answer[0], status, operation)
            self.assertEqual(answer[1]["__type"].rpartition("#")[2], name)

    def test_logins_keep_their_identity(self):
        logins = {"login.example": "valid-kid"}
        first = self.identity("GetId", {"IdentityPoolId": self.POOL, "Logins": logins})[1]["IdentityId"]
        self.assertEqual(self.identity("GetId", {"IdentityPoolId": self.POOL, "Logins": logins})[1]["IdentityId"], first)
        self.assertEqual(self.identity("GetCredentialsForIdentity", {"IdentityId": first})[0], 403)

    def test_token_service_answers_wrapped_results_and_error_responses(self):
        status, text = self.sts("Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Arole&RoleSessionName=s"
                                "&WebIdentityToken=web-kid")
        self.assertEqual(status, 200)
        self.assertRegex(text, r"^<AssumeRoleWithWebIdentityResponse[^>]*><AssumeRoleWithWebIdentityResult>.*"
                               r"<Expiration>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ</Expiration>")
        cases = [
            ("Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=a&RoleSessionName=s&WebIdentityToken=forged", 400,
             "InvalidIdentityToken"),
            ("Action=AssumeRole&Version=2011-06-15&RoleArn=a&RoleSessionName=s", 403, "MissingAuthenticationToken"),
            ("Action=GetSessionToken&Version=1999-01-01", 403, "MissingAuthenticationToken"),
        ]
        for form, status, code in cases:
            answer = self.sts(form)
            self.assertEqual(answer[0], status, form)
            self.assertRegex(answer[1], r"^<ErrorResponse[^>]*><Error><Type>Sender</Type><Code>%s</Code>" % code)


if __name__ == "__main__":
    unittest.main()
