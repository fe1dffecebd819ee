#!/usr/bin/env python3
"""Fails unless the test watchdog ends a hung test within its bound, naming it.

Runs the hanging suite with a bound of 2 s: the test that asks for more time
passes past it, the test that waits forever is ended there with its name,
every thread's stack and an abort, and no test after it runs.

Usage: check_watchdog.py HANGING_SUITE
"""

import os
import subprocess
import sys


def main(suite):
    environment = dict(os.environ, WT_TEST_BOUND_SECONDS="2")
    try:
        done = subprocess.run([suite], env=environment, capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        print("the hung test was not ended: the watchdog did not bite within 300 s")
        return 1
    output = done.stdout + done.stderr
    failures = []
    if done.returncode == 0:
        failures.append("the suite passed although a test hung")
    if "[       OK ] Watchdog.MayRunLongerWhenItSaysSo" not in output:
        failures.append("the test that asked for more time was ended")
    if "[ WATCHDOG ] Watchdog.HangsOnAPromiseNoOneKeeps ran past its bound of 2 s" not in output:
        failures.append("the watchdog did not name the hung test and its bound")
    if "Thread 1 " not in output and "no stacks" not in output:
        failures.append("no thread's stack was printed")
    if "Watchdog.RunsAfterTheHang" in output:
        failures.append("a test ran after the hang")
    if failures:
        print("\n".join(failures))
        print("--- the suite's output ---")
        print(output[-20000:])
        return 1
    print("the hung test was ended within its bound and named")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
