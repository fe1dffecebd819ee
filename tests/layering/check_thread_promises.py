#!/usr/bin/env python3
"""Fails when a header promises a thread or a sequence that nothing checks.

A header whose comments say "main thread only", "worker thread only",
"called on the main thread", "belongs to the thread that made it" or "checked
in debug builds" makes a promise that debug builds must check at the entry
points, with the macros of platform/runloop/SequenceAffinity.h. The check
reads the header and the sources of its library that define members of
its classes; one of them must use WT_ASSERT_ON_SEQUENCE or WT_ASSERT_ON_MAIN_THREAD.
A header of interfaces only (no function bodies and no sources) is left to
the classes that implement it, which make their own promise.

Usage: check_thread_promises.py REPOSITORY_ROOT
"""

import os
import re
import sys

# The directories of the libraries and the application.
TOPS = ["platform", "app", "Analytics", "TagManager", "CLDCore", "CLDStorage", "vfx", "webclient", "hud"]

PROMISES = [
    re.compile(r"\b\w+ thread only\b", re.I),
    re.compile(r"//\s*Called on the main thread\b"),
    re.compile(r"\bbelongs to the (?:thread|sequence|queue) that (?:made|makes|created|creates) it\b", re.I),
    re.compile(r"\bchecked in debug\b", re.I),
]
CHECK = re.compile(r"\bWT_ASSERT_ON_(?:SEQUENCE|MAIN_THREAD)\s*\(")
# The file that defines the macros describes them in the words of a promise.
MECHANISM = re.compile(r"#\s*define\s+WT_ASSERT_ON_SEQUENCE\b")
CLASS = re.compile(r"^\s*(?:class|struct)\s+(\w+)\b[^;]*$", re.M)
SOURCE_SUFFIXES = (".cpp", ".cc")
BODY = re.compile(r"\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:final\s*)?\{")


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def promise_of(text):
    """The words of the first promise of a thread in the header's comments, or None.

    The lines of one comment are read as one text, so that a promise broken
    over two lines still counts."""
    blocks, block = [], []
    for line in text.splitlines() + [""]:
        comment = line.find("//")
        if comment >= 0:
            block.append(line[comment:].lstrip("/").strip())
        elif block:
            blocks.append("// " + " ".join(block))
            block = []
    for comment in blocks:
        for promise in PROMISES:
            match = promise.search(comment)
            if match:
                return match.group(0).lstrip("/ ")
    return None


def library_of(header):
    """The folder of the header's library: its first two path components."""
    return "/".join(header.split("/")[:2]) if header.count("/") >= 2 else os.path.dirname(header)


def member_sources(root, header, classes):
    """The sources of the header's library that define members of its classes, as repository paths."""
    # A definition starts at the beginning of a line; calls and uses are indented or end in ';'.
    defines = re.compile(r"^[A-Za-z_][^;\n]*\b(?:%s)::~?\w+\s*\([^;]*$" % "|".join(map(re.escape, classes)), re.M)
    found = []
    for directory, subdirectories, names in os.walk(os.path.join(root, library_of(header))):
        subdirectories.sort()
        for name in sorted(names):
            path = os.path.relpath(os.path.join(directory, name), root)
            if name.endswith(SOURCE_SUFFIXES) and classes and defines.search(read(os.path.join(root, path))):
                found.append(path)
    return found


def headers(root):
    for top in TOPS:
        for directory, subdirectories, names in os.walk(os.path.join(root, top)):
            subdirectories.sort()
            for name in sorted(names):
                if name.endswith((".h", ".hpp")):
                    yield os.path.relpath(os.path.join(directory, name), root)


def problems(root):
    """Every header whose promise no source checks, as a line of text."""
    found = []
    for header in headers(root):
        text = read(os.path.join(root, header))
        promise = promise_of(text)
        if promise is None or MECHANISM.search(text):
            continue
        sources = member_sources(root, header, CLASS.findall(text))
        if not sources and not BODY.search(text):
            continue  # interfaces: their implementations keep the promise
        if not any(CHECK.search(read(os.path.join(root, path))) for path in [header] + sources):
            found.append("%s promises \"%s\" but neither it nor %s checks it with WT_ASSERT_ON_SEQUENCE "
                         "or WT_ASSERT_ON_MAIN_THREAD" % (header, promise, ", ".join(sources) or "any source"))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = problems(sys.argv[1])
    for line in found:
        print(line)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
