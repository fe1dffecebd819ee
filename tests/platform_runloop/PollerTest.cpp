// The run loop's wait, driven directly: a deadline is kept to the
// nanosecond and never ends a wait early, and each wake-up ends exactly one
// wait however many came before it (the wake-up descriptor is never read
// back, so a wake-up that kept reporting would turn every later wait into
// a busy loop).

#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/Poller.h"

#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

using namespace platform;

namespace {

int64_t monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

constexpr int64_t kPollerMicrosecond = 1'000;

struct PollerPipe {
    int ends[2] = {-1, -1};
    PollerPipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~PollerPipe() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
};

} // namespace

// Rows one under, at and over a single pending wake-up: however many wake
// calls came, the next wait ends at once and the one after it lasts until
// its deadline.
TEST(Poller, EachRunOfWakeUpsEndsOneWaitOnly) {
    Poller poller;
    for (int wakes : {0, 1, 2}) {
        for (int i = 0; i < wakes; ++i)
            poller.wake();
        if (wakes > 0) {
            // Ended by the wake-up, long before this deadline.
            const int64_t distant = monotonicNow() + int64_t(60) * 1'000'000'000;
            EXPECT_TRUE(poller.wait(distant).empty()) << wakes << " wake-ups";
            EXPECT_LT(monotonicNow(), distant) << wakes << " wake-ups";
        }
        const int64_t deadline = monotonicNow() + 200 * kPollerMicrosecond;
        EXPECT_TRUE(poller.wait(deadline).empty()) << wakes << " wake-ups";
        EXPECT_GE(monotonicNow(), deadline) << "a wait after " << wakes << " wake-ups ended before its deadline";
    }
}

// Deadlines under a millisecond, at a whole one and past one: the wait never
// ends before them (whole milliseconds are rounded up where the kernel has
// no finer wait).
TEST(Poller, WaitNeverEndsBeforeItsDeadline) {
    Poller poller;
    for (int64_t ahead : {int64_t(999) * kPollerMicrosecond, int64_t(1000) * kPollerMicrosecond, int64_t(1001) * kPollerMicrosecond,
                          int64_t(50) * kPollerMicrosecond}) {
        const int64_t deadline = monotonicNow() + ahead;
        EXPECT_TRUE(poller.wait(deadline).empty());
        EXPECT_GE(monotonicNow(), deadline) << ahead << " ns ahead";
    }
}

TEST(Poller, DeadlineNowOrPastLooksWithoutWaiting) {
    Poller poller;
    PollerPipe pipe;
    ASSERT_TRUE(poller.setInterest(pipe.ends[0], 7, FileDescriptorSource::Readable));
    EXPECT_TRUE(poller.wait(0).empty());
    EXPECT_TRUE(poller.wait(monotonicNow() - 1).empty());
    ASSERT_EQ(::write(pipe.ends[1], "x", 1), 1);
    for (int64_t deadline : {int64_t(0), monotonicNow() - 1}) {
        const auto events = poller.wait(deadline);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].fd, pipe.ends[0]);
        EXPECT_EQ(events[0].registration, 7u);
        EXPECT_TRUE(events[0].events & FileDescriptorSource::Readable);
    }
}

// A wake-up and a ready descriptor together: the descriptor is reported, the
// wake-up is not, and the wake-up is spent.
TEST(Poller, WakeUpIsNeverReportedAsAnEvent) {
    Poller poller;
    PollerPipe pipe;
    ASSERT_TRUE(poller.setInterest(pipe.ends[0], 7, FileDescriptorSource::Readable));
    ASSERT_EQ(::write(pipe.ends[1], "x", 1), 1);
    poller.wake();
    const auto events = poller.wait(-1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fd, pipe.ends[0]);
    EXPECT_EQ(events[0].registration, 7u);
    ASSERT_TRUE(poller.setInterest(pipe.ends[0], 7, 0));
    const int64_t deadline = monotonicNow() + 100 * kPollerMicrosecond;
    EXPECT_TRUE(poller.wait(deadline).empty());
    EXPECT_GE(monotonicNow(), deadline);
}
