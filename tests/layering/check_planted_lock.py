#!/usr/bin/env python3
"""Fails unless Clang's lock analysis refuses a lock held across a call out.

For each plant below it compiles the source as it is (it must pass) and as a
planted copy that holds the named lock around a call out of the library (it
must fail with the analysis's own error). The analysis, not a test run, is
then what stops such a change:

- the HTTP observer list, whose notification calls observers with no lock held;
- the HTTP session, which posts its delegate's invalidation with its lock let go;
- the analytics instance, which tells the dispatcher the opt-out switch unlocked.

Usage: check_planted_lock.py CLANG_CXX REPOSITORY_ROOT
"""

import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass


@dataclass
class Plant:
    name: str
    source: str  # the file the lock is planted in
    anchor: str  # the line of the call out the lock is planted before
    plant: str
    unit: str = ""  # what is compiled; empty: the source itself
    defines: tuple = ()


PLANTS = [
    Plant("the observer list's calls to its observers",
          "platform/http/ObserverList.h",
          "        for (const auto& slot : slots) {\n",
          "        platform::MutexLock planted(mutex_);\n",
          unit='#include "platform/http/ObserverList.h"\n'
               "template class platform::http_detail::ObserverList<int>;\n"),
    Plant("the session's post of its delegate's invalidation",
          "platform/http/URLSession.cpp",
          "    if (due) postInvalidation();\n}\n\nvoid URLSession::invalidateAndCancel() {\n",
          "    platform::MutexLock planted(mutex_);\n"),
    Plant("the analytics instance's word to its dispatcher",
          "Analytics/Entry/ANL.cpp",
          "    if (sender) tellOptOut(sender, optOut);\n",
          "    platform::MutexLock planted(mutex_);\n",
          defines=("WT_SEQUENCE_CHECKS=0",)),
]


def compile_unit(compiler, plant, include_dirs):
    flags = ["-std=c++20", "-fsyntax-only", "-Wthread-safety", "-Werror"]
    flags += [f"-D{d}" for d in plant.defines]
    flags += [f"-I{d}" for d in include_dirs]
    if not plant.unit:
        # The first include directory holds the (planted or original) source.
        done = subprocess.run([compiler, *flags, os.path.join(include_dirs[0], plant.source)],
                              capture_output=True, text=True)
        return done.returncode, done.stderr
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as unit:
        unit.write(plant.unit)
    try:
        done = subprocess.run([compiler, *flags, unit.name], capture_output=True, text=True)
        return done.returncode, done.stderr
    finally:
        os.unlink(unit.name)


def check(compiler, root, plant):
    code, errors = compile_unit(compiler, plant, [root])
    if code != 0:
        print(f"{plant.source} does not compile under the analysis:\n{errors}")
        return False
    with open(os.path.join(root, plant.source), encoding="utf-8") as source:
        text = source.read()
    if text.count(plant.anchor) != 1:
        print(f"{plant.source} no longer has the one call out this check plants a lock around ({plant.name})")
        return False
    with tempfile.TemporaryDirectory() as planted_root:
        planted = os.path.join(planted_root, plant.source)
        os.makedirs(os.path.dirname(planted))
        with open(planted, "w", encoding="utf-8") as copy:
            copy.write(text.replace(plant.anchor, plant.plant + plant.anchor, 1))
        code, errors = compile_unit(compiler, plant, [planted_root, root])
    if code == 0 or "-Wthread-safety" not in errors:
        print(f"a lock planted across {plant.name} was not refused by the analysis:\n{errors}")
        return False
    print(f"the lock planted across {plant.name} is refused:",
          next(l for l in errors.splitlines() if "error:" in l))
    return True


def main(compiler, root):
    results = [check(compiler, root, plant) for plant in PLANTS]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
