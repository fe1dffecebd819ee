#include "platform/http/DelegateEvents.h"
#include "platform/http/TaskDriver.h"
#include "platform/runloop/OperationQueue.h"
#include "HandTransport.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using platform::OperationQueue;
using platform::http_detail::DelegateEvents;

namespace {

std::shared_ptr<OperationQueue> serialQueue(const char* name) {
    auto queue = OperationQueue::create(name);
    queue->setMaxConcurrentOperationCount(1);
    return queue;
}

struct Recorder {
    std::mutex mutex;
    std::vector<int> seen;

    std::function<void()> event(int number) {
        return [this, number] {
            std::lock_guard lock(mutex);
            seen.push_back(number);
        };
    }
    std::vector<int> snapshot() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

} // namespace

TEST(DelegateEvents, ABatchHoldsItsEventsUntilItClosesThenLetsPostsGoAtOnce) {
    // The transfer worker closes its batch at the end of each pass: until
    // then nothing reaches the delegate queue, afterwards
    // everything does, in the order it was posted, and a second close (the
    // batch's end) sends nothing twice.
    auto queue = serialQueue("delegate");
    auto events = std::make_shared<DelegateEvents>(queue);
    Recorder recorder;
    {
        DelegateEvents::Batch batch;
        events->post(recorder.event(1));
        events->post(recorder.event(2));
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(queue->operationCount(), 0u);
        EXPECT_TRUE(recorder.snapshot().empty());

        batch.close();
        events->post(recorder.event(3));
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2, 3}));
        batch.close();
    }
    events->post(recorder.event(4));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(DelegateEvents, AnInnerBatchClosedEarlyHandsItsThreadBackToTheOuterOne) {
    // Batches nest on one thread: closing the inner one sends its own events
    // and leaves later posts to the outer batch, which still holds them.
    auto queue = serialQueue("delegate");
    auto first = std::make_shared<DelegateEvents>(queue);
    auto second = std::make_shared<DelegateEvents>(queue);
    Recorder recorder;
    DelegateEvents::Batch outer;
    {
        DelegateEvents::Batch inner;
        first->post(recorder.event(1));
        inner.close();
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1}));
        second->post(recorder.event(2));
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1}));
    outer.close();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2}));
}

TEST(DelegateEvents, ClosingABatchRunsNothingOnTheClosingThread) {
    // The transfer thread closes a batch after each pass: every event goes
    // to its own queue, none runs on the closing thread, even with its queue
    // idle, and a queue busy elsewhere runs them after what it is running,
    // in the order they were posted.
    auto idle = serialQueue("idle");
    auto busy = serialQueue("busy");
    std::promise<void> release;
    std::promise<void> blocking;
    busy->addOperation([&] {
        blocking.set_value();
        release.get_future().wait();
    });
    blocking.get_future().wait();

    auto onIdle = std::make_shared<DelegateEvents>(idle);
    auto later = std::make_shared<DelegateEvents>(busy);
    const std::thread::id closing = std::this_thread::get_id();
    std::thread::id ranOn;
    std::shared_ptr<OperationQueue> ranInQueue;
    Recorder recorder;
    {
        DelegateEvents::Batch batch;
        later->post(recorder.event(1));
        onIdle->post([&] {
            ranOn = std::this_thread::get_id();
            ranInQueue = OperationQueue::currentQueue();
        });
        later->post(recorder.event(2));
        EXPECT_FALSE(batch.empty());
    }
    idle->waitUntilAllOperationsAreFinished();
    EXPECT_NE(ranOn, closing);
    EXPECT_EQ(ranInQueue, idle);
    EXPECT_TRUE(recorder.snapshot().empty());
    release.set_value();
    busy->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2}));
}

TEST(DelegateEvents, OneSessionsEventsDoNotKeepAnothersFromBeingSent) {
    // One pass answered two sessions; the first one's delegate waits inside
    // its callback for the second one's: the second must be on its way
    // independently of the first.
    auto firstQueue = serialQueue("first");
    auto secondQueue = serialQueue("second");
    auto first = std::make_shared<DelegateEvents>(firstQueue);
    auto second = std::make_shared<DelegateEvents>(secondQueue);
    std::promise<void> secondRan;
    auto secondRanFuture = secondRan.get_future();
    std::atomic<bool> firstSawSecond{false};
    {
        DelegateEvents::Batch batch;
        first->post([&] {
            firstSawSecond = secondRanFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        });
        second->post([&] { secondRan.set_value(); });
    }
    firstQueue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(firstSawSecond);
}

TEST(DelegateEvents, EventsThatKeepComingLetTheQueuesOtherWorkInAfterEightBatches) {
    // Each event raises the next, so each runs in a batch of its own; the
    // first one puts other work (another session's events, say) on the same
    // queue. One operation runs at most 8 batches, then the other work has
    // its turn before the rest.
    struct Case {
        int events;
        std::vector<int> order; // 0 stands for the other work
    };
    const Case cases[] = {
        {7, {1, 2, 3, 4, 5, 6, 7, 0}},
        {8, {1, 2, 3, 4, 5, 6, 7, 8, 0}},
        {9, {1, 2, 3, 4, 5, 6, 7, 8, 0, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events);
        auto queue = serialQueue("delegate");
        auto events = std::make_shared<DelegateEvents>(queue);
        Recorder recorder;
        std::function<void(int)> raise = [&](int number) {
            events->post([&, number] {
                recorder.event(number)();
                if (number == 1) queue->addOperation(recorder.event(0));
                if (number < c.events) raise(number + 1);
            });
        };
        raise(1);
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(recorder.snapshot(), c.order);
    }
}

// Each event is told the session's delegate as it is when the event runs:
// after the event in which the session lets its delegate go (invalidation)
// the next ones are told none. The events hold their session weakly: one
// whose session is gone by then is told none, and nothing breaks.
TEST(DelegateEvents, EachEventIsToldTheDelegateOfItsMoment) {
    using platform::URLSessionDelegate;
    struct Row {
        const char* name;
        bool invalidateBetween;
        bool letSessionGo;
        std::vector<bool> toldTheDelegate;
    };
    const Row rows[] = {
        {"both while the session keeps its delegate", false, false, {true, true}},
        {"invalidated between the two", true, false, {true, false}},
        {"the session let go before they run", false, true, {false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto transport = std::make_shared<testing_support::HandTransport>();
        auto delegate = std::make_shared<testing_support::RecordingDelegate>();
        auto queue = serialQueue("delegate");
        auto session = platform::http_detail::TaskDriver::makeSession(
            platform::URLSessionConfiguration::ephemeralConfiguration(), delegate, transport, queue);
        std::vector<bool> told; // on the queue only, read once it is idle
        const auto record = [&](URLSessionDelegate* given) {
            EXPECT_TRUE(given == nullptr || given == delegate.get());
            told.push_back(given != nullptr);
        };
        queue->setSuspended(true); // everything waits until the session is as the row has it
        platform::http_detail::TaskDriver::post(session, record);
        if (row.invalidateBetween) session->finishTasksAndInvalidate(); // no task: it lets go at once, in turn
        platform::http_detail::TaskDriver::post(session, record);
        if (row.letSessionGo) session.reset();
        queue->setSuspended(false);
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(told, row.toldTheDelegate);
    }
}
