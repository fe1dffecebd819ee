#pragma once
// What waking a sleeping thread costs on this machine, so that a benchmark
// can say how much of a gap is the price of its hand-offs and how much is
// its own work. Two threads of this process hand a token back and forth
// through eventfds, each asleep in poll until the other writes, as a
// caller and a transfer thread hand over a request and its completion; the
// figure is the process's CPU per hand-off (one write, one wake-up, one
// return from poll, the sleep before it). Measured twice: with the threads
// placed by the scheduler, as any two threads of a program are, and with
// both held on one processor, where a wake-up needs no signal from one
// processor to another. Medians of a few runs.

#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"

#include <algorithm>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

struct WakeUpCost {
    double spreadMicros = 0; // CPU per hand-off, threads where the scheduler puts them
    double sharedMicros = 0; // the same with both threads on one processor
};

namespace wake_up_detail {

inline void waitFor(int descriptor)
{
    pollfd readable{descriptor, POLLIN, 0};
    while (::poll(&readable, 1, -1) != 1) {
    }
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(descriptor, &count, sizeof count);
}

inline void hand(int descriptor)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

// CPU microseconds per hand-off over `rounds` round trips (two hand-offs
// each); on one processor when `shared`.
inline double oneRun(int rounds, bool shared)
{
    const int there = ::eventfd(0, EFD_CLOEXEC);
    const int back = ::eventfd(0, EFD_CLOEXEC);
    if (there < 0 || back < 0) {
        ::close(there);
        ::close(back);
        return 0;
    }
    cpu_set_t original;
    CPU_ZERO(&original);
    ::pthread_getaffinity_np(::pthread_self(), sizeof original, &original);
    if (shared) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    }
    // The partner is made after the caller's affinity is set, so it starts
    // with the same.
    std::thread partner([&] {
        for (int round = 0; round < rounds; ++round) {
            waitFor(there);
            hand(back);
        }
    });
    const double before = ownCpuSeconds();
    for (int round = 0; round < rounds; ++round) {
        hand(there);
        waitFor(back);
    }
    const double spent = ownCpuSeconds() - before;
    partner.join();
    ::pthread_setaffinity_np(::pthread_self(), sizeof original, &original);
    ::close(there);
    ::close(back);
    return spent * 1e6 / (2.0 * rounds);
}

} // namespace wake_up_detail

inline WakeUpCost measureWakeUpCost(int rounds = 10000, int runs = 5)
{
    std::vector<double> spread, shared;
    for (int run = 0; run < runs; ++run) {
        spread.push_back(wake_up_detail::oneRun(rounds, false));
        shared.push_back(wake_up_detail::oneRun(rounds, true));
    }
    return {median(spread), median(shared)};
}

inline std::string describe(const WakeUpCost& cost)
{
    return formatted("a wake-up of a sleeping thread here: %.1f us of CPU (%.1f us with both threads on one processor)",
        cost.spreadMicros, cost.sharedMicros);
}

// How much of a side's CPU per request against its yardstick's the waits
// explain: each wait beyond the yardstick's is a wake-up the yardstick does
// not pay, at the price measured.
inline std::string handOffShare(double cpu, double waits, double yardstickCpu, double yardstickWaits,
    const WakeUpCost& price)
{
    const double extraWaits = std::max(0.0, waits - yardstickWaits);
    const double wakeUps = extraWaits * price.spreadMicros;
    return formatted("waits per request %.2f against the loop's %.2f; the %.2f more at %.1f us = %.1f us: the loop "
                     "with them %.1f us = %.2fx the loop; the CPU beyond them %.1f us",
        waits, yardstickWaits, extraWaits, price.spreadMicros, wakeUps, yardstickCpu + wakeUps,
        (yardstickCpu + wakeUps) / yardstickCpu, cpu - yardstickCpu - wakeUps);
}

} // namespace bench
