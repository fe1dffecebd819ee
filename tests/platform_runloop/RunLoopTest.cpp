#include "Support.h"
#include "support/ThreadState.h"

#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/DispatchSemaphore.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <gtest/gtest.h>
#include <chrono>

#include <atomic>
#include <memory>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace runloop_test;
using Strings = std::vector<std::string>;

namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        ::close(read);
        ::close(write);
    }
    void put() { EXPECT_EQ(::write(write, "x", 1), 1); }
};

} // namespace

TEST(RunLoop, TimersFireByDeadlineAndEqualDeadlinesInSchedulingOrder) {
    VirtualClock clock;
    auto loop = RunLoop::current();
    const Deadline start = deadlineNow();
    const std::vector<std::pair<int64_t, std::string>> table = {{30, "a"}, {10, "b"}, {10, "c"},
                                                                {20, "d"}, {10, "e"}, {0, "f"}};
    Strings fired;
    for (auto& [offset, name] : table)
        loop->addTimer(Timer::createAt(start + offset * kSecond, 0, false,
                                       [&fired, name = name](Timer&) { fired.push_back(name); }));
    Clock::advance(30 * kSecond);
    EXPECT_TRUE(loop->runUntil([&] { return fired.size() == table.size(); }, 5));
    EXPECT_EQ(fired, (Strings{"f", "b", "c", "e", "d", "a"}));
}

TEST(RunLoop, InvalidationInsideCallbacksIsFinal) {
    VirtualClock clock;
    auto loop = RunLoop::current();
    int ticks = 0;
    std::shared_ptr<Timer> victim;
    bool victimFired = false;
    // The repeating timer stops itself on its third beat; the first beat also
    // invalidates a timer due at the same moment, which then never fires.
    auto repeating = Timer::create(1.0, true, [&](Timer& timer) {
        if (++ticks == 1)
            victim->invalidate();
        if (ticks == 3)
            timer.invalidate();
    });
    victim = Timer::create(1.0, false, [&](Timer&) { victimFired = true; });
    loop->addTimer(repeating);
    loop->addTimer(victim);
    for (int i = 0; i < 6; ++i) {
        Clock::advance(kSecond);
        loop->runUntil(deadlineNow());
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(victimFired);
    EXPECT_FALSE(repeating->isValid());
    EXPECT_FALSE(victim->isValid());
}

TEST(RunLoop, RepeatingTimerKeepsCadenceAndSkipsMissedBeats) {
    VirtualClock clock;
    auto loop = RunLoop::current();
    const Deadline start = deadlineNow();
    std::vector<int64_t> beats;
    auto timer = Timer::createAt(start + kSecond, 2 * kSecond, true,
                                 [&](Timer&) { beats.push_back((deadlineNow() - start) / kSecond); });
    loop->addTimer(timer);
    const int64_t steps[] = {1, 2, 8, 1}; // the jump to 11 s misses the beats at 5, 7 and 9
    for (int64_t step : steps) {
        Clock::advance(step * kSecond);
        loop->runUntil(deadlineNow());
    }
    timer->invalidate();
    EXPECT_EQ(beats, (std::vector<int64_t>{1, 3, 11}));
    EXPECT_EQ(timer->fireDate(), start + 13 * kSecond);
}

TEST(RunLoop, TwelveHourRepeatingScheduleRunsOnVirtualTime) {
    VirtualClock clock;
    auto loop = RunLoop::current();
    const Deadline start = deadlineNow();
    const Deadline end = start + 12 * 3600 * kSecond;
    int beats = 0;
    bool onTime = true;
    auto timer = Timer::create(6.0, true, [&](Timer& self) {
        ++beats;
        onTime = onTime && deadlineNow() == start + beats * 6 * kSecond && self.isValid();
    });
    loop->addTimer(timer, RunLoop::kCommonModes);
    const auto realStart = Clock::realMonotonicNanos();
    while (timer->fireDate() <= end) {
        Clock::advanceTo(timer->fireDate());
        loop->runUntil(deadlineNow());
    }
    timer->invalidate();
    EXPECT_EQ(beats, 12 * 3600 / 6);
    EXPECT_TRUE(onTime);
    EXPECT_LT(Clock::realMonotonicNanos() - realStart, 20 * kSecond);
}

TEST(RunLoop, ModesDecideWhatRuns) {
    std::thread([] {
        auto loop = RunLoop::current(); // a fresh loop: the main loop keeps its common modes
        Strings ran;
        auto record = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
        loop->perform(record("tracking"), "tracking");
        loop->perform(record("default"), RunLoop::kDefaultMode);
        loop->perform(record("common"), RunLoop::kCommonModes);

        loop->runUntil(deadlineNow(), "tracking");
        EXPECT_EQ(ran, (Strings{"tracking"})) << "common requests wait until the mode is common";
        loop->addCommonMode("tracking");
        loop->perform(record("common2"), RunLoop::kCommonModes);
        loop->runUntil(deadlineNow(), "tracking");
        EXPECT_EQ(ran, (Strings{"tracking", "common", "common2"}));
        loop->runUntil(deadlineNow());
        EXPECT_EQ(ran, (Strings{"tracking", "common", "common2", "default"}));
        const auto modes = loop->allModes();
        EXPECT_NE(std::find(modes.begin(), modes.end(), "tracking"), modes.end());
    }).join();
}

TEST(RunLoop, RemovedSourceNeverFiresEvenWithItsEventPending) {
    auto loop = RunLoop::current();
    Pipe first, second;
    Strings fired;
    std::shared_ptr<FileDescriptorSource> a, b, sameFd;
    // Both pipes are readable before the loop runs, so one poll collects both
    // events; whichever source runs first removes the other ones.
    auto removeOthers = [&](const char* name) {
        return [&, name](unsigned events) {
            EXPECT_TRUE(events & FileDescriptorSource::Readable);
            fired.push_back(name);
            for (auto* other : {&a, &b, &sameFd})
                if ((*other)->isScheduled() && (*other)->fd() != -1)
                    loop->removeSource(*other);
        };
    };
    a = FileDescriptorSource::create(first.read, FileDescriptorSource::Readable, removeOthers("a"));
    b = FileDescriptorSource::create(second.read, FileDescriptorSource::Readable, removeOthers("b"));
    sameFd = FileDescriptorSource::create(first.read, FileDescriptorSource::Readable, removeOthers("same"));
    loop->addSource(a);
    loop->addSource(b);
    loop->addSource(sameFd);
    first.put();
    second.put();
    loop->runOnce(RunLoop::kDefaultMode, deadlineAfter(5));
    loop->runUntil(deadlineAfter(0.02));
    ASSERT_EQ(fired.size(), 1u) << "the first callback removed every other source";
    EXPECT_FALSE(a->isScheduled() || b->isScheduled() || sameFd->isScheduled());
}

TEST(RunLoop, SourceReportsReadableAndWritableOnItsThread) {
    auto loop = RunLoop::current();
    Pipe pipe;
    unsigned seen = 0;
    // The write end is always writable: the writer reports once and removes itself.
    std::shared_ptr<FileDescriptorSource> writer;
    writer = FileDescriptorSource::create(pipe.write, FileDescriptorSource::Writable, [&](unsigned events) {
        seen |= events;
        EXPECT_TRUE(loop->isCurrent());
        loop->removeSource(writer);
    });
    auto reader =
        FileDescriptorSource::create(pipe.read, FileDescriptorSource::Readable, [&](unsigned events) {
            seen |= events;
            char byte;
            EXPECT_EQ(::read(pipe.read, &byte, 1), 1);
        });
    loop->addSource(writer, RunLoop::kCommonModes);
    loop->addSource(reader, RunLoop::kCommonModes);
    pipe.put();
    EXPECT_TRUE(loop->runUntil(
        [&] { return seen == (FileDescriptorSource::Readable | FileDescriptorSource::Writable); }, 5));
    EXPECT_FALSE(writer->isScheduled());
    reader->invalidate();
    EXPECT_FALSE(reader->isScheduled());
    writer.reset(); // the callback captured this variable by reference, not the source
}

// A pass that ran work still looks, without waiting, at the descriptors it
// watches; with none watched it makes no such look, and work posted after it
// still wakes the loop.
TEST(RunLoop, APassThatRanWorkServesReadyDescriptorsInTheSamePass) {
    auto loop = RunLoop::current();
    Pipe pipe;
    int performed = 0, readable = 0;
    auto reader = FileDescriptorSource::create(pipe.read, FileDescriptorSource::Readable, [&](unsigned) {
        ++readable;
        char byte;
        EXPECT_EQ(::read(pipe.read, &byte, 1), 1);
    });
    loop->addSource(reader);
    pipe.put();
    loop->perform([&] { ++performed; });
    EXPECT_EQ(loop->runOnce(RunLoop::kDefaultMode, deadlineAfter(60)), RunLoop::RunResult::HandledSource);
    EXPECT_EQ(performed, 1);
    EXPECT_EQ(readable, 1);
    reader->invalidate();

    loop->perform([&] { ++performed; });
    EXPECT_EQ(loop->runOnce(RunLoop::kDefaultMode, deadlineAfter(60)), RunLoop::RunResult::HandledSource);
    std::thread poster([&] { loop->perform([&] { ++performed; }); });
    EXPECT_TRUE(loop->runUntil([&] { return performed == 3; }, 60));
    poster.join();
}

TEST(RunLoop, PerformsFromOtherThreadsWakeTheLoopInOrder) {
    auto loop = RunLoop::current();
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                loop->perform([&, t, i] {
                    seen[size_t(t)].push_back(i);
                    ++total;
                });
        });
    EXPECT_TRUE(loop->runUntil([&] { return total == kThreads * kEach; }, 10));
    for (auto& thread : threads)
        thread.join();
    for (auto& perThread : seen) {
        ASSERT_EQ(perThread.size(), size_t(kEach));
        EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
    }
}

TEST(RunLoop, PerformWakesAWorkerAsleepInItsLoop) {
    auto worker = Thread::startWithRunLoop("sleeper");
    auto loop = worker->runLoop();
    std::atomic<pid_t> workerThread = 0;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(loop->performAndWait([&] { workerThread = ::gettid(); }));
        // Back asleep, with nothing else to wake it.
        ASSERT_TRUE(testsupport::asleepBefore(workerThread, [] { return false; }));
        DispatchSemaphore ran;
        loop->perform([&] { ran.signal(); });
        EXPECT_TRUE(ran.wait(deadlineAfter(60))) << "round " << round;
    }
    worker->cancel();
    worker->join();
}

// A loop running run() has no slice after which it looks again by itself:
// each request is posted the moment the one before it has run (the poster
// spins for it rather than sleeping, so that it posts while the loop is
// still between running it and falling asleep), where a wake-up the loop
// does not see would leave the next request waiting for good.
TEST(RunLoop, ARequestPostedAsTheLoopFallsAsleepIsNeverLost) {
    auto worker = Thread::startWithRunLoop("ping-pong");
    auto loop = worker->runLoop();
    constexpr int kRounds = 3000;
    // Shared: a request the loop never ran must not outlive what it counts.
    const auto ran = std::make_shared<std::atomic<int>>(0);
    int answered = 0;
    for (; answered < kRounds; ++answered) {
        loop->perform([ran] { ++*ran; });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ran->load() == answered && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        if (ran->load() == answered)
            break;
    }
    EXPECT_EQ(answered, kRounds);
    worker->cancel();
    worker->join();
}

TEST(RunLoop, StopFromAnotherThreadEndsRun) {
    auto worker = Thread::startWithRunLoop("stopper");
    auto loop = worker->runLoop();
    std::atomic<bool> ran{false};
    loop->perform([&] { ran = true; });
    while (!ran)
        std::this_thread::yield();
    worker->cancel();
    worker->join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(worker->isFinished());
}

TEST(RunLoop, NestedRunDoesNotReenterTheFiringTimer) {
    VirtualClock clock;
    auto loop = RunLoop::current();
    int outer = 0, inner = 0;
    auto other = Timer::create(2.0, false, [&](Timer&) { ++inner; });
    auto timer = Timer::create(1.0, true, [&](Timer&) {
        ++outer;
        Clock::advance(5 * kSecond);
        loop->runUntil([&] { return inner == 1; }, 5); // nested
    });
    loop->addTimer(timer);
    loop->addTimer(other);
    Clock::advance(kSecond);
    loop->runUntil(deadlineNow());
    timer->invalidate();
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
}

TEST(RunLoop, LoopOfEndedThreadRefusesWork) {
    MisuseLog log;
    std::shared_ptr<RunLoop> loop;
    std::thread([&] { loop = RunLoop::current(); }).join();
    ASSERT_TRUE(loop->isDead());
    bool ran = false;
    loop->perform([&] { ran = true; });
    loop->addTimer(Timer::create(0, false, [&](Timer&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.contains("perform request on the run loop of a thread that has ended"));
    EXPECT_TRUE(log.contains("timer added to the run loop of a thread that has ended"));
}

TEST(RunLoop, RunningAnotherThreadsLoopIsRefused) {
    MisuseLog log;
    auto worker = Thread::startWithRunLoop("owner");
    EXPECT_EQ(worker->runLoop()->runOnce(), RunLoop::RunResult::Stopped);
    EXPECT_TRUE(log.contains("only be run on its own thread"));
    worker->cancel();
    worker->join();
}

TEST(RunLoop, RunUntilPredicateTimesOutInRealTimeWhenVirtualTimeStands) {
    VirtualClock clock;
    EXPECT_FALSE(RunLoop::current()->runUntil([] { return false; }, 0.05));
}

TEST(RunLoop, DescriptorNumberReusedAfterRemovalIsWatchedAgain) {
    auto loop = RunLoop::current();
    int fires = 0;
    for (int round = 0; round < 3; ++round) {
        Pipe pipe; // usually gets the numbers the previous round closed
        auto source = FileDescriptorSource::create(pipe.read, FileDescriptorSource::Readable, [&](unsigned) {
            ++fires;
            char byte;
            EXPECT_EQ(::read(pipe.read, &byte, 1), 1);
        });
        loop->addSource(source);
        pipe.put();
        EXPECT_TRUE(loop->runUntil([&] { return fires == round + 1; }, 5)) << round;
        loop->removeSource(source);
    }
}

// One wait collects the hang-ups of two connections. Whichever callback runs
// first ends the other connection (unscheduled, then closed, as its owner
// should) and a new connection takes the freed number at once, as a server
// accepting while it tidies up does. The hang-up collected for the closed
// connection belongs to it alone: handed to the newcomer, it would end a
// connection whose peer is still there.
TEST(RunLoop, AnEventOfAClosedDescriptorNeverReachesTheOneReusingItsNumber) {
    auto loop = RunLoop::current();
    struct Connection {
        int ours = -1, theirs = -1;
        std::shared_ptr<FileDescriptorSource> source;
    };
    auto connect = [](Connection& connection) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        connection.ours = ends[0];
        connection.theirs = ends[1];
    };
    Connection first, second, successor;
    connect(first);
    connect(second);
    unsigned successorEvents = 0;
    int successorFires = 0;
    Strings ended;
    auto endTheOther = [&](Connection& self, Connection& other, const char* name) {
        return [&, name](unsigned events) {
            EXPECT_TRUE(events & FileDescriptorSource::HangUp);
            ended.push_back(name);
            loop->removeSource(self.source);
            if (!other.source->isScheduled())
                return;
            loop->removeSource(other.source);
            connect(successor); // while the number is taken, so that neither end gets it
            const int freed = other.ours;
            ::close(other.ours);
            other.ours = -1;
            ASSERT_EQ(::dup3(successor.ours, freed, O_CLOEXEC), freed);
            ::close(successor.ours);
            successor.ours = freed;
            successor.source = FileDescriptorSource::create(freed, FileDescriptorSource::Readable, [&](unsigned events) {
                successorEvents |= events;
                ++successorFires;
                char byte;
                EXPECT_EQ(::read(successor.ours, &byte, 1), 1);
            });
            loop->addSource(successor.source);
        };
    };
    first.source = FileDescriptorSource::create(first.ours, FileDescriptorSource::Readable,
                                                endTheOther(first, second, "first"));
    second.source = FileDescriptorSource::create(second.ours, FileDescriptorSource::Readable,
                                                 endTheOther(second, first, "second"));
    loop->addSource(first.source);
    loop->addSource(second.source);
    ::close(first.theirs);
    ::close(second.theirs);
    ASSERT_EQ(loop->runOnce(RunLoop::kDefaultMode, deadlineAfter(5)), RunLoop::RunResult::HandledSource);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(successorFires, 0) << "the newcomer got events " << successorEvents << " of the closed connection";
    // The newcomer is watched all the same: its own data is reported.
    ASSERT_EQ(::write(successor.theirs, "x", 1), 1);
    EXPECT_TRUE(loop->runUntil([&] { return successorFires == 1; }, 5));
    EXPECT_EQ(successorEvents, unsigned(FileDescriptorSource::Readable));
    successor.source->invalidate();
    for (int fd : {first.ours, second.ours, successor.ours, successor.theirs})
        if (fd >= 0)
            ::close(fd);
}

TEST(RunLoop, SourceRemovedFromOneModeStaysInItsOthers) {
    auto loop = RunLoop::current();
    Pipe pipe;
    int fires = 0;
    auto source = FileDescriptorSource::create(pipe.read, FileDescriptorSource::Readable, [&](unsigned) {
        ++fires;
        char byte;
        EXPECT_EQ(::read(pipe.read, &byte, 1), 1);
    });
    loop->addSource(source, RunLoop::kDefaultMode);
    loop->addSource(source, "modal");
    loop->removeSource(source, RunLoop::kDefaultMode);
    pipe.put();
    loop->runUntil(deadlineAfter(0.01));
    EXPECT_EQ(fires, 0);
    EXPECT_TRUE(loop->runUntil([&] { return fires == 1; }, 5, "modal"));
    loop->removeSource(source);
    EXPECT_FALSE(source->isScheduled());
}

// A request for several modes runs once, in the first of them the loop runs;
// the common modes among them stand for every mode of the common set.
TEST(RunLoop, ARequestForSeveralModesRunsOnceInAnyOfThem) {
    struct Row {
        std::vector<std::string> modes;
        std::string runIn;
        bool runs;
    };
    const Row rows[] = {
        {{"modal", RunLoop::kCommonModes}, "modal", true},
        {{"modal", RunLoop::kCommonModes}, RunLoop::kDefaultMode, true},
        {{"modal", "modal"}, "modal", true},
        {{"modal", "tracking"}, "tracking", true},
        {{"modal", "tracking"}, RunLoop::kDefaultMode, false},
        {{RunLoop::kCommonModes}, "modal", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "run in " << row.runIn << ", request for " << row.modes.size() << " modes");
        std::thread([&] {
            auto loop = RunLoop::current();
            int ran = 0;
            loop->perform([&] { ++ran; }, row.modes);
            loop->runUntil(deadlineNow(), row.runIn);
            loop->runUntil(deadlineNow(), row.runIn);
            EXPECT_EQ(ran, row.runs ? 1 : 0);
        }).join();
    }
}

// A stop asked while the loop is not running ends the next run at once,
// before it runs anything, and is used up by it: the run after that goes on
// as usual and runs what waits.
TEST(RunLoop, AStopAskedBeforeARunEndsOnlyTheNextOne) {
    struct Row {
        const char* name;
        std::function<void(RunLoop&, const bool& ran)> run;
    };
    const Row rows[] = {
        {"one pass", [](RunLoop& loop, const bool&) { loop.runOnce(RunLoop::kDefaultMode, deadlineNow()); }},
        {"until a deadline", [](RunLoop& loop, const bool&) { loop.runUntil(deadlineNow()); }},
        {"until a predicate", [](RunLoop& loop, const bool& ran) { loop.runUntil([&] { return ran; }, 60); }},
    };
    for (const Row& row : rows) {
        std::thread([&] {
            SCOPED_TRACE(row.name);
            VirtualClock clock;
            auto loop = RunLoop::current();
            bool ran = false;
            loop->perform([&] { ran = true; });
            loop->stop();
            row.run(*loop, ran);
            EXPECT_FALSE(ran) << "the stopped run ran nothing";
            row.run(*loop, ran);
            EXPECT_TRUE(ran) << "the stop was used up";
        }).join();
    }
}
