#pragma once
// The operating-system part of a run loop: waits for file-descriptor events,
// a deadline on the real monotonic clock, or a wake-up from another thread.
// Internal to the run-loop library; PollerEpoll.cpp implements it for Linux.

#include <cstdint>
#include <vector>

namespace platform {

struct PollEvent {
    int fd;
    uint32_t registration; // the tag fd was watched under when the event was collected
    unsigned events;       // FileDescriptorSource::Event bits
};

class Poller {
public:
    using Event = PollEvent;

    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Sets the events watched on fd, and the registration tag its events
    // carry; 0 stops watching it. Returns false when the descriptor is not
    // usable (closed while still watched).
    bool setInterest(int fd, uint32_t registration, unsigned events);

    // Waits until an event, a wake-up or the deadline (a real CLOCK_MONOTONIC
    // reading; negative waits without a deadline, 0 does not wait at all).
    std::vector<Event> wait(int64_t realDeadline);

    // Makes a current or the next wait() return; safe from any thread.
    void wake();

private:
    int epollFd_ = -1;
    int wakeFd_ = -1;
};

} // namespace platform
