#pragma once
// Internal: a short busy wait before a thread goes to sleep. Waking a
// sleeping thread costs tens of microseconds on a virtual machine, and what a
// thread of the dispatch machinery waits for (a reply, the next block) often
// comes within a few; a bounded spin catches those. It yields the processor
// now and then: the thread it waits for may share this one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <sched.h>

namespace platform {

// Tells the processor that this thread is busy-waiting: it eases off the
// memory that the awaited thread is about to write.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Below this much of its bound left a spin does not yield: on a busy machine
// a yield hands the processor to another runnable thread for a whole slice
// (the spinner is preempted, and what it waited for is found late), which
// only pays in a long wait.
inline constexpr std::chrono::nanoseconds kYieldingSpinLeft{10'000};

// True as soon as found() holds; false once `bound` has passed without it.
template <typename Found> bool spinUntil(std::chrono::nanoseconds bound, Found found) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (unsigned round = 1;; ++round) {
        if (found())
            return true;
        cpuRelax();
        if (round % 16 == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until)
                return false;
            if (until - now > kYieldingSpinLeft)
                ::sched_yield();
        }
    }
}

// A spin whose length is learned from how the last ones ended: one that found
// what it waited for doubles the next (up to the limit), one that did not
// halves it (down to a microsecond), so a waiter whose partner answers slowly
// soon stops burning processor time, and one answered quickly keeps spinning.
class AdaptiveSpin {
public:
    explicit AdaptiveSpin(std::chrono::nanoseconds limit) : limit_(limit.count()), budget_(limit.count()) {}

    template <typename Found>
    bool spin(Found found, std::chrono::nanoseconds atMost = std::chrono::nanoseconds::max()) {
        const int64_t budget = budget_.load(std::memory_order_relaxed);
        const bool succeeded =
            spinUntil(std::chrono::nanoseconds(std::min<int64_t>(budget, atMost.count())), found);
        budget_.store(succeeded ? std::min(limit_, 2 * budget) : std::max(kFloorNanos, budget / 2),
                      std::memory_order_relaxed);
        return succeeded;
    }

private:
    static constexpr int64_t kFloorNanos = 1'000;
    const int64_t limit_;
    std::atomic<int64_t> budget_;
};

} // namespace platform
