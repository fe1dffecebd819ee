// Work scheduled on a run loop from another thread while the loop sleeps in
// its poller with nothing else to wake it (run(): no slice after which it
// looks again by itself), or as it is about to fall asleep. A loop that has
// no timer or descriptor skips looking for them, and a wake-up is written
// only to a loop asleep: each kind of work must still wake it, in the
// outermost run and in a run nested inside a callback in another mode.

#include "platform/foundation/Clock.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace platform;

// Named: a unity build puts other tests' helpers of the same names beside these.
namespace added_while_asleep_test {

constexpr int kRounds = 1000;
constexpr const char* kInnerMode = "added-while-asleep.inner";

// Spins (no sleep: the next round must come while the loop may still be on
// its way to sleep) until the flag is set, within a bound.
bool spinUntil(const std::atomic<bool>& flag) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    return flag.load();
}

// A pipe holding one byte: its read end is readable until the byte is read.
struct ReadyPipe {
    int read = -1, write = -1;
    ReadyPipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
        EXPECT_EQ(::write(write, "x", 1), 1);
    }
    ~ReadyPipe() {
        ::close(read);
        ::close(write);
    }
};

// Schedules, from the test's thread, work that sets `done` once it ran on
// the loop in `mode`; returns what ends it, to run on the loop's thread.
using Schedule = std::function<std::function<void()>(RunLoop&, const std::string& mode, std::atomic<bool>& done)>;

std::function<void()> addTimerDueNow(RunLoop& loop, const std::string& mode, std::atomic<bool>& done) {
    auto timer = Timer::createAt(Clock::monotonicNanos(), 0, false, [&done](Timer&) { done = true; });
    loop.addTimer(timer, mode);
    return [timer] { timer->invalidate(); };
}

std::function<void()> addReadySource(RunLoop& loop, const std::string& mode, std::atomic<bool>& done) {
    auto pipe = std::make_shared<ReadyPipe>();
    auto source = FileDescriptorSource::create(pipe->read, FileDescriptorSource::Readable, [pipe, &done](unsigned) {
        char byte;
        EXPECT_EQ(::read(pipe->read, &byte, 1), 1);
        done = true;
    });
    loop.addSource(source, mode);
    return [source] { source->invalidate(); };
}

const struct {
    const char* name;
    Schedule schedule;
} kRows[] = {
    {"a timer due now", addTimerDueNow},
    {"a descriptor ready now", addReadySource},
};

// A thread whose loop runs run() until the test ends.
struct Worker {
    Worker() : thread(Thread::startWithRunLoop("added-while-asleep")), loop(thread->runLoop()) {}
    ~Worker() {
        thread->cancel();
        thread->join();
    }
    std::shared_ptr<Thread> thread;
    std::shared_ptr<RunLoop> loop;
};


TEST(AddedWhileAsleep, EveryKindOfWorkWakesTheOutermostRun) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        Worker worker;
        int round = 0;
        for (; round < kRounds; ++round) {
            std::atomic<bool> done{false};
            auto end = row.schedule(*worker.loop, RunLoop::kDefaultMode, done);
            const bool ran = spinUntil(done);
            worker.loop->performAndWait(end);
            if (!ran)
                break;
        }
        EXPECT_EQ(round, kRounds);
    }
}

TEST(AddedWhileAsleep, EveryKindOfWorkWakesARunNestedInAnotherMode) {
    // The outer run sleeps in none of this: a request of its runs the loop
    // again in a mode of its own, until the work scheduled in that mode ran.
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        Worker worker;
        int round = 0;
        for (; round < kRounds; ++round) {
            std::atomic<bool> nested{false}, done{false}, returned{false};
            worker.loop->perform([&, loop = worker.loop.get()] {
                nested = true;
                loop->runUntil([&] { return done.load(); }, 30, kInnerMode);
                returned = true;
            });
            if (!spinUntil(nested))
                break;
            auto end = row.schedule(*worker.loop, kInnerMode, done);
            const bool ran = spinUntil(done) && spinUntil(returned);
            worker.loop->performAndWait(end);
            if (!ran)
                break;
        }
        EXPECT_EQ(round, kRounds);
    }
}

TEST(AddedWhileAsleep, AStopFromAnotherThreadEndsTheNestedRunOnly) {
    // stop() ends the innermost run, asleep or on its way to sleep; the
    // outer one goes on and runs the next request.
    Worker worker;
    int round = 0;
    for (; round < kRounds; ++round) {
        std::atomic<bool> nested{false}, returned{false};
        std::atomic<bool> stopped{false};
        worker.loop->perform([&, loop = worker.loop.get()] {
            nested = true;
            stopped = !loop->runUntil(kDistantFuture, kInnerMode);
            returned = true;
        });
        if (!spinUntil(nested))
            break;
        worker.loop->stop();
        if (!spinUntil(returned) || !stopped)
            break;
    }
    EXPECT_EQ(round, kRounds);
}

} // namespace added_while_asleep_test
