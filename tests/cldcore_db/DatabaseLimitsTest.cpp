// The database at its limits: the pool's connection limit one under, at and
// over; argument counts beside the parameter count; format conversions cut
// off at the end of the text; column indexes at both ends of a row; a batch
// stopped at its first, a middle and its last row.

#include "CLDCore/DB/CLDDatabaseFormat.h"
#include "CLDCore/DB/CLDDatabasePool.h"
#include "DatabaseFixture.h"

#include <sqlite3.h>

using platform::Value;

namespace {

// Each row gives the pool a limit, asks for a number of connections and states how many must come
// back, so the limit is met from below, exactly and from above. With limit 2 and 3 asked, the
// third request gets a null pointer.
TEST_F(DatabaseTest, ThePoolHandsOutConnectionsUpToItsLimitAndNoneBeyond) {
    struct Row {
        uint32_t maximum;
        int asked;
        int handedOut;
    };
    const Row rows[] = {
        {1, 1, 1}, {1, 2, 1}, {2, 1, 1}, {2, 2, 2}, {2, 3, 2}, {3, 2, 2}, {3, 3, 3}, {3, 4, 3},
        {0, 5, 5}, // no limit
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("limit " + std::to_string(row.maximum) + ", asked " + std::to_string(row.asked));
        // A new pool for each row starts its counts at zero, though the rows share the one file
        // pool.db.
        auto pool = CLDDatabasePool::databasePoolWithPath(path("pool.db"));
        pool->setMaximumNumberOfDatabasesToCreate(row.maximum);
        std::vector<CLDDatabasePtr> held;
        // Nothing is given back inside this loop, so each successful request must be met by a
        // further connection and not by a reused one.
        for (int n = 0; n < row.asked; ++n) {
            if (auto database = pool->db())
                held.push_back(database);
        }
        EXPECT_EQ(static_cast<int>(held.size()), row.handedOut);
        // A refused request must leave nothing behind in the open count: with limit 1 and 2 asked,
        // both sides are 1.
        EXPECT_EQ(pool->countOfOpenDatabases(), held.size());
        // One given back is the next one handed out, also at the limit.
        if (!held.empty()) {
            pool->pushDatabaseBackInPool(held.back());
            EXPECT_EQ(pool->db(), held.back());
            // The connection was taken out again on the line before, so none is left waiting in
            // the pool.
            EXPECT_EQ(pool->countOfCheckedInDatabases(), 0u);
        }
    }
}

TEST_F(DatabaseTest, ArgumentsBesideTheParameterCount) {
    ASSERT_TRUE(database_->executeUpdate("create table t (a, b, c)"));
    struct Row {
        const char* name;
        std::vector<Value> arguments;
        bool runs;
    };
    // Extra arguments are passed over: the statement's parameters decide.
    const Row rows[] = {
        {"none of three", {}, false},
        {"two of three", {1, 2}, false},
        {"three of three", {1, 2, 3}, true},
        {"four for three", {1, 2, 3, 4}, true},
    };
    // Counts the rows that should have reached the table; it ends at 2, for the lists of three and
    // four arguments.
    int inserted = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ErrorPtr error;
        EXPECT_EQ(database_->executeUpdate("insert into t values (?, ?, ?)", &error, row.arguments, nullptr), row.runs);
        // The error is set exactly when the update fails, so a caller can go by either the result
        // or the error.
        EXPECT_EQ(error == nullptr, row.runs);
        inserted += row.runs;
        // The query has three parameters as well, so the same list decides it. A query short of
        // arguments gives a null result set, not an empty one.
        auto rows = database_->executeQueryWithArgumentsInArray("select count(*) from t where a = ? and b = ? and c = ?",
                                                                row.arguments);
        EXPECT_EQ(rows != nullptr, row.runs);
        if (rows) rows->close();
    }
    // The shell reads the file on its own, so a failed insert that had still written a row would
    // show up here.
    EXPECT_EQ(shell("select count(*) from t"), std::to_string(inserted) + "\n");

    // Named parameters follow the same rule: a name the statement needs must be present, and one
    // it does not use, such as d, is passed over.
    struct Named {
        const char* name;
        platform::Dictionary parameters;
        bool runs;
    };
    const Named named[] = {
        {"one name missing", {{"a", 1}, {"b", 2}}, false},
        {"every name", {{"a", 1}, {"b", 2}, {"c", 3}}, true},
        {"a name more", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, true},
    };
    for (const Named& row : named) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(database_->executeUpdateWithParameterDictionary("insert into t values (:a, :b, :c)", row.parameters), row.runs);
        auto rows = database_->executeQueryWithParameterDictionary("select * from t where a = :a and b = :b and c = :c",
                                                                   row.parameters);
        EXPECT_EQ(rows != nullptr, row.runs);
        if (rows) rows->close();
    }
    // Holds only because each set above was closed, and because the queries that failed left no
    // set registered as open.
    EXPECT_FALSE(database_->hasOpenResultSets());
}

// CLDDatabaseExtractSQL takes a va_list, which only a variadic function can start, hence this
// wrapper. It returns the rewritten SQL and the number of values read from the arguments.
std::pair<std::string, size_t> extractArgumentCount(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string sql;
    std::vector<Value> values;
    CLDDatabaseExtractSQL(format, arguments, sql, values);
    va_end(arguments);
    return {sql, values.size()};
}

TEST(DatabaseFormatLimitsTest, AConversionCutOffByTheEndOfTheTextReadsNothing) {
    struct Row {
        const char* format;
        const char* sql;
    };
    // What remains of each cut-off conversion: a lone percent sign disappears, h, q or l stays
    // behind as plain text, and ll leaves a single l. A doubled percent sign is an escape and
    // gives one.
    const Row rows[] = {
        {"a = %", "a = "}, {"a = %h", "a = h"}, {"a = %q", "a = q"},
        {"a = %l", "a = l"}, {"a = %ll", "a = l"}, {"%%", "%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        // An argument is passed that none of these may read.
        const auto [sql, count] = extractArgumentCount(row.format, 99);
        EXPECT_EQ(sql, row.sql);
        EXPECT_EQ(count, 0u);
    }
    // The same conversions with their letter present are read.
    const auto [sql, count] = extractArgumentCount("%hi %lld %qu", 1, 2LL, 3ULL);
    EXPECT_EQ(sql, "? ? ?");
    EXPECT_EQ(count, 3u);
}

TEST_F(DatabaseTest, ColumnIndexesAtBothEndsOfARow) {
    ASSERT_TRUE(database_->executeUpdate("create table t (a integer, b text, c blob)"));
    ASSERT_TRUE(database_->executeUpdate("insert into t values (?, ?, ?)", 7, "seven", platform::Data{7}));
    auto rows = database_->executeQuery("select a, b, c from t");
    // next() has to move onto the row before its columns can be read; the assertion also guards
    // the uses of rows below against a null pointer.
    ASSERT_TRUE(rows && rows->next());
    struct Row {
        int index;
        const char* name;
        Value object;
    };
    // The valid indexes are 0 to 2, so -1 and 3 are the nearest ones outside on either side.
    const Row rowsOfIndexes[] = {
        {-1, "", Value::null()},
        {0, "a", Value(7)},
        {2, "c", Value(platform::Data{7})},
        {3, "", Value::null()}, // one past the last column
    };
    for (const Row& row : rowsOfIndexes) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(rows->columnNameForIndex(row.index), row.name);
        EXPECT_EQ(rows->objectForColumnIndex(row.index), row.object);
        // An index outside the row looks just like a column holding NULL.
        EXPECT_EQ(rows->columnIndexIsNull(row.index), row.object.isNull());
        if (row.object.isNull()) {
            // A zero here could equally be a stored 0, so columnIndexIsNull is what tells the two
            // apart.
            EXPECT_EQ(rows->intForColumnIndex(row.index), 0);
            EXPECT_FALSE(rows->stringForColumnIndex(row.index));
            EXPECT_FALSE(rows->dataForColumnIndex(row.index));
            EXPECT_EQ(rows->UTF8StringForColumnIndex(row.index), nullptr);
        }
    }
    rows->close();
    // A closed set answers every index with nothing.
    EXPECT_EQ(rows->columnCount(), 0);
    EXPECT_TRUE(rows->columnIndexIsNull(0));
    EXPECT_TRUE(rows->resultDictionary().isNil());
    EXPECT_FALSE(rows->next());
}

TEST_F(DatabaseTest, ABatchStopsAtTheRowItsBlockRefuses) {
    ASSERT_TRUE(database_->executeStatements("create table t (a); insert into t values (1); insert into t values (2); "
                                             "insert into t values (3);"));
    struct Row {
        const char* name;
        int refuseAt; // 0: never
        int seen;
        bool completes;
    };
    const Row rows[] = {
        {"refuses the first row", 1, 1, false},
        {"refuses a middle row", 2, 2, false},
        {"refuses the last row", 3, 3, false},
        {"refuses none", 0, 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int seen = 0;
        // The select calls the block once for each row; the insert after it yields no rows, so it
        // runs only if the block lets the select finish.
        const bool completed = database_->executeStatements("select a from t order by a; insert into t values (4);",
                                                            [&](const Value& values) {
                                                                ++seen;
                                                                // Values reach the block as text, so the number is
                                                                // compared as a string. The rows hold 1, 2 and 3 in
                                                                // order, which makes the running count the expected
                                                                // value too.
                                                                EXPECT_EQ(values["a"], Value(std::to_string(seen)));
                                                                // A nonzero return stops the batch. The count is at
                                                                // least 1 by now, so a refuseAt of 0 never matches.
                                                                return seen == row.refuseAt ? 1 : 0;
                                                            });
        EXPECT_EQ(completed, row.completes);
        // Refusing the third row and refusing none both give 3 here; only the result and the
        // missing insert tell them apart.
        EXPECT_EQ(seen, row.seen);
        // A stopped batch never runs the statements after the refused row.
        EXPECT_EQ(shell("select count(*) from t where a = 4"), row.completes ? "1\n" : "0\n");
        // Takes out the 4 that a completed batch adds, so each case starts from the same three
        // rows.
        ASSERT_TRUE(database_->executeUpdate("delete from t where a = 4"));
    }
    EXPECT_TRUE(log_.contains("Error inserting batch"));
}

} // namespace
