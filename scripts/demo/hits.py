#!/usr/bin/env python3
"""Counts each device's analytics hits: how many it numbered and how many its
collector received, by hit number.

Usage: hits.py LABEL LIBRARY_DIR COLLECTOR_LOG [LABEL LIBRARY_DIR COLLECTOR_LOG ...]

LIBRARY_DIR is the device's Library directory, whose analytics-aux-v4.sql
keeps, per tracking id, the number of the last hit the device made (numbers
start at 0). COLLECTOR_LOG is the collector's log (one JSON line per request).
Prints one line per device, "LABEL: <sent> sent, <received> received, <what
was lost>", and exits 1 when a device made no hit, or one of its hits is
missing, came twice, or was refused by the collector.
"""
import json
import os
import sqlite3
import sys


def numbered(library):
    path = os.path.join(library, "analytics-aux-v4.sql")
    if not os.path.exists(path):
        return set()
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        rows = db.execute("SELECT tid, hit_number FROM properties").fetchall()
    return {(tid, number) for tid, last in rows for number in range(0, int(last) + 1)}


def received(log):
    hits, refused = [], 0
    if os.path.exists(log):
        with open(log) as lines:
            for line in lines:
                entry = json.loads(line)
                if entry.get("error") or not str(entry.get("answer", "200")).startswith("2"):
                    refused += 1
                    continue
                for hit in entry.get("hits", []):
                    pairs = dict(hit)
                    if "_s" in pairs:
                        hits.append((pairs.get("tid", ""), int(pairs["_s"])))
    return hits, refused


def count(library, log):
    """One device's line and whether all its hits arrived once."""
    sent = numbered(library)
    hits, refused = received(log)
    unique = set(hits)
    lost = sorted(sent - unique)
    twice = len(hits) - len(unique)
    problems = [] if sent else ["no hit made"]
    if lost:
        problems.append("%d lost (hit numbers %s)" % (len(lost), ", ".join(str(n) for _, n in lost[:10])))
    if twice:
        problems.append("%d received twice" % twice)
    if refused:
        problems.append("%d requests refused" % refused)
    if unique - sent:
        problems.append("%d not numbered by this device" % len(unique - sent))
    line = "%d sent, %d received, %s" % (len(sent), len(unique), "; ".join(problems) or "none lost")
    return line, not problems and bool(sent)


def main():
    arguments = sys.argv[1:]
    if not arguments or len(arguments) % 3:
        sys.exit(__doc__)
    width = max(len(label) for label in arguments[0::3]) + 2
    whole = True
    for label, library, log in zip(arguments[0::3], arguments[1::3], arguments[2::3]):
        line, good = count(library, log)
        print("%-*s%s" % (width, label + ":", line))
        whole = whole and good
    sys.exit(0 if whole else 1)

if __name__ == "__main__":
    main()
