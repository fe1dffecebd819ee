#pragma once
// Shared by the benchmarks that measure one case per process: this program
// started again with other arguments, its report read from its standard
// output, and the peak resident size a process reports of itself.

#include "common/ProcessTiming.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Peak resident size (VmHWM) in KiB of this process, or of `pid`: 0 when unknown.
inline long peakResidentKiB(pid_t pid = 0)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

struct ChildOutput {
    std::string text;        // everything it wrote to standard output
    bool succeeded = false;  // it ended by itself with status 0
    bool timedOut = false;   // stopped at the limit
};

// Runs argv[0] with `arguments`, its standard output on a pipe read here until
// it closes; a child still running after `limitSeconds` is killed. The child
// is always reaped.
inline ChildOutput runForOutput(const std::vector<std::string>& arguments, int limitSeconds)
{
    ChildOutput result;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> argv = spawnArguments(arguments);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (spawned != 0) {
        ::close(report[0]);
        return result;
    }
    pollfd readable{report[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        char buffer[256];
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        result.text.append(buffer, static_cast<size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    const bool reaped = ::waitpid(child, &status, 0) == child;
    result.succeeded = reaped && !result.timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

} // namespace bench
