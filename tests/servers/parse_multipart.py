#!/usr/bin/env python3
"""Parses a multipart/form-data body with Python's email parser.

Usage: parse_multipart.py CONTENT_TYPE BODY_FILE [CONTENT_TYPE BODY_FILE ...]

Prints a JSON array with one object per body: "multipart" (whether the parser saw a multipart
message), "boundary", "defects" (count of parser complaints) and "parts", each
with "name", "filename", "content_type", "headers" (names in order) and
"body" (base64).
"""
import base64, json, sys
from email import policy
from email.parser import BytesParser


def parse(content_type, path):
    with open(path, "rb") as source:
        body = source.read()
    message = BytesParser(policy=policy.HTTP).parsebytes(b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    defects = len(message.defects)
    parts = []
    if message.is_multipart():
        for part in message.iter_parts():
            defects += len(part.defects)
            payload = part.get_payload(decode=True) or b""
            parts.append({
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_filename(),
                "content_type": part.get("Content-Type"),
                "headers": list(part.keys()),
                "body": base64.b64encode(payload).decode(),
            })
    return {"multipart": message.is_multipart(), "boundary": message.get_boundary(), "defects": defects, "parts": parts}


arguments = sys.argv[1:]
print(json.dumps([parse(arguments[i], arguments[i + 1]) for i in range(0, len(arguments) - 1, 2)]))
