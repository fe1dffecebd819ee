#!/usr/bin/env python3
"""Fails unless Clang's lock analysis refuses a lock held across a callback.

It compiles the observer list, whose notification calls observers with no
lock held, as it is (it must pass) and as a planted copy that takes the
list's lock around the loop that calls the observers (it must fail with the
analysis's own error). The analysis, not a test run, is then what stops such
a change.

Usage: check_planted_lock.py CLANG_CXX REPOSITORY_ROOT
"""

import os
import subprocess
import sys
import tempfile

HEADER = "platform/http/ObserverList.h"
ANCHOR = "        for (const auto& slot : slots) {\n"
PLANT = "        platform::MutexLock planted(mutex_);\n"
UNIT = ('#include "platform/http/ObserverList.h"\n'
        "template class platform::http_detail::ObserverList<int>;\n")


def compile_unit(compiler, include_dirs):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as unit:
        unit.write(UNIT)
    try:
        flags = ["-std=c++20", "-fsyntax-only", "-Wthread-safety", "-Werror"]
        flags += [f"-I{d}" for d in include_dirs]
        done = subprocess.run([compiler, *flags, unit.name], capture_output=True, text=True)
        return done.returncode, done.stderr
    finally:
        os.unlink(unit.name)


def main(compiler, root):
    code, errors = compile_unit(compiler, [root])
    if code != 0:
        print(f"the observer list does not compile under the analysis:\n{errors}")
        return 1
    with open(os.path.join(root, HEADER), encoding="utf-8") as source:
        text = source.read()
    if ANCHOR not in text:
        print(f"{HEADER} no longer has the observers' loop this check plants a lock around")
        return 1
    with tempfile.TemporaryDirectory() as planted_root:
        planted = os.path.join(planted_root, HEADER)
        os.makedirs(os.path.dirname(planted))
        with open(planted, "w", encoding="utf-8") as copy:
            copy.write(text.replace(ANCHOR, PLANT + ANCHOR, 1))
        code, errors = compile_unit(compiler, [planted_root, root])
    if code == 0 or "-Wthread-safety" not in errors:
        print(f"a lock planted across the observers' calls was not refused by the analysis:\n{errors}")
        return 1
    print("the planted lock is refused:", next(l for l in errors.splitlines() if "error:" in l))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
