#!/usr/bin/env python3
"""Fails unless the test watchdog ends a hang within its bound, naming where.

Runs each hanging suite with a bound of 2 s:
- in a test: the test that asks for more time passes past it, so does the
  test that runs past it waiting for a processor it shares, the test that
  waits forever is ended there with its name, every thread's stack and an
  abort, and no test after it runs;
- in a suite's set-up (SetUpTestSuite): ended there, naming the suite's
  set-up, before its test starts;
- after the last test passed, in a static destructor: ended there, naming
  the program's end.

Usage: check_watchdog.py HANGING_TEST_SUITE HANGING_SETUP_SUITE HANGING_EXIT_SUITE
"""

import os
import subprocess
import sys

STACKS = ("Thread 1 ", "no stacks")


def run(suite):
    """The suite's output and exit status; None when it was not ended."""
    environment = dict(os.environ, WT_TEST_BOUND_SECONDS="2")
    try:
        done = subprocess.run([suite], env=environment, capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return None, None
    return done.stdout + done.stderr, done.returncode


def check(suite, present, absent):
    """The failures of one hanging suite: lines it must print and must not."""
    output, status = run(suite)
    if output is None:
        return [f"{os.path.basename(suite)}: the hang was not ended: the watchdog did not bite within 300 s"]
    failures = []
    if status == 0:
        failures.append("the suite passed although it hung")
    failures += [f"missing: {line}" for line in present if line not in output]
    failures += [f"printed although the hang came first: {line}" for line in absent if line in output]
    if not any(stack in output for stack in STACKS):
        failures.append("no thread's stack was printed")
    if failures:
        failures.insert(0, f"--- {os.path.basename(suite)}")
        failures.append("--- the suite's output ---")
        failures.append(output[-20000:])
    return failures


def main(hanging_test, hanging_setup, hanging_exit):
    failures = []
    failures += check(hanging_test,
                      ["[       OK ] Watchdog.MayRunLongerWhenItSaysSo",
                       "[       OK ] Watchdog.MayRunPastItsBoundWhileWaitingForAProcessor",
                       "[ WATCHDOG ] Watchdog.HangsOnAPromiseNoOneKeeps ran past its bound of 2 s"],
                      ["Watchdog.RunsAfterTheHang"])
    failures += check(hanging_setup,
                      ["[ WATCHDOG ] HangingSetUp's suite set-up (SetUpTestSuite) ran past its bound of 2 s"],
                      ["[ RUN      ] HangingSetUp.NeverStarts"])
    failures += check(hanging_exit,
                      ["[  PASSED  ] 1 test",
                       "[ WATCHDOG ] the program's end after its last test (static destructors, exit handlers)"
                       " ran past its bound of 2 s"],
                      [])
    if failures:
        print("\n".join(failures))
        return 1
    print("each hang was ended within its bound and named where")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
