#pragma once
// The one clock every timer, delayed dispatch and date reading goes through.
// In virtual mode time stands still until a test (or an idle run loop) moves
// it, so rules measured in seconds or hours run instantly and deterministically.

#include <cstdint>
#include <functional>

namespace platform {

class Clock {
public:
    // Monotonic time in nanoseconds; only differences are meaningful.
    static int64_t monotonicNanos();
    // The machine's monotonic time, whatever the mode: for safety limits on
    // waits (a test's timeout) that must pass even when virtual time stands.
    static int64_t realMonotonicNanos();
    // Wall time in seconds since 1970-01-01 UTC.
    static double unixNow();

    // Switches to virtual time starting at the given wall time. Monotonic time
    // keeps counting from where it was, so deadlines already taken stay valid.
    static void useVirtual(double unixStart = 1'700'000'000.0);
    static void useReal();
    static bool isVirtual();

    // Moves virtual time forward (no effect in real mode) and tells observers.
    static void advance(int64_t nanos);
    static void advanceTo(int64_t monotonicDeadline);

    // Observers run on the advancing thread after every change of virtual time
    // (run loops use this to re-check their timers). Returns a token for removal.
    static int addAdvanceObserver(std::function<void()> observer);
    static void removeAdvanceObserver(int token);
};

} // namespace platform
