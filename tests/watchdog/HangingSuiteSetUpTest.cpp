// Not a suite of its own: check_watchdog.py runs it with a short bound and
// expects the watchdog to end it in the suite's set-up, naming the suite.

#include <future>
#include <gtest/gtest.h>

class HangingSetUp : public ::testing::Test {
public:
    // Waits for a promise no one keeps, before any test of the suite starts.
    static void SetUpTestSuite() {
        std::promise<void> never;
        never.get_future().wait();
    }
};

// Never reached: the process ends in the set-up.
TEST_F(HangingSetUp, NeverStarts) {}
