#pragma once
// Internal: wake-ups by a futex word instead of a condition variable, for a
// thread pool whose queues stay under their own mutex. A thread woken from a
// condition variable takes the mutex back marked as contended, so the unlock
// that follows makes a system call to wake nobody: on the path from a
// submission to the work running, that is one call too many.
//
// A waiter reads a ticket under the queue's lock after finding nothing to do,
// lets the lock go and sleeps on the ticket; a poster changes the word after
// adding its work under the same lock. A change made before the waiter sleeps
// ends its wait at once, so no wake-up is lost.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

class WakeupWord {
public:
    using Ticket = uint32_t;

    // Read under the lock that guards what the waiter found missing.
    Ticket ticket() const { return word_.load(std::memory_order_acquire); }
    // Sleeps while the word still holds the ticket, at most `limit`; false
    // when the limit passed without a wake-up (a wake-up may still come late:
    // look again either way).
    bool sleep(Ticket ticket, std::chrono::nanoseconds limit);
    // Ends the wait of one sleeper, and of every waiter not yet asleep.
    void wakeOne();

private:
    std::atomic<Ticket> word_{0};
};

} // namespace platform
