// A store, its connection and its context are used by one thread at a time:
// they belong to their first user (not their maker), and in debug builds a
// second thread aborts naming the object, the method and both threads.
#include "StoreFixture.h"
#include "platform/store/StoreConnection.h"

#include "support/AbortingCalls.h"

#include <gtest/gtest.h>

#include <thread>

using namespace storetest;
using testing_support::callFromWorker;

namespace {

class StoreThreadTest : public StoreTest {};

} // namespace

// Opened on the main thread, used and let go on a worker: the hand-over the
// analytics and tag stores make.
TEST_F(StoreThreadTest, StoreOpenedHereIsUsedAndDroppedOnAnotherThread) {
    auto context = openContext();
    ASSERT_TRUE(context);
    callFromWorker([&] {
        EXPECT_TRUE(context->store()->setMetadataText("owner", "worker"));
        insert(*context, "Author", {{"name", Value("Ann")}}); // an open write transaction
        EXPECT_EQ(1u, fetchAll(*context, {"Author"}).size());
    });
    // The last owner lets go here, with the worker's transaction still open.
    std::thread([context = std::move(context)]() mutable { context.reset(); }).join();
    auto reopened = openContext();
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(fetchAll(*reopened, {"Author"}).empty()); // rolled back
}

#if WT_SEQUENCE_CHECKS

TEST_F(StoreThreadTest, SecondThreadAbortsNamingTheObjectAndItsOwner) {
    testing_support::expectEachAborts({
        {"ObjectContext::fetch called on thread 'worker' \\(tid [0-9]+\\) but ObjectContext belongs to "
         "thread '[^']+' \\(tid [0-9]+, the main thread\\)",
         [this] {
             auto context = openContext();
             fetchAll(*context, {"Author"});
             callFromWorker([&] { context->fetch({"Author"}); });
         }},
        {"ObjectContext::setAttributeValue called on thread 'worker'",
         [this] {
             auto context = openContext();
             auto author = insert(*context, "Author", {{"name", Value("Ann")}});
             callFromWorker([&] { author->setValueForKey(Value("Bob"), "name"); });
         }},
        {"PersistentStore::metadataText called on thread 'worker'",
         [this] {
             auto store = openStore(libraryModel());
             store->metadataText("owner");
             callFromWorker([&] { store->metadataText("owner"); });
         }},
        {"StoreConnection::execute called on thread 'worker'",
         [this] {
             auto context = openContext();
             insert(*context, "Author", {{"name", Value("Ann")}});
             callFromWorker([&] { context->store()->connection().execute("ROLLBACK", {}, nullptr); });
         }},
    });
}

#endif
