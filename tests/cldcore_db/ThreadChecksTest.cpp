// A connection and its result sets are used by one thread at a time: they
// belong to their first user, the queue and the pool hand a connection to
// whichever thread they serve, and in debug builds any other thread aborts
// naming the object, the method and both threads.
#include "DatabaseFixture.h"

#include "CLDCore/DB/CLDDatabasePool.h"
#include "CLDCore/DB/CLDDatabaseQueue.h"

#include "support/AbortingCalls.h"

#include <gtest/gtest.h>

using testing_support::callFromWorker;

namespace {

class DatabaseThreadTest : public DatabaseTest {};

} // namespace

TEST_F(DatabaseThreadTest, QueueAndPoolHandTheirConnectionToEachThreadTheyServe) {
    auto queue = CLDDatabaseQueue::databaseQueueWithPath(path("queue.db"));
    ASSERT_TRUE(queue);
    queue->inDatabase([](const CLDDatabasePtr& database) { EXPECT_TRUE(database->executeUpdate("CREATE TABLE t(a)")); });
    callFromWorker([&] {
        queue->inDatabase([](const CLDDatabasePtr& database) { EXPECT_TRUE(database->executeUpdate("INSERT INTO t VALUES (1)")); });
    });
    queue->inDatabase([](const CLDDatabasePtr& database) { EXPECT_EQ(1, database->intForQuery("SELECT count(*) FROM t")); });

    auto pool = CLDDatabasePool::databasePoolWithPath(path("pool.db"));
    pool->inDatabase([](const CLDDatabasePtr& database) { EXPECT_TRUE(database->executeUpdate("CREATE TABLE t(a)")); });
    callFromWorker([&] {
        pool->inDatabase([](const CLDDatabasePtr& database) { EXPECT_TRUE(database->executeUpdate("INSERT INTO t VALUES (1)")); });
    });
    pool->inDatabase([](const CLDDatabasePtr& database) { EXPECT_EQ(1, database->intForQuery("SELECT count(*) FROM t")); });
    EXPECT_EQ(1u, pool->countOfOpenDatabases()); // the same connection went round
}

TEST_F(DatabaseThreadTest, ConnectionMadeHereBelongsToTheThreadThatUsesItFirst) {
    auto database = CLDDatabase::databaseWithPath(path("later.db"));
    callFromWorker([&] {
        ASSERT_TRUE(database->open());
        EXPECT_TRUE(database->executeUpdate("CREATE TABLE t(a)"));
    });
    // Closed and destroyed here, once its user is done with it.
    EXPECT_TRUE(database->close());
}

#if WT_SEQUENCE_CHECKS

TEST_F(DatabaseThreadTest, SecondThreadAbortsNamingTheObjectAndItsOwner) {
    ASSERT_TRUE(database_->executeUpdate("CREATE TABLE t(a)"));
    ASSERT_TRUE(database_->executeUpdate("INSERT INTO t VALUES (1), (2)"));
    testing_support::expectEachAborts({
        {"CLDDatabase::executeQuery called on thread 'worker' \\(tid [0-9]+\\) but CLDDatabase belongs to "
         "thread '[^']+' \\(tid [0-9]+, the main thread\\)",
         [this] { callFromWorker([&] { database_->executeQuery("SELECT a FROM t"); }); }},
        {"CLDDatabase::executeUpdate called on thread 'worker'",
         [this] { callFromWorker([&] { database_->executeUpdate("DELETE FROM t"); }); }},
        {"CLDDatabase::executeTransactionStatement called on thread 'worker'",
         [this] { callFromWorker([&] { database_->beginTransaction(); }); }},
        {"CLDResultSet::nextWithError called on thread 'worker'",
         [this] {
             auto rows = database_->executeQuery("SELECT a FROM t");
             ASSERT_TRUE(rows && rows->next());
             callFromWorker([&] { rows->next(); });
         }},
        {"CLDResultSet::longLongIntForColumnIndex called on thread 'worker'",
         [this] {
             auto rows = database_->executeQuery("SELECT a FROM t");
             ASSERT_TRUE(rows && rows->next());
             callFromWorker([&] { rows->longLongIntForColumnIndex(0); });
         }},
    });
}

#endif
