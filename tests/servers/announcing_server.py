#!/usr/bin/env python3
"""A stand-in server for the tests of ServerProcess.h: it says what it is
told to on standard output as its first line (nothing with --silent; it
ends at once with --quit), then waits until its standard input closes, as
every test server does, listening on nothing.

Usage: announcing_server.py (--say LINE | --silent | --quit)
"""

import sys


def main(arguments):
    if arguments[:1] == ["--quit"]:
        return 0
    if arguments[:1] == ["--say"]:
        print(arguments[1], flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
