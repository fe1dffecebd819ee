// Not a suite of its own: check_watchdog.py runs it with a short bound and
// expects the watchdog to end it at the hang, naming the test.

#include "support/Watchdog.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

// Runs past the suite's bound after asking for more time: must pass.
TEST(Watchdog, MayRunLongerWhenItSaysSo) {
    testsupport::extendTestBound(120);
    std::this_thread::sleep_for(std::chrono::seconds(3));
}

// Works 1.2 s of its own processor time, sharing one processor with two
// threads that spin: about 3.6 s on the real clock, past the bound of 2 s,
// two thirds of it waiting for the processor. Not a hang: must pass.
TEST(Watchdog, MayRunPastItsBoundWhileWaitingForAProcessor) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    auto workFor = [](double seconds) {
        volatile unsigned long work = 0;
        timespec used{};
        do {
            for (int i = 0; i < 100000; ++i) work = work + 1;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        } while (double(used.tv_sec) + double(used.tv_nsec) / 1e9 < seconds);
    };
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    std::atomic<bool> done{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < 2; ++i) {
        spinners.emplace_back([&] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            volatile unsigned long work = 0;
            while (!done.load(std::memory_order_relaxed)) work = work + 1;
        });
    }
    const auto start = std::chrono::steady_clock::now();
    workFor(1.2);
    done = true;
    for (auto& spinner : spinners) spinner.join();
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the processor was not shared";
}

// Waits for a promise no one keeps: the watchdog must end the process.
TEST(Watchdog, HangsOnAPromiseNoOneKeeps) {
    std::promise<void> never;
    never.get_future().wait();
}

// Never reached: the process ends at the hang.
TEST(Watchdog, RunsAfterTheHang) {}
