#!/usr/bin/env python3
"""Counts one device's analytics hits: how many it numbered and how many the
collector received, by hit number.

Usage: demo-hits.py LIBRARY_DIR COLLECTOR_LOG

LIBRARY_DIR is the device's Library directory, whose analytics-aux-v4.sql
keeps, per tracking id, the number of the last hit the device made (numbers
start at 0). COLLECTOR_LOG is the collector's log (one JSON line per request).
Prints one line, "<sent> sent, <received> received, <what was lost>", and
exits 1 when a hit is missing, came twice, or the collector refused one.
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


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sent = numbered(sys.argv[1])
    hits, refused = received(sys.argv[2])
    unique = set(hits)
    lost = sorted(sent - unique)
    twice = len(hits) - len(unique)
    problems = []
    if lost:
        problems.append("%d lost (hit numbers %s)" % (len(lost), ", ".join(str(n) for _, n in lost[:10])))
    if twice:
        problems.append("%d received twice" % twice)
    if refused:
        problems.append("%d requests refused" % refused)
    if unique - sent:
        problems.append("%d not numbered by this device" % len(unique - sent))
    print("%d sent, %d received, %s" % (len(sent), len(unique), "; ".join(problems) or "none lost"))
    sys.exit(1 if problems or not sent else 0)


if __name__ == "__main__":
    main()
