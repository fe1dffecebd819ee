#pragma once
// Gates on what another thread of the test is doing, read from the kernel:
// a test that must show a call blocks waits until the calling thread is seen
// asleep (or the call has returned, which is the fault), never a set time, so
// a busy machine only makes it wait longer.

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

// Whether the thread (a kernel thread id of this process) is asleep in a
// blocking call right now: a lock, a condition, a poll.
inline bool threadAsleep(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The state follows the name, which is in parentheses and may hold any character.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Waits until `done` holds or the thread (0 until it has told its id) is
// seen asleep; true when it was seen asleep with `done` still false. The limit
// only ends a test whose thread never gets that far.
inline bool asleepBefore(const std::atomic<pid_t>& thread, const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) {
        if (const pid_t id = thread; id != 0 && threadAsleep(id)) return !done();
        std::this_thread::yield();
    }
    return false;
}

} // namespace testsupport
