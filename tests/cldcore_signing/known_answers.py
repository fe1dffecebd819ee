#!/usr/bin/env python3
"""Computes the known answers of SignatureV4Test.cpp from the published
signing rules with nothing but Python's hmac and hashlib: no code of the
client or of the local storage server. Run it to check or to extend them.

Canonical query: each piece split at its first "=" (a bare name gets an empty
value), name and value decoded once and escaped again (every byte but the
unreserved ones, upper-case digits), sorted by name, then value. Canonical
headers: lower-cased names, each value trimmed of spaces and tabs at both ends
with inner runs as one space."""
import hashlib, hmac, re
from urllib.parse import unquote_to_bytes

SECRET = "EXAMPLEKEYexampleSecretKey/0000000000000"
DATE = "20261212T101530Z"
UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")


def escaped(data):
    return "".join(chr(c) if c in UNRESERVED else "%%%02X" % c for c in data)


def canonical_query(query):
    pieces = [piece.partition("=") for piece in query.split("&") if piece]
    pairs = sorted((escaped(unquote_to_bytes(n)), escaped(unquote_to_bytes(v))) for n, _, v in pieces)
    return "&".join("%s=%s" % pair for pair in pairs)


def signature(method, path, query, headers, payload_hash, service):
    names = sorted(headers, key=str.lower)
    block = "".join("%s:%s\n" % (n.lower(), re.sub(r"[ \t]+", " ", headers[n].strip(" \t"))) for n in names)
    signed = ";".join(n.lower() for n in names)
    canonical = "\n".join([method, path, canonical_query(query), block, signed, payload_hash])
    scope = "%s/us-east-1/%s/cld4_request" % (DATE[:8], service)
    to_sign = "\n".join(["CLD4-HMAC-SHA256", DATE, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("CLD4" + SECRET).encode()
    for message in (DATE[:8], "us-east-1", service, "cld4_request"):
        key = hmac.new(key, message.encode(), hashlib.sha256).digest()
    return hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()


EMPTY = hashlib.sha256(b"").hexdigest()
HELLO = hashlib.sha256(b"hello").hexdigest()
STORAGE = {"Content-Length": "5", "Content-Type": "binary/octet-stream", "Host": "storage.cloud.test",
           "x-cld-content-sha256": HELLO, "X-Cld-Date": DATE}

print("HeaderFormKnownAnswer", signature(
    "GET", "/a%2520b/c~d", "b=2&a=1&A=3&flag&x=y=z&a=9",
    {"Host": "sts.cloud.test", "User-Agent": "agent  with\t spaces", "X-Cld-Date": DATE, "X-Custom": "a   b"}, EMPTY, "sts"))
print("StorageFormWithDataBodyKnownAnswer", signature("PUT", "/zeblo/Ab%2Bc.wav", "", STORAGE, HELLO, "storage"))
print("PaddedValuesAndAHandWrittenQueryKnownAnswer", signature(
    "PUT", "/zeblo/k.bin", "tag=a%2fb&x=y=z&s=a+b&e=%7e&uploads",
    dict(STORAGE, **{"x-cld-meta-a": "1 ", "x-cld-meta-b": "  two   words\t"}), HELLO, "storage"))
