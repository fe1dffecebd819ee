// A refusal is reported (to the log's sink and the misuse observer) with the
// refusing object's lock let go: the observer below hands a call that takes
// that lock to another thread and waits for it, a bounded time. Reported
// under the lock, the call waits for the lock, the observer's wait runs out
// and the row fails instead of hanging.

#include "support/ReenteringSink.h"

#include "platform/runloop/DispatchGroup.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/Misuse.h"
#include "platform/runloop/Operation.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// The hook as the misuse observer while it lives.
class ReenteringObserver : public testing_support::ReenteringHook {
public:
    ReenteringObserver(std::string expected, std::function<void()> reenter)
        : ReenteringHook(std::move(expected), std::move(reenter)) {
        setMisuseObserver([this](const std::string& message) { heard(message); });
    }
    ~ReenteringObserver() { setMisuseObserver({}); }

    bool reported() const { return seen(); }
};

std::shared_ptr<RunLoop> loopOfEndedThread() {
    std::shared_ptr<RunLoop> loop;
    std::thread([&] { loop = RunLoop::current(); }).join();
    return loop;
}

struct Row {
    const char* expected;
    std::function<void()> refused; // makes the refusal
    std::function<void()> reenter; // takes the lock the refusal was found under
};

void expectReportedUnlocked(const Row& row) {
    SCOPED_TRACE(row.expected);
    ReenteringObserver observer(row.expected, row.reenter);
    row.refused();
    EXPECT_TRUE(observer.reported());
    EXPECT_TRUE(observer.reentered()) << "the refusal was reported with its lock held";
}

} // namespace

TEST(MisuseReport, RunLoopRefusalsLetTheLoopGoFirst) {
    const auto ended = loopOfEndedThread();
    const int descriptor = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    auto source = FileDescriptorSource::create(descriptor, FileDescriptorSource::Readable);
    auto worker = Thread::startWithRunLoop("second loop");
    auto second = worker->runLoop();
    auto timer = Timer::create(3600, false, [](Timer&) {});
    RunLoop::main()->addTimer(timer);

    const Row rows[] = {
        {"perform request on the run loop of a thread that has ended", [&] { ended->perform([] {}); },
         [&] { ended->allModes(); }},
        {"timer added to the run loop of a thread that has ended",
         [&] { ended->addTimer(Timer::create(0, false, [](Timer&) {})); }, [&] { ended->isDead(); }},
        {"source added to the run loop of a thread that has ended", [&] { ended->addSource(source, RunLoop::kDefaultMode); },
         [&] { ended->allModes(); }},
        {"a timer can be scheduled on one run loop only", [&] { second->addTimer(timer); },
         [&] { second->allModes(); }},
    };
    for (const auto& row : rows)
        expectReportedUnlocked(row);

    timer->invalidate();
    worker->cancel();
    worker->join();
    ::close(descriptor);
}

TEST(MisuseReport, ThreadGroupAndOperationRefusalsLetTheirLockGoFirst) {
    auto notStarted = Thread::create([] {}, "not started");
    auto ran = Thread::create([] {}, "ran");
    ran->start();
    ran->join();
    auto group = DispatchGroup::create();
    auto operation = BlockOperation::create([] {});
    operation->start();
    std::shared_ptr<Thread> selfJoining;
    selfJoining = Thread::create([&] { Thread::current()->join(); }, "self join");

    const Row rows[] = {
        {"asked for before it started", [&] { notStarted->runLoop(); }, [&] { notStarted->isExecuting(); }},
        {"started twice", [&] { ran->start(); }, [&] { ran->isFinished(); }},
        {"set after it started", [&] { ran->setStackSize(1 << 20); }, [&] { ran->stackSize(); }},
        {"cannot wait for itself",
         [&] {
             selfJoining->start();
             selfJoining->join();
         },
         [&] { selfJoining->isExecuting(); }},
        {"left more often than entered", [&] { group->leave(); },
         [&] {
             group->enter();
             group->leave();
         }},
        {"operation started twice", [&] { operation->start(); }, [&] { operation->isFinished(); }},
    };
    for (const auto& row : rows)
        expectReportedUnlocked(row);
}
