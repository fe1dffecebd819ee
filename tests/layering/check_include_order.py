#!/usr/bin/env python3
"""Fails when a source file includes a header from a folder above its own.

Each folder below names the folders it builds on directly; a file may include
headers of its own folder and of every folder reachable downwards from it, and
nothing else of the folders listed here (a subfolder counts as its parent
unless it is listed itself). Folders not listed are not checked.

Usage: check_include_order.py REPOSITORY_ROOT
"""

import os
import re
import sys

# folder -> the folders right below it.
BUILDS_ON = {
    # The analytics SDK.
    "Analytics/Tracking": [],
    "Analytics/Storage": ["Analytics/Tracking"],
    "Analytics/Dispatch": ["Analytics/Storage"],
    "Analytics/Entry": ["Analytics/Dispatch"],
    "Analytics/UI": ["Analytics/Entry"],
    # The tag manager, on the analytics SDK.
    "TagManager/Util": [],
    "TagManager/Format": ["TagManager/Util"],
    "TagManager/DataLayer": ["TagManager/Format"],
    "TagManager/Delivery": ["TagManager/Format", "Analytics/Tracking"],
    "TagManager/Runtime": ["TagManager/DataLayer", "TagManager/Delivery", "Analytics/Entry"],
    "TagManager/Loading": ["TagManager/Runtime"],
    "TagManager/Container": ["TagManager/Loading"],
    "TagManager/UI": ["TagManager/Container"],
    # The cloud SDK: foundations, then the request pipeline, then the clients.
    "CLDCore/Utility": ["CLDCore/Serialization", "CLDCore/ObjectCache", "CLDCore/Contracts"],
    "CLDCore/Serialization": ["CLDCore/Utility", "CLDCore/ObjectCache", "CLDCore/Contracts"],
    "CLDCore/ObjectCache": ["CLDCore/Utility", "CLDCore/Serialization", "CLDCore/Contracts"],
    "CLDCore/Contracts": ["CLDCore/Utility", "CLDCore/Serialization", "CLDCore/ObjectCache"],
    "CLDCore/DB": [],
    "CLDCore/Signing": ["CLDCore/Contracts"],
    "CLDCore/Networking": ["CLDCore/Signing"],
    "CLDCore/Keychain": ["CLDCore/Contracts"],
    "CLDCore/Service": ["CLDCore/Networking", "CLDCore/Keychain"],
    "CLDCore/Definitions": ["CLDCore/Service"],
    "CLDCore/STS": ["CLDCore/Definitions"],
    "CLDCore/PersonaIdentity": ["CLDCore/Definitions"],
    "CLDCore/Authentication": ["CLDCore/STS", "CLDCore/PersonaIdentity"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def folder_of(path):
    """The listed folder a repository path belongs to, or None."""
    best = None
    for folder in BUILDS_ON:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def reachable(folder):
    """The folders a file of `folder` may include from, itself among them."""
    seen = {folder}
    pending = [folder]
    while pending:
        for below in BUILDS_ON[pending.pop()]:
            if below not in seen:
                seen.add(below)
                pending.append(below)
    return seen


def back_includes(root):
    """Every include that runs upwards, as (file, line number, header, its folder)."""
    found = []
    for folder in sorted(BUILDS_ON):
        allowed = reachable(folder)
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                if folder_of(path) != folder:
                    continue
                with open(os.path.join(root, path), encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = folder_of(match.group(1))
                        if target is not None and target not in allowed:
                            found.append((path, number, match.group(1), target))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    missing = [folder for folder in BUILDS_ON if not os.path.isdir(os.path.join(root, folder))]
    unknown = sorted({below for belows in BUILDS_ON.values() for below in belows} - BUILDS_ON.keys())
    if missing or unknown:
        sys.exit("the folder table is out of date: missing %s, unlisted %s" % (missing, unknown))
    found = back_includes(root)
    for path, number, header, target in found:
        print("%s:%d includes %s, from %s, which it does not build on" % (path, number, header, target))
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
