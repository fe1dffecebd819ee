#!/usr/bin/env python3
"""Prints line and branch coverage per library of a coverage build tree.

Usage: coverage-report.py <build-tree> [least-covered-files-per-library]

Runs gcovr once over the tree's counters (written by the test run), then
groups the library sources by the CMake target that compiles them (read from
compile_commands.json); a header belongs to the library of its own .cpp or,
failing that, of the nearest directory that holds library sources at or
below it.
Tests, benchmarks, fuzz targets and examples are not counted. Branches thrown
only by exceptions the compiler inserts are left out: no test can reach them.
"""
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

NOT_LIBRARY_PREFIXES = ("tests/", "bench/", "docs/", "tools/")
TARGET_IN_OUTPUT = re.compile(r"CMakeFiles/([^/]+)\.dir/")


def library_of_sources(build, root):
    """Maps each library source (relative to root) to its target name."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    owner = {}
    for entry in commands:
        path = os.path.join(entry["directory"], entry["file"])
        source = os.path.relpath(path, root)
        generated = not os.path.relpath(path, build).startswith("..")
        if generated or source.startswith("..") or source.startswith(NOT_LIBRARY_PREFIXES):
            continue
        output = entry.get("output") or entry["command"].split(" -o ")[1].split()[0]
        match = TARGET_IN_OUTPUT.search(output)
        if match:
            owner[source] = match.group(1)
    return owner


def library_of(path, owner, dirs):
    if path in owner:
        return owner[path]
    stem = os.path.splitext(path)[0]
    for extension in (".cpp", ".cc", ".c"):
        if stem + extension in owner:
            return owner[stem + extension]
    # The main library (the one with the most sources) of the nearest
    # directory holding library sources, or else holding them below it: a
    # directory of headers only belongs with its neighbours.
    directory = os.path.dirname(path)
    while directory:
        sources = dirs.get(directory)
        if not sources:
            sources = defaultdict(int)
            for source_dir, libraries in dirs.items():
                if source_dir.startswith(directory + "/"):
                    for library, count in libraries.items():
                        sources[library] += count
        if sources:
            return max(sources.items(), key=lambda item: (item[1], item[0]))[0]
        directory = os.path.dirname(directory)
    return None


def percent(covered, total):
    return f"{100.0 * covered / total:5.1f}%" if total else "    -"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    least = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    root = os.path.dirname(os.path.abspath(os.path.dirname(__file__)))
    owner = library_of_sources(build, root)
    if not owner:
        sys.exit(f"coverage-report: no library sources in {build}/compile_commands.json")
    dirs = defaultdict(lambda: defaultdict(int))
    for source, library in owner.items():
        dirs[os.path.dirname(source)][library] += 1

    # gcovr matches relative filters against paths relative to its working
    # directory, so it runs in the source root whatever the caller's directory.
    summary = subprocess.run(
        ["gcovr", "--root", root, "--object-directory", build, "--json-summary",
         "--exclude-throw-branches", "--exclude-unreachable-branches",
         "--gcov-ignore-parse-errors", "-j", os.environ.get("JOBS", "3"),
         "--exclude", r"(tests|bench|docs|tools)/.*",
         # Generated code (under a build tree) is not the project's to cover.
         "--exclude", r"build/.*", "--exclude", re.escape(os.path.relpath(build, root)) + "/.*"],
        check=True, capture_output=True, text=True, cwd=root).stdout
    files = json.loads(summary)["files"]
    if not files:
        sys.exit("coverage-report: no counters found; run the tests in this tree first")

    per_library = defaultdict(list)
    for entry in files:
        library = library_of(entry["filename"], owner, dirs)
        if library:
            per_library[library].append(entry)
        else:
            print(f"coverage-report: {entry['filename']} belongs to no library; not counted", file=sys.stderr)

    header = f"{'library':<32} {'files':>5} {'lines':>15} {'line%':>6} {'branches':>15} {'branch%':>7}"
    print(header)
    print("-" * len(header))
    totals = [0, 0, 0, 0]
    for library in sorted(per_library):
        entries = per_library[library]
        sums = [sum(e[key] for e in entries) for key in
                ("line_covered", "line_total", "branch_covered", "branch_total")]
        totals = [a + b for a, b in zip(totals, sums)]
        print(f"{library:<32} {len(entries):>5} {sums[0]:>7}/{sums[1]:<7} {percent(sums[0], sums[1]):>6} "
              f"{sums[2]:>7}/{sums[3]:<7} {percent(sums[2], sums[3]):>7}")
    print("-" * len(header))
    counted = sum(len(entries) for entries in per_library.values())
    print(f"{'all libraries':<32} {counted:>5} {totals[0]:>7}/{totals[1]:<7} "
          f"{percent(totals[0], totals[1]):>6} {totals[2]:>7}/{totals[3]:<7} {percent(totals[2], totals[3]):>7}")

    print(f"\nLeast covered files of each library (by uncovered lines, then branches):")
    for library in sorted(per_library):
        ranked = sorted(per_library[library],
                        key=lambda e: (-(e["line_total"] - e["line_covered"]),
                                       -(e["branch_total"] - e["branch_covered"])))
        for entry in ranked[:least]:
            print(f"  {library:<30} {entry['filename']:<60} lines {percent(entry['line_covered'], entry['line_total'])}"
                  f" ({entry['line_total'] - entry['line_covered']} uncovered)"
                  f"  branches {percent(entry['branch_covered'], entry['branch_total'])}")


if __name__ == "__main__":
    main()
