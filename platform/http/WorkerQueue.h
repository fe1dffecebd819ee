#pragma once
// What the worker is asked to do, and its sleep in between: commands posted
// from any thread, run on the worker in the order posted, and the worker's
// own timers.
//
// CommandQueue: post is safe on any thread (the list of commands is guarded
// by its lock); take and sleep are the worker's alone. The wake-up is never
// lost: the worker raises `sleeping` before it looks at the commands one
// last time, and a poster looks at `sleeping` after adding its command (both
// in one total order), so one of the two sees the other and no command
// waits out a sleep. Only a worker asleep in its poll is written a wake-up.
//
// TimerQueue: the worker's alone (work is scheduled there by a command;
// WorkerThread.h).
// Internal to platform/http.

#include "platform/foundation/Mutex.h"
#include "platform/http/WorkerThread.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace platform::http_detail {

struct Transfer;

class CommandQueue {
public:
    // One of two kinds: a transfer to start, or any other work. A start is
    // the one command of every request: held as the transfer itself, it
    // needs no block of memory of its own on its way (a closure owning the
    // transfer would not fit in a std::function's own storage).
    struct Command {
        std::unique_ptr<Transfer> start;
        std::function<void()> work;
    };

    CommandQueue(); // throws std::system_error when no wake-up can be made
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Any thread: the command runs on the worker, in the order posted.
    void post(Command command) WT_EXCLUDES(mutex_);
    // Worker: every command posted so far, in order, valid until the next
    // take. The two lists trade their storage, so that a steady flow of
    // commands allocates no lists.
    std::vector<Command>& take() WT_EXCLUDES(mutex_) WT_REQUIRES(workerThread);
    // Worker: waits for the sockets libcurl has open on the multi handle,
    // at most waitMillis, or until a command is posted. Curl polls the
    // sockets its transfers have open at this moment, asked anew for every
    // sleep: the worker keeps no list of descriptor numbers, so a socket
    // curl has closed (with or without a word) is never watched in place
    // of a new one given its number, and nothing is left to go stale.
    void sleep(CURLM* multi, int waitMillis) WT_REQUIRES(workerThread);

private:
    static constexpr int kFailedPollMillis = 10;

    Mutex mutex_;
    std::vector<Command> commands_ WT_GUARDED_BY(mutex_);
    std::vector<Command> taken_ WT_GUARDED_BY(workerThread);
    std::atomic<bool> hasCommands_{false};
    // Written to wake the worker from its poll; raised while it sleeps there.
    const int wakeFd_;
    std::atomic<bool> sleeping_{false};
};

class TimerQueue {
public:
    // The work runs in the worker's first pass at or after the deadline (realMonotonicNanos).
    void add(int64_t deadline, std::function<void()> work) WT_REQUIRES(workerThread);
    // Runs the work whose time has come, soonest first.
    void runDue() WT_REQUIRES(workerThread);
    // Milliseconds until the next work is due (rounded up), at most `limit`.
    int64_t millisUntilNext(int64_t now, int64_t limit) const WT_REQUIRES(workerThread);

private:
    std::multimap<int64_t, std::function<void()>> timers_ WT_GUARDED_BY(workerThread);
};

} // namespace platform::http_detail
