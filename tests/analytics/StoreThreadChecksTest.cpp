// The analytics stores belong to the thread (or serial queue) that first uses
// them, the analytics thread in the SDK: in debug builds a call from anywhere
// else aborts naming the store, the method and both sequences.

#include "Analytics/Entry/ANL.h"
#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Storage/ANLDataStore.h"
#include "Analytics/Storage/ANLDeliveredHitMarks.h"
#include "Analytics/Storage/ANLSqlStore.h"

#include "analytics/DispatcherFixture.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include "support/AbortingCalls.h"

namespace {

using testing_support::callFromWorker;

#if WT_SEQUENCE_CHECKS

TEST(ANLStoreThreadChecksDeathTest, AStoreUsedOffItsSequenceAborts) {
    testing_support::expectEachAborts({
        {"ANLDeliveredHitMarks::mark called on thread 'worker' \\(tid [0-9]+\\) but ANLDeliveredHitMarks "
         "belongs to thread '[^']+' \\(tid [0-9]+, the main thread\\)",
         [] {
             ScratchDirectory directory;
             auto marks = ANLDeliveredHitMarks::open(directory.file("store.sql"), "id-1", std::nullopt, 3);
             ASSERT_TRUE(marks && marks->mark(10));
             callFromWorker([&] { marks->mark(20); });
         }},
        {"ANLAnalyticsPropertiesStore::nextHitNumberForTrackingId called on thread 'worker' \\(tid [0-9]+\\) "
         "but ANLAnalyticsPropertiesStore belongs to thread '[^']+' \\(tid [0-9]+, the main thread\\)",
         [] {
             ScratchDirectory directory;
             auto store = ANLAnalyticsPropertiesStore::make(ANLSqlStore::make("aux.sql", directory.path()));
             store->nextHitNumberForTrackingId("T", "U");
             callFromWorker([&] { store->nextHitNumberForTrackingId("T", "U"); });
         }},
        // Its callers' work is brought to the analytics thread; a store first
        // used by a serial queue's work that ran there belongs to that queue,
        // and its queued set-up, run by the thread outside the queue, aborts.
        {"ANLDataStore::setUpCoreData called on thread 'ANLThread' \\(tid [0-9]+\\) but ANLDataStore "
         "belongs to queue 'borrowed'",
         [] {
             ScratchDirectory directory;
             auto queue = platform::DispatchQueue::createSerial("borrowed");
             std::shared_ptr<ANLDataStore> store;
             ANL::thread()->runLoop()->performAndWait([&] {
                 queue->sync([&] {
                     store = ANLDataStore::make(directory.path());
                     store->heldHitCount();
                 });
             });
             ANLBatchingDispatcher::waitForAnalyticsThread();
         }},
    });
}

#endif

} // namespace
