// Not a suite of its own: check_watchdog.py runs it with a short bound and
// expects the watchdog to end it after its last test passed, in the static
// destructor that waits for ever, naming the program's end.

#include <future>
#include <gtest/gtest.h>

namespace {

// Destroyed after main returns: waits for a promise no one keeps.
struct WaitsAtExit {
    ~WaitsAtExit() {
        std::promise<void> never;
        never.get_future().wait();
    }
} waitsAtExit;

} // namespace

TEST(HangingAtExit, Passes) {}
