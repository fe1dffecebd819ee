#!/usr/bin/env python3
"""Signs one header-authenticated storage request with the service's own
signing rules (those the server checks) and prints its headers, one per line,
for a plain HTTP client such as curl to send: a second signer, independent of
the project's client code.

    sign_headers.py METHOD URL ACCESS_KEY SECRET_KEY [BODY_FILE]
"""
import datetime
import hashlib
import os
import sys
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from storage_server import (ALGORITHM, EMPTY_SHA256, TERMINATOR, canonical_path,  # noqa: E402
                            canonical_request, derive_key, hmac_sha256, string_to_sign)

REGION = "us-east-1"
SERVICE = "storage"


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as body:
        for block in iter(lambda: body.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main(argv):
    if len(argv) not in (5, 6):
        sys.exit(__doc__)
    method, url, access, secret = argv[1:5]
    payload = file_sha256(argv[5]) if len(argv) == 6 else EMPTY_SHA256
    parts = urlsplit(url)
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    scope = "/".join([date[:8], REGION, SERVICE, TERMINATOR])
    headers = [("host", parts.netloc), ("x-cld-content-sha256", payload), ("x-cld-date", date)]
    signed = ";".join(name for name, _ in headers)
    canonical = canonical_request(method, canonical_path(parts.path, SERVICE), parts.query, headers, signed, payload)
    key = derive_key(secret, date[:8], REGION, SERVICE)
    signature = hmac_sha256(key, string_to_sign(date, scope, canonical)).hex()
    print("x-cld-content-sha256: " + payload)
    print("X-Cld-Date: " + date)
    print("Authorization: %s Credential=%s/%s, SignedHeaders=%s, Signature=%s" % (ALGORITHM, access, scope, signed, signature))


if __name__ == "__main__":
    main(sys.argv)
