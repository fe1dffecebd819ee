#pragma once
// Shared by the benchmarks: whole processes timed from outside (CPU from the
// kernel's accounting of the reaped child and of whatever it waited for, wall
// time on a monotonic clock around start and reaping), the calling process's
// own CPU with every thread, medians, and the machine's load.

#include "common/MachineLoad.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

struct ProcessCost {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    bool succeeded = false;
};

inline double seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

// User plus system seconds of this process, all its threads included.
inline double ownCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times any thread of this process gave up its processor so far: waits it
// chose (it blocked) and preemptions, all threads included.
struct ContextSwitches {
    double voluntary = 0;
    double involuntary = 0;
    double total() const { return voluntary + involuntary; }
};

inline ContextSwitches ownContextSwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_nvcsw), static_cast<double>(usage.ru_nivcsw)};
}

// The null-ended argument vector posix_spawn takes; it points into `arguments`.
inline std::vector<char*> spawnArguments(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs argv[0] (looked up on PATH) with its output thrown away.
inline ProcessCost runProcess(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv = spawnArguments(arguments);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessCost cost;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return cost;
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child)
        return cost;
    cost.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// A median with the least and the largest of the values it was taken of:
// the rounds' spread beside their median.
struct Spread {
    double median = 0, least = 0, most = 0;
};

inline Spread spreadOf(const std::vector<double>& values)
{
    if (values.empty())
        return {};
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    return {median(values), *least, *most};
}

} // namespace bench
