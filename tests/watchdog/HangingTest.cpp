// Not a suite of its own: check_watchdog.py runs it with a short bound and
// expects the watchdog to end it at the hang, naming the test.

#include "support/Watchdog.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

// Runs past the suite's bound after asking for more time: must pass.
TEST(Watchdog, MayRunLongerWhenItSaysSo) {
    testsupport::extendTestBound(120);
    std::this_thread::sleep_for(std::chrono::seconds(3));
}

// Waits for a promise no one keeps: the watchdog must end the process.
TEST(Watchdog, HangsOnAPromiseNoOneKeeps) {
    std::promise<void> never;
    never.get_future().wait();
}

// Never reached: the process ends at the hang.
TEST(Watchdog, RunsAfterTheHang) {}
