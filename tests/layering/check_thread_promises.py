#!/usr/bin/env python3
"""Fails when a thread promise has no death test that shows it kept.

A promise is read from declarations, not from comments: an object promises a
thread or a sequence when its code checks one, with the macros of
platform/runloop/SequenceAffinity.h (WT_ASSERT_ON_SEQUENCE,
WT_ASSERT_READ_ON_SEQUENCE, WT_ASSERT_ON_MAIN_THREAD). Each check names its
object, as a string literal or a constant of its library holding one, and a
wrong-thread call aborts with "<object>::<method> called on ...". The check
requires:

- every object so named has a death test: a test source under tests/ that
  runs death tests (EXPECT_DEATH, ASSERT_DEATH or expectEachAborts) and holds
  a string literal with "<object>::<method> called on";
- every class that declares a checker member (WT_SEQUENCE_AFFINITY,
  WT_SEQUENCE_AFFINITY_AT_FIRST_USE) checks it somewhere in its library: a
  member no entry point checks promises nothing.

Usage: check_thread_promises.py REPOSITORY_ROOT
"""

import os
import re
import sys

# The directories of the libraries and the application.
TOPS = ["platform", "app", "Analytics", "TagManager", "CLDCore", "CLDStorage", "vfx", "webclient", "hud"]
SUFFIXES = (".h", ".hpp", ".cpp", ".cc")

CHECK = re.compile(r"\b(?:WT_ASSERT_ON_SEQUENCE|WT_ASSERT_READ_ON_SEQUENCE)"
                   r"\s*\(\s*([\w.\->]+)\s*,\s*(\"[^\"]*\"|\w+)\s*\)"
                   r"|\bWT_ASSERT_ON_MAIN_THREAD\s*\(\s*(\"[^\"]*\"|\w+)\s*\)")
MEMBER = re.compile(r"\b(?:WT_SEQUENCE_AFFINITY|WT_SEQUENCE_AFFINITY_AT_FIRST_USE)\s*\(\s*(\w+)\s*\)\s*;")
CLASS = re.compile(r"^\s*(?:class|struct)\s+(\w+)\b[^;{]*\{", re.M)
CONSTANT = r"\b%s\s*=\s*\"([^\"]+)\""
DEATH_TEST = re.compile(r"\b(?:EXPECT_DEATH|ASSERT_DEATH|expectEachAborts)\s*\(")
LITERAL = re.compile(r"\"((?:[^\"\\\n]|\\.)*)\"")
NAMED = re.compile(r"(\w+)::\S+ called on")


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def code_of(text):
    """The text without its comments and preprocessor definitions (the macros' own)."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    lines = []
    for line in text.splitlines():
        if line.lstrip().startswith("#define"):
            lines.append("")
            continue
        lines.append(re.sub(r"//.*", "", line))
    return "\n".join(lines)


def library_of(path):
    """The folder of the file's library: its first two path components."""
    return "/".join(path.split("/")[:2]) if path.count("/") >= 2 else os.path.dirname(path)


def walk(root, tops, suffixes):
    for top in tops:
        for directory, subdirectories, names in os.walk(os.path.join(root, top)):
            subdirectories.sort()
            for name in sorted(names):
                if name.endswith(suffixes):
                    yield os.path.relpath(os.path.join(directory, name), root)


def class_bodies(code):
    """(class name, body text) for each class or struct defined in the code."""
    for match in CLASS.finditer(code):
        depth, start = 0, match.end() - 1
        for index in range(start, len(code)):
            if code[index] == "{":
                depth += 1
            elif code[index] == "}":
                depth -= 1
                if depth == 0:
                    yield match.group(1), code[start:index]
                    break


def promises(root):
    """What the sources promise: (named objects by where each is first checked,
    unchecked members as lines of text)."""
    sources = {path: code_of(read(os.path.join(root, path))) for path in walk(root, TOPS, SUFFIXES)}
    by_library = {}
    for path, code in sources.items():
        by_library.setdefault(library_of(path), []).append(path)

    def resolve(name, path):
        if name.startswith('"'):
            return name.strip('"')
        for candidate in [path] + by_library[library_of(path)]:
            found = re.search(CONSTANT % re.escape(name), sources[candidate])
            if found:
                return found.group(1)
        return None

    named, checked_members, unresolved = {}, {}, []
    for path, code in sources.items():
        for match in CHECK.finditer(code):
            line = code.count("\n", 0, match.start()) + 1
            member, name = (match.group(1), match.group(2)) if match.group(2) else (None, match.group(3))
            if member:
                checked_members.setdefault(library_of(path), set()).add(member.split(".")[-1].split(">")[-1])
            value = resolve(name, path)
            if value is None:
                unresolved.append("%s:%d names its object with %s, which is no string constant of its library"
                                  % (path, line, name))
                continue
            named.setdefault(value, "%s:%d" % (path, line))

    unchecked = []
    for path, code in sources.items():
        for cls, body in class_bodies(code):
            for member in MEMBER.findall(body):
                if member not in checked_members.get(library_of(path), set()):
                    unchecked.append("%s: %s declares the checker %s but nothing in %s checks it"
                                     % (path, cls, member, library_of(path)))
    return named, sorted(set(unchecked)) + unresolved


def death_tests(root):
    """The objects whose wrong-thread message some death test under tests/ expects."""
    found = set()
    for path in walk(root, ["tests"], SUFFIXES):
        text = read(os.path.join(root, path))
        if not DEATH_TEST.search(text):
            continue
        for literal in LITERAL.findall(text):
            found.update(NAMED.findall(literal))
    return found


def problems(root):
    """Every promise without its death test, and every checker never checked, as a line of text."""
    named, found = promises(root)
    tested = death_tests(root)
    for name, where in sorted(named.items()):
        if name not in tested:
            found.append("%s promises %s's thread but no death test under tests/ expects \"%s::<method> "
                         "called on\"" % (where, name, name))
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
