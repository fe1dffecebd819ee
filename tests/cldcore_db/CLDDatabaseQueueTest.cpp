// The database queue and pool under use from many threads (run under
// ThreadSanitizer by `make tsan`).

#include "CLDCore/DB/CLDDatabaseQueue.h"
#include "CLDCore/DB/CLDDatabasePool.h"
#include "platform/foundation/Exception.h"
#include "platform_foundation/Shell.h"
#include "platform_foundation/TempDirectory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for each test, so each one gets its own directory,
// database file and log capture.
class QueueTest : public ::testing::Test {
protected:
    std::string path() const { return directory_.file("queue.db"); }
    // Queries the file through the sqlite3 program, a separate read-only connection, so the answer
    // shows what was committed and not what this process's connection believes. The SQL stands
    // between double quotes in a shell command, so it must not contain characters the shell treats
    // specially there. Error output is merged in, so a failing query shows its message in the
    // comparison.
    std::string shell(const std::string& sql) const {
        return testsupport::runCommand("sqlite3 -readonly '" + path() + "' \"" + sql + "\" 2>&1")
            .value_or("<sqlite3 failed>");
    }

    testsupport::TempDirectory directory_;
    testsupport::LogCapture log_;
};

constexpr int kThreads = 8;
// Eight threads with 50 rounds each give 400 inserts.
constexpr int kPerThread = 50;
// Pooled connections contend for the file's write lock, so fewer rounds.
constexpr int kPoolRounds = 20;

// Shows that the queue runs one callback at a time: each callback reports on entry whether another
// was still inside, and the row count then proves that no insert was lost.
TEST_F(QueueTest, ManyThreadsShareOneConnectionOneAtATime) {
    auto queue = CLDDatabaseQueue::databaseQueueWithPath(path());
    ASSERT_TRUE(queue);
    queue->inDatabase([](const CLDDatabasePtr& db) {
        // What is tested is the order of work, not durability: no disk flush per write.
        ASSERT_TRUE(db->executeUpdate("pragma synchronous = off"));
        ASSERT_TRUE(db->executeUpdate("create table t (thread, n)"));
    });
    // These are atomic so that the detector itself stays correct if callbacks do overlap.
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kPerThread; ++n) {
                // Has the signature inTransaction wants; the plain inDatabase path wraps it and
                // passes a null rollback pointer, so this body must not touch that argument.
                const auto work = [&](const CLDDatabasePtr& db, bool*) {
                    // fetch_add returns the value before the addition, so anything but zero means
                    // another callback has entered and not left.
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", t, n));
                    inside.fetch_sub(1);
                };
                // Odd rounds use a transaction and even rounds do not, 25 of each per thread, so
                // the two kinds of call also compete with each other.
                if (n % 2)
                    queue->inTransaction(work);
                else
                    queue->inDatabase([&](const CLDDatabasePtr& db) { work(db, nullptr); });
            }
        });
    }
    // The threads hold references to the queue and the counters, so they must end before either is
    // read for the result or goes away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    queue->close();
    // The sqlite3 program separates columns with a bar, so the expected line is 400|8.
    EXPECT_EQ(shell("select count(*), count(distinct thread) from t"),
              std::to_string(kThreads * kPerThread) + "|" + std::to_string(kThreads) + "\n");
    EXPECT_EQ(shell("pragma integrity_check"), "ok\n");
}

TEST_F(QueueTest, WorkStartedFromItsOwnCallbackIsRefusedNotDeadlocked) {
    auto queue = CLDDatabaseQueue::databaseQueueWithPath(path());
    ASSERT_TRUE(queue);
    bool nestedRan = false;
    // Starts as true so that the test fails if the outer callback never runs.
    bool nestedAccepted = true;
    platform::ErrorPtr savePointError;
    // The outer call itself must still succeed; only the nested calls are refused.
    ASSERT_TRUE(queue->inDatabase([&](const CLDDatabasePtr&) {
        // The transaction is tried only if the plain call was refused, and the result stays false
        // only if both were. inSavePoint reports through an error object instead, so it is checked
        // separately.
        nestedAccepted = queue->inDatabase([&](const CLDDatabasePtr&) { nestedRan = true; }) ||
                         queue->inTransaction([&](const CLDDatabasePtr&, bool*) { nestedRan = true; });
        savePointError = queue->inSavePoint([&](const CLDDatabasePtr&, bool*) { nestedRan = true; });
    }));
    EXPECT_FALSE(nestedAccepted);
    EXPECT_FALSE(nestedRan);
    ASSERT_TRUE(savePointError);
    EXPECT_TRUE(log_.contains(
        "inDatabase: was called reentrantly on the same queue, which would lead to a deadlock"));
}

// Each insert writes a different number, so the final list tells exactly which of the four units
// of work were kept.
TEST_F(QueueTest, TransactionsSavepointsAndReopening) {
    auto queue = CLDDatabaseQueue::databaseQueueWithPath(path());
    ASSERT_TRUE(queue);
    queue->inDatabase([](const CLDDatabasePtr& db) { db->executeUpdate("create table t (a)"); });
    // Setting the flag undoes the work once the callback returns, so 1 is never stored.
    queue->inTransaction([](const CLDDatabasePtr& db, bool* rollback) {
        db->executeUpdate("insert into t values (1)");
        *rollback = true;
    });
    // Leaving the flag alone commits, so 2 stays.
    queue->inDeferredTransaction(
        [](const CLDDatabasePtr& db, bool*) { db->executeUpdate("insert into t values (2)"); });
    // inSavePoint returns an error object, null on success. A rollback the callback asked for is
    // not a failure, so the result is null here too.
    EXPECT_FALSE(queue->inSavePoint([](const CLDDatabasePtr& db, bool* rollback) {
        db->executeUpdate("insert into t values (3)");
        *rollback = true;
    }));
    EXPECT_FALSE(queue->inSavePoint(
        [](const CLDDatabasePtr& db, bool*) { db->executeUpdate("insert into t values (4)"); }));
    // Rows 1 and 3 were rolled back; 2 and 4 remain.
    EXPECT_EQ(shell("select group_concat(a) from t"), "2,4\n");

    // Closing does not retire the queue: the next inDatabase opens the file again and finds both
    // rows.
    queue->close();
    bool reopened = false;
    // Declared outside the callback so that the result set outlives it, which is what triggers the
    // warning checked below.
    CLDResultSetPtr leftOpen;
    queue->inDatabase([&](const CLDDatabasePtr& db) {
        ASSERT_TRUE(db);
        reopened = db->intForQuery("select count(*) from t") == 2;
        leftOpen = db->executeQuery("select a from t");
    });
    EXPECT_TRUE(reopened);
    EXPECT_TRUE(log_.contains("Warning: there is at least one open result set around after performing"));
    leftOpen.reset();

    // SQLite creates a missing file but not a missing directory, so the factory returns null.
    EXPECT_FALSE(CLDDatabaseQueue::databaseQueueWithPath(directory_.file("no/such/dir.db")));
    EXPECT_TRUE(log_.contains("Could not create database queue for path "));
}

// The savepoint names each "savepoint '<name>';" statement in the trace shows.
std::vector<std::string> savePointNames(const testsupport::LogCapture& log) {
    std::vector<std::string> names;
    for (const auto& line : log.messages()) {
        // The searched text is 26 characters long including the opening quote, so the name starts
        // at at + 26. Its length is the position of the closing quote, found from there on, minus
        // that start. If the text changes, all three uses of 26 must change with it.
        const size_t at = line.find("executeUpdate: savepoint '");
        if (at != std::string::npos)
            names.push_back(line.substr(at + 26, line.find('\'', at + 26) - at - 26));
    }
    return names;
}

TEST_F(QueueTest, SavepointNamesCountUpAndNeverRepeatAcrossThreads) {
    auto queue = CLDDatabaseQueue::databaseQueueWithPath(path());
    ASSERT_TRUE(queue);
    // The names are chosen inside the library, and the trace is the only place this test can read
    // them from.
    queue->inDatabase([](const CLDDatabasePtr& db) { db->setTraceExecution(true); });
    queue->inSavePoint([](const CLDDatabasePtr&, bool*) {});
    queue->inSavePoint([](const CLDDatabasePtr&, bool*) {});
    auto names = savePointNames(log_);
    ASSERT_EQ(names.size(), 2u);
    // Nine characters come before the number in a name; skipping them leaves the digits to
    // compare.
    EXPECT_EQ(std::stol(names[1].substr(9)), std::stol(names[0].substr(9)) + 1)
        << names[0] << " " << names[1];

    // Savepoints opened at once on several threads' own databases.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread has its own database, so the names can stay distinct only if the numbering
        // spans databases, not just one connection.
        threads.emplace_back([] {
            auto db = CLDDatabase::databaseWithPath();
            ASSERT_TRUE(db->open());
            db->setTraceExecution(true);
            for (int n = 0; n < kPerThread; ++n)
                EXPECT_FALSE(db->inSavePoint([](bool*) {}));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The log still holds the first two names, so the total is 2 + 8 * 50 = 402.
    names = savePointNames(log_);
    // A set drops duplicates, so equal sizes mean that no name was used twice.
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(names.size(), 2u + kThreads * kPerThread);
    EXPECT_EQ(unique.size(), names.size());
}

// Eight threads compete for three connections. A round ends either with a refusal or with an
// insert, and the counters must account for every round.
TEST_F(QueueTest, PoolHonoursItsLimitUnderConcurrentUse) {
    auto pool = CLDDatabasePool::databasePoolWithPath(path());
    // Creates the table before the limit is set and before threads start, so no worker can find it
    // missing.
    pool->inDatabase([](const CLDDatabasePtr& db) { ASSERT_TRUE(db->executeUpdate("create table t (a)")); });
    pool->setMaximumNumberOfDatabasesToCreate(3);
    std::atomic<int> held{0}, mostHeld{0}, refused{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int n = 0; n < kPoolRounds; ++n) {
                pool->inDatabase([&](const CLDDatabasePtr& db) {
                    // At the limit the pool does not wait for a connection; it runs the callback
                    // with a null database, so callers have to check.
                    if (!db) {
                        ++refused;
                        return;
                    }
                    const int now = ++held;
                    int most = mostHeld.load();
                    // Raises the recorded maximum to now. When another thread changes mostHeld
                    // first, the failed exchange reloads most and the condition is tested again.
                    // With now 3 and most 2 it retries until 3 is stored or someone else has
                    // stored at least 3. The condition does all the work, so the body is empty.
                    while (now > most && !mostHeld.compare_exchange_weak(most, now)) {
                    }
                    // A connection is the caller's alone while it holds it.
                    db->setMaxBusyRetryTimeInterval(5);
                    EXPECT_TRUE(db->executeUpdate("insert into t values (?)", n));
                    // Counted down while the connection is still held, so held never overstates
                    // how many are out.
                    --held;
                    ++done;
                });
                // Checked while other threads are still working, so a brief excess can show up
                // here that the checks after the joins would miss.
                EXPECT_LE(pool->countOfOpenDatabases(), 3u);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_LE(mostHeld.load(), 3);
    // 8 threads times 20 rounds make 160, split between inserts and refusals in a ratio that
    // varies from run to run.
    EXPECT_EQ(done + refused, kThreads * kPoolRounds);
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 0u);
    // With nothing checked out, all open connections must be back and idle.
    EXPECT_EQ(pool->countOfOpenDatabases(), pool->countOfCheckedInDatabases());
    EXPECT_LE(pool->countOfOpenDatabases(), 3u);
    // Refused rounds wrote nothing, so the rows match the completed rounds and not all 160.
    EXPECT_EQ(shell("select count(*) from t"), std::to_string(done.load()) + "\n");
}

TEST_F(QueueTest, PoolLimitsDoubleReturnsAndRefusals) {
    auto pool = CLDDatabasePool::databasePoolWithPath(path());
    pool->setMaximumNumberOfDatabasesToCreate(1);
    bool secondGotNothing = false;
    pool->inDatabase([&](const CLDDatabasePtr& first) {
        ASSERT_TRUE(first);
        EXPECT_EQ(pool->countOfCheckedOutDatabases(), 1u);
        // Unlike the queue, the pool allows nested use, but the outer callback holds the only
        // permitted connection, so the inner one gets null.
        pool->inDatabase([&](const CLDDatabasePtr& second) { secondGotNothing = !second; });
    });
    EXPECT_TRUE(secondGotNothing);
    EXPECT_TRUE(log_.contains("Maximum number of databases (1) has already been reached!"));
    // The connection went back to the pool when the outer callback returned; it was not closed.
    EXPECT_EQ(pool->countOfCheckedInDatabases(), 1u);

    auto db = pool->db();
    ASSERT_TRUE(db);
    pool->pushDatabaseBackInPool(db);
    // The second return has to raise; reaching the line after it means that it was accepted.
    try {
        pool->pushDatabaseBackInPool(db);
        ADD_FAILURE() << "a second return was accepted";
    } catch (const platform::Exception& exception) {
        EXPECT_EQ(exception.name(), "Database already in pool");
    }

    // Answers false for each connection, which vetoes handing it out.
    struct Refusing : CLDDatabasePoolDelegate {
        std::optional<bool> databasePoolShouldAddDatabaseToPool(CLDDatabasePool&,
                                                                const CLDDatabasePtr&) override {
            return false;
        }
    };
    auto refusing = std::make_shared<Refusing>();
    pool->setDelegate(refusing);
    EXPECT_FALSE(pool->db());
    // The refused connection left the pool: the limit does not count it.
    EXPECT_EQ(pool->countOfOpenDatabases(), 0u);
    // Without the delegate there is no veto, and since the refused connection no longer counts, a
    // limit of 1 leaves room for this one.
    pool->setDelegate(nullptr);
    // The connection is never pushed back, so the sum below has to include the checked-out side.
    EXPECT_TRUE(pool->db());
    EXPECT_EQ(pool->countOfOpenDatabases(),
              pool->countOfCheckedInDatabases() + pool->countOfCheckedOutDatabases());
    pool->releaseAllDatabases();
    EXPECT_EQ(pool->countOfOpenDatabases(), 0u);
}

} // namespace
