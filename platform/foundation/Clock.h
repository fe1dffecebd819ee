#pragma once
// The one clock every timer, delayed dispatch and date reading goes through.
// In virtual mode time stands still until a test (or an idle run loop) moves
// it, so rules measured in seconds or hours run instantly and deterministically.

#include <cstdint>
#include <functional>

namespace platform {

class Clock {
public:
    static constexpr int64_t kNanosPerMillisecond = 1'000'000;
    static constexpr int64_t kNanosPerSecond = 1000 * kNanosPerMillisecond;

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

    // With auto-advance on, virtual time also moves by itself: when the main
    // thread waits (in a run loop, a timed wait or a sleep) and every other
    // thread of the platform's machinery waits too, the clock jumps to the
    // earliest deadline any of them waits for. Tests then run timer schedules
    // without advancing by hand; time never moves while the main thread runs.
    // A platform thread blocked outside these waits (a blocking read, a plain
    // mutex) counts as busy and holds time still.
    static void setAutoAdvance(bool on);
    static bool autoAdvances();

    // Observers run on the advancing thread after every change of virtual time
    // (run loops use this to re-check their timers). Returns a token for removal.
    static int addAdvanceObserver(std::function<void()> observer);
    static void removeAdvanceObserver(int token);
};

} // namespace platform
