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

#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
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

} // namespace bench
