// The pool's transactions and savepoints (kept or rolled back, as another
// reader sees the file), its delegate's notices, and a pool whose file cannot
// be opened: every way in says so instead of reporting work that never ran.

#include "CLDCore/DB/CLDDatabasePool.h"
#include "DatabaseFixture.h"

#include <chrono>
#include <future>
#include <optional>

namespace {

// The inherited database_ stays outside the pool and works on the same file through its own
// connection, so the pool's counts never include it.
class DatabasePoolTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ASSERT_TRUE(database_->executeUpdate("create table t (a)"));
        pool_ = CLDDatabasePool::databasePoolWithPath(path());
    }
    // The shell is a separate process and sees only committed work, so an insert left in an open
    // transaction would not be counted.
    std::string rows() const { return shell("select count(*) from t"); }

    CLDDatabasePoolPtr pool_;
};

TEST_F(DatabasePoolTest, TransactionsKeepOrDropTheirWork) {
    struct Row {
        const char* what;
        // Brings the three ways of running a block under one signature, so a single loop can drive
        // them all.
        std::function<void(CLDDatabasePool&, const CLDDatabasePool::TransactionBlock&)> run;
        bool rollback;
        const char* rowsAfter;
    };
    const auto immediate = [](CLDDatabasePool& pool, const auto& block) { pool.inTransaction(block); };
    const auto deferred = [](CLDDatabasePool& pool, const auto& block) { pool.inDeferredTransaction(block); };
    // inSavePoint returns an error pointer that is null on success, and a rollback the block asks
    // for counts as success too.
    const auto savePoint = [](CLDDatabasePool& pool, const auto& block) { EXPECT_FALSE(pool.inSavePoint(block)); };
    const Row table[] = {
        {"transaction, kept", immediate, false, "1\n"},   {"transaction, rolled back", immediate, true, "0\n"},
        {"deferred, kept", deferred, false, "1\n"},       {"deferred, rolled back", deferred, true, "0\n"},
        {"savepoint, kept", savePoint, false, "1\n"},     {"savepoint, rolled back", savePoint, true, "0\n"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        // Empties the table, so the count afterwards, 1 or 0, comes from this row's block alone.
        ASSERT_TRUE(database_->executeUpdate("delete from t"));
        row.run(*pool_, [&](const CLDDatabasePtr& database, bool* rollback) {
            // A failed assertion returns from the block only, not from the test.
            ASSERT_TRUE(database);
            EXPECT_TRUE(database->executeUpdate("insert into t values (1)"));
            *rollback = row.rollback;
        });
        EXPECT_EQ(rows(), row.rowsAfter);
        // The connection must be back in the pool once the call returns, whether the work was kept
        // or dropped.
        EXPECT_EQ(pool_->countOfCheckedOutDatabases(), 0u);
        EXPECT_EQ(pool_->countOfCheckedInDatabases(), 1u) << "the one connection is reused";
    }
}

TEST_F(DatabasePoolTest, ASavePointTheBlockEndedReportsTheFailedRelease) {
    const platform::ErrorPtr error = pool_->inSavePoint([](const CLDDatabasePtr& database, bool*) {
        EXPECT_TRUE(database->executeUpdate("insert into t values (1)"));
        // In SQLite a commit ends the whole transaction along with its savepoints, so the release
        // that follows the block finds none to release.
        EXPECT_TRUE(database->executeUpdate("commit"));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), CLDDatabaseErrorDomain);
    EXPECT_NE(error->description().find("no such savepoint"), std::string::npos) << error->description();
    // The commit had already written the row, so the error from the release does not mean that the
    // work was lost.
    EXPECT_EQ(rows(), "1\n");
}

TEST_F(DatabasePoolTest, TheDelegateHearsOfEachNewConnectionOnce) {
    struct Counting : CLDDatabasePoolDelegate {
        bool databasePoolDidAddDatabase(CLDDatabasePool&, const CLDDatabasePtr&) override {
            ++added;
            return true;
        }
        int added = 0;
    };
    auto delegate = std::make_shared<Counting>();
    pool_->setDelegate(delegate);
    EXPECT_EQ(pool_->delegate(), delegate);
    auto first = pool_->db();
    // The first connection is still checked out, so this request needs another one, which brings
    // the count to 2.
    auto second = pool_->db();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(delegate->added, 2);
    pool_->pushDatabaseBackInPool(first);
    // The second connection is still out, so the pool can only answer with the one just given
    // back.
    EXPECT_EQ(pool_->db(), first);
    EXPECT_EQ(delegate->added, 2) << "a reused connection is not new";
    // The pool holds its delegate weakly.
    delegate.reset();
    EXPECT_FALSE(pool_->delegate());
}

// The delegate is asked with the pool's lock let go: work it hands to another
// thread that uses the pool, and waits for, goes ahead. The bound only ends
// a test that would otherwise hang.
TEST_F(DatabasePoolTest, TheDelegateIsAskedWithThePoolFreeForOtherThreads) {
    struct Asking : CLDDatabasePoolDelegate {
        std::optional<bool> databasePoolShouldAddDatabaseToPool(CLDDatabasePool& pool, const CLDDatabasePtr&) override {
            // The async policy forces a real thread. A deferred call would run only inside get(),
            // and wait_for would never report it ready.
            auto counted = std::async(std::launch::async, [&pool] { return pool.countOfOpenDatabases(); });
            finished = counted.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            open = counted.get();
            // An empty answer leaves the decision to the pool, which then hands the connection
            // out; false turns it down.
            return refuse ? std::optional<bool>(false) : std::nullopt;
        }
        bool databasePoolDidAddDatabase(CLDDatabasePool& pool, const CLDDatabasePtr&) override {
            auto counted = std::async(std::launch::async, [&pool] { return pool.countOfCheckedOutDatabases(); });
            addedFinished = counted.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            return true;
        }
        bool refuse = false;
        bool finished = false;
        bool addedFinished = false;
        size_t open = 0;
    };
    auto delegate = std::make_shared<Asking>();
    pool_->setDelegate(delegate);
    // One request goes through both hooks: first whether to add the connection, then the notice
    // that it was added.
    const auto handedOut = pool_->db();
    ASSERT_TRUE(handedOut);
    EXPECT_TRUE(delegate->finished);
    EXPECT_TRUE(delegate->addedFinished);
    EXPECT_EQ(delegate->open, 1u) << "the connection being asked about holds its place";
    // A refused connection gives its place back.
    delegate->refuse = true;
    EXPECT_FALSE(pool_->db());
    EXPECT_TRUE(delegate->finished);
    // One connection is already handed out and the one being asked about makes two; after the
    // refusal the count falls back to 1.
    EXPECT_EQ(delegate->open, 2u);
    EXPECT_EQ(pool_->countOfOpenDatabases(), 1u);
    pool_->pushDatabaseBackInPool(handedOut);
}

TEST_F(DatabasePoolTest, APoolWhoseFileCannotBeOpenedSaysSoEveryWayIn) {
    // SQLite does not create missing directories, so opening a file in one fails. The pool has
    // made no connection yet, so there is none for the old path to reuse.
    pool_->setPath(path("missing-directory/pool.db"));
    EXPECT_EQ(pool_->path(), path("missing-directory/pool.db"));
    EXPECT_FALSE(pool_->db());
    EXPECT_TRUE(log_.contains("Could not open up the database at path " + path("missing-directory/pool.db")));

    int nullCallbacks = 0;
    // The block still runs, but with a null pointer, so blocks given to inDatabase and
    // inTransaction must check it before use. Each null adds one to the count.
    pool_->inDatabase([&](const CLDDatabasePtr& database) { nullCallbacks += !database; });
    pool_->inTransaction([&](const CLDDatabasePtr& database, bool*) { nullCallbacks += !database; });
    EXPECT_EQ(nullCallbacks, 2);

    bool ran = false;
    // Unlike the two calls above, inSavePoint skips the block altogether and reports the failure
    // through its return value.
    const platform::ErrorPtr error = pool_->inSavePoint([&](const CLDDatabasePtr&, bool*) { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(error) << "a savepoint that never ran is not a success";
    EXPECT_EQ(error->domain(), CLDDatabaseErrorDomain);
    // Four attempts to open have failed by now, and none of them may keep a place in the count.
    EXPECT_EQ(pool_->countOfOpenDatabases(), 0u);
}

} // namespace
