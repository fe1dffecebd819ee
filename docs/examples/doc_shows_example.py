#!/usr/bin/env python3
"""Checks that a guide shows a documentation example whole.

  doc_shows_example.py GUIDE EXAMPLE_DIR

A file of the example is shown as a fenced block right after a line naming
it: "`resources/Main.layout`:". Every file of the example is shown so, with
its text exactly, and every block named so is a file of the example: a reader
who writes the blocks into a folder has the example. Prints each difference
and exits 1 when there is one.
"""
import os
import re
import sys

NAMED = re.compile(r"^`([^`\s]+)`:$")
FENCE = "```"


def shown_files(guide):
    """The guide's named blocks, by name, each with its text."""
    lines = guide.split("\n")
    shown, faults = {}, []
    for i, line in enumerate(lines[:-1]):
        name = NAMED.match(line)
        if not name or not lines[i + 1].startswith(FENCE):
            continue
        try:
            end = lines.index(FENCE, i + 2)
        except ValueError:
            faults.append("%s: its block is not closed" % name.group(1))
            continue
        if name.group(1) in shown:
            faults.append("%s: shown twice" % name.group(1))
        shown[name.group(1)] = "\n".join(lines[i + 2:end]) + "\n"
    return shown, faults


def example_files(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as text:
                found[os.path.relpath(path, folder)] = text.read()
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as guide:
        shown, faults = shown_files(guide.read())
    files = example_files(sys.argv[2])
    for name in sorted(files.keys() - shown.keys()):
        faults.append("%s: a file of the example the guide does not show" % name)
    for name in sorted(shown.keys() - files.keys()):
        faults.append("%s: shown in the guide, but no file of the example" % name)
    for name in sorted(files.keys() & shown.keys()):
        if files[name] != shown[name]:
            faults.append("%s: the guide shows other text than the file" % name)
    for fault in faults:
        print("!! " + fault)
    print("%d files shown as they are, %d faults" % (len(files.keys() & shown.keys()), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
