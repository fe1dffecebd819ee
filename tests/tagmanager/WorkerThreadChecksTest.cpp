// The hit store and the dispatcher keep their state on "TAGThread": the
// first work they run there binds them, and in debug builds work run off
// that sequence aborts naming the object, the method and both sequences.
// Every caller's work is brought to the thread, so the tests make the
// objects' first work run inside a serial queue's block on that thread: the
// queue then owns them, and the thread's own later work is off their sequence.

#include "TagManagerTestSupport.h"

#include "TagManager/Delivery/TAGDataProvider.h"
#include "TagManager/Delivery/TAGDispatchUtil.h"
#include "TagManager/Delivery/TAGDispatcher.h"
#include "TagManager/Delivery/TAGNetworking.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include "support/AbortingCalls.h"

#include <gtest/gtest.h>

#if WT_SEQUENCE_CHECKS

namespace {

// Runs `first` on the worker thread inside a block of the serial queue
// "borrowed", which the caller keeps: a queue that is gone owns nothing.
std::shared_ptr<platform::DispatchQueue> firstUseInsideABorrowedQueue(const std::function<void()>& first) {
    auto queue = platform::DispatchQueue::createSerial("borrowed");
    TAGDispatchUtil::thread()->runLoop()->performAndWait([&] { queue->sync(first); });
    return queue;
}

std::string scratchStore() {
    return tagtest::scratchDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/TM.sql";
}

} // namespace

TEST(TAGWorkerThreadChecksDeathTest, WorkOffTheirSequenceAbortsNamingTheObject) {
    testing_support::expectEachAborts({
        {"TAGDataProvider::[[:alnum:]_()]+ called on thread 'TAGThread' \\(tid [0-9]+\\) but TAGDataProvider belongs to "
         "queue 'borrowed'",
         [] {
             std::shared_ptr<TAGDataProvider> store;
             auto queue = firstUseInsideABorrowedQueue([&] { store = TAGDataProvider::create(scratchStore()); });
             store->waitUntilIdle();
         }},
        {"TAGDispatcher::[[:alnum:]_()]+ called on thread 'TAGThread' \\(tid [0-9]+\\) but TAGDispatcher belongs to "
         "queue 'borrowed'",
         [] {
             auto store = TAGDataProvider::create(scratchStore());
             std::shared_ptr<TAGDispatcher> dispatcher;
             auto queue = firstUseInsideABorrowedQueue(
                 [&] { dispatcher = TAGDispatcher::create(store, TAGNetworking::create("localhost")); });
             dispatcher->dispatch();
             TAGDispatchUtil::background([] {}, true);
         }},
    });
}

#endif
