#pragma once
// Internal: a short busy wait before a thread goes to sleep. Waking a
// sleeping thread costs tens of microseconds on a virtual machine, and what a
// thread of the dispatch machinery waits for (a reply, the next block) often
// comes within a few; a bounded spin catches those. It yields the processor
// now and then: the thread it waits for may share this one.

#include <chrono>
#include <sched.h>

namespace platform {

// True as soon as found() holds; false once `bound` has passed without it.
template <typename Found> bool spinUntil(std::chrono::nanoseconds bound, Found found) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (unsigned round = 1;; ++round) {
        if (found())
            return true;
        if (round % 16 == 0) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            ::sched_yield();
        }
    }
}

} // namespace platform
