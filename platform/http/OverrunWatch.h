#pragma once
// Tells a watching thread when a run on another thread lasts longer than a
// grace time. The running thread pays two uncontended lock pairs per run
// and at most one timer call per grace time: the timer armed by one run
// stays armed through the runs that follow it, and the watching thread
// wakes once per grace time at most while runs go on. Internal to
// platform/http.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace platform::http_detail {

class OverrunWatch {
public:
    explicit OverrunWatch(std::chrono::nanoseconds grace);
    ~OverrunWatch();
    OverrunWatch(const OverrunWatch&) = delete;
    OverrunWatch& operator=(const OverrunWatch&) = delete;

    // Readable when the timer has fired: the watching thread waits on it.
    int fd() const { return timerFd_; }

    // On the running thread, around each run. end() tells whether the
    // watching thread took a turn during the run.
    void begin();
    bool end();

    // On the watching thread once fd() is readable: true when the current
    // run has lasted the grace time (the timer is then spent; otherwise it is
    // set again for the current run's grace time, or left off).
    bool overdue();
    // On the watching thread before each turn it takes for the running one:
    // false once no run is going on (the turn is then not taken).
    bool claimTurn();

private:
    void arm(int64_t due);

    const int64_t grace_;
    const int timerFd_;
    std::mutex mutex_;
    int64_t runningSince_ = 0; // 0 between runs
    bool armed_ = false;
    bool turnTaken_ = false;
};

} // namespace platform::http_detail
