#!/usr/bin/env python3
"""Fails when the folders of the libraries include each other in a loop.

Each folder below names the folders it builds on directly. The table itself
must run one way (a loop in it is refused), and a file may include headers of
its own folder and of every folder reachable downwards from it, and nothing
else of the folders listed here. A subfolder counts as its parent unless it is
listed itself. Every folder of a checked top-level directory that holds
sources must belong to a listed one, so that a new folder is not left out.
A header may be listed on its own, as a folder of one file: a library that
builds on nothing else of that header's folder may then include it.

Usage: check_include_order.py REPOSITORY_ROOT
"""

import os
import re
import sys

# folder -> the folders right below it.
BUILDS_ON = {
    # The lock contracts and the mutex that carries them: headers only, the
    # target platform_locks (platform/foundation/CMakeLists.txt).
    "platform/foundation/ThreadSafety.h": [],
    "platform/foundation/Mutex.h": ["platform/foundation/ThreadSafety.h"],
    # The platform layer, one library per folder (platform/CMakeLists.txt).
    "platform/foundation": ["platform/foundation/Mutex.h"],
    "platform/runloop": ["platform/foundation"],
    "platform/security": ["platform/foundation"],
    "platform/xml": ["platform/foundation"],
    "platform/store": ["platform/runloop"],
    "platform/net": ["platform/runloop"],
    "platform/audio": ["platform/runloop"],
    "platform/http": ["platform/runloop", "platform/security"],
    "platform/ui": ["platform/http"],
    # The voice-effect engine stands alone but for the lock contracts; the web
    # client and the overlay stand on the platform.
    "vfx": ["platform/foundation/Mutex.h"],
    "webclient": ["platform/http", "platform/xml"],
    "webclient/views": ["webclient", "platform/ui"],
    "hud": ["platform/ui"],
    # The analytics SDK.
    "Analytics/Tracking": ["platform/runloop", "platform/security"],
    "Analytics/Storage": ["Analytics/Tracking", "platform/store"],
    "Analytics/Dispatch": ["Analytics/Storage", "platform/http"],
    "Analytics/Entry": ["Analytics/Dispatch"],
    "Analytics/UI": ["Analytics/Entry", "platform/ui"],
    # The tag manager, on the analytics SDK.
    "TagManager/Util": ["platform/runloop"],
    "TagManager/Format": ["TagManager/Util"],
    "TagManager/DataLayer": ["TagManager/Format"],
    "TagManager/Delivery": ["TagManager/Format", "Analytics/Tracking", "platform/store", "platform/http"],
    "TagManager/Runtime": ["TagManager/DataLayer", "TagManager/Delivery", "Analytics/Entry"],
    "TagManager/Loading": ["TagManager/Runtime"],
    "TagManager/Container": ["TagManager/Loading"],
    "TagManager/UI": ["TagManager/Container", "platform/ui"],
    # The cloud SDK: the utilities, then what builds on them, then the request
    # pipeline, then the clients.
    "CLDCore/Utility": ["platform/runloop", "platform/security"],
    "CLDCore/Serialization": ["CLDCore/Utility", "platform/store", "platform/xml"],
    "CLDCore/ObjectCache": ["CLDCore/Utility"],
    "CLDCore/Contracts": ["CLDCore/Utility", "platform/http"],
    "CLDCore/DB": ["platform/runloop"],
    "CLDCore/Signing": ["CLDCore/Contracts"],
    "CLDCore/Networking": ["CLDCore/Signing", "CLDCore/Serialization"],
    "CLDCore/Keychain": ["CLDCore/Contracts"],
    "CLDCore/Service": ["CLDCore/Networking", "CLDCore/Keychain"],
    "CLDCore/Definitions": ["CLDCore/Service"],
    "CLDCore/STS": ["CLDCore/Definitions"],
    "CLDCore/PersonaIdentity": ["CLDCore/Definitions"],
    "CLDCore/Authentication": ["CLDCore/STS", "CLDCore/PersonaIdentity"],
    # The storage client of the cloud SDK.
    "CLDStorage/Model": ["CLDCore/Definitions"],
    "CLDStorage/Client": ["CLDStorage/Model"],
    "CLDStorage/PreSignedURL": ["CLDStorage/Client"],
    "CLDStorage/TransferManager": ["CLDStorage/Client", "CLDCore/ObjectCache"],
    "CLDStorage/TransferUtility": ["CLDStorage/PreSignedURL"],
    # The application: its libraries, then the program (app/main.cpp).
    "app/audio": ["platform/audio"],
    "app/networking": ["platform/net"],
    "app/controls": ["app/audio", "platform/ui"],
    "app/session": ["app/networking", "app/audio"],
    "app/services": ["CLDStorage/TransferManager", "Analytics/Entry", "webclient", "platform/ui", "platform/audio"],
    "app/screens": ["app/services", "app/session", "app/controls", "hud", "vfx"],
    "app": ["app/screens"],
}

# Both forms, '#include "x"' and '#include <x>' (and their next-in-path and
# import spellings), with any spacing around the hash.
INCLUDE = re.compile(r'^\s*#\s*(?:include|include_next|import)\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def included_path(root, path, line):
    """The repository path an include line of `path` names, or None.

    Read as the compiler reads it: a quoted name is first looked for beside
    the including file, then from the repository root (the one include
    directory of the libraries); a name in angle brackets only from the root.
    A name that climbs out ("../x") is always beside the file, found or not,
    so that a relative include of a missing header is still judged. A name
    that leaves the repository is none of its folders."""
    match = INCLUDE.match(line)
    if not match:
        return None
    quoted, angled = match.groups()
    name = quoted if quoted is not None else angled
    candidates = []
    if quoted is not None:
        beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
        climbs = name.startswith(("./", "../")) or "/../" in name
        if climbs or os.path.isfile(os.path.join(root, beside)):
            candidates.append(beside)
    if not candidates:
        candidates.append(os.path.normpath(name))
    resolved = candidates[0].replace(os.sep, "/")
    if resolved == ".." or resolved.startswith("../") or os.path.isabs(resolved):
        return None
    return resolved


def folder_of(path, table):
    """The listed folder a repository path belongs to, or None."""
    best = None
    for folder in table:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def find_loop(table):
    """A loop of the table as the list of its folders (the first one again at the end), or None."""
    state = {}

    def visit(folder, path):
        state[folder] = "open"
        for below in sorted(table[folder]):
            if below not in table:
                continue
            if state.get(below) == "open":
                return path[path.index(below):] + [below]
            if below not in state:
                loop = visit(below, path + [below])
                if loop:
                    return loop
        state[folder] = "done"
        return None

    # In sorted order, so that a loop is named the same way on every run.
    for start in sorted(table):
        if start not in state:
            loop = visit(start, [start])
            if loop:
                return loop
    return None


def table_problems(table):
    """What is wrong with the table itself: names it does not list, and a loop."""
    found = ["%s builds on %s, which is not listed" % (folder, below)
             for folder, belows in sorted(table.items()) for below in belows if below not in table]
    loop = find_loop(table)
    if loop:
        found.append("the table runs in a loop: " + " -> ".join(loop))
    return found


def reachable(folder, table):
    """The folders a file of `folder` may include from, itself among them."""
    seen = {folder}
    pending = [folder]
    while pending:
        for below in table[pending.pop()]:
            if below not in seen:
                seen.add(below)
                pending.append(below)
    return seen


def source_files(root, top):
    """Every source file below root/top, as a repository path."""
    for directory, subdirectories, names in os.walk(os.path.join(root, top)):
        subdirectories.sort()
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), root)


def tree_problems(root, table):
    """Listed folders that are missing, and source folders that no listed folder holds."""
    problems = ["%s is listed but not there" % folder
                for folder in sorted(table) if not os.path.exists(os.path.join(root, folder))]
    unlisted = set()
    for top in sorted({folder.split("/")[0] for folder in table}):
        for path in source_files(root, top):
            if folder_of(path, table) is None:
                unlisted.add(os.path.dirname(path))
    problems += ["%s holds sources but is not listed" % folder for folder in sorted(unlisted)]
    return problems


def back_includes(root, table):
    """Every include that does not run downwards, as (file, line number, header, its folder).

    The header is named by its repository path, however the line spelled it."""
    found = []
    for top in sorted({folder.split("/")[0] for folder in table}):
        for path in source_files(root, top):
            folder = folder_of(path, table)
            if folder is None:
                continue
            allowed = reachable(folder, table)
            with open(os.path.join(root, path), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    header = included_path(root, path, line)
                    if header is None:
                        continue
                    target = folder_of(header, table)
                    if target is not None and target not in allowed:
                        found.append((path, number, header, target))
    return found


def problems(root, table):
    """Every problem as a line of text; none when the tree keeps to the table."""
    found = table_problems(table)
    if found:
        return found
    found = tree_problems(root, table)
    for path, number, header, target in back_includes(root, table):
        found.append("%s:%d includes %s, from %s, which it does not build on" % (path, number, header, target))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = problems(sys.argv[1], BUILDS_ON)
    for line in found:
        print(line)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
