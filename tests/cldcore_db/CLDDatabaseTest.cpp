// The SQLite wrapper: binding, result sets, the statement cache, transactions,
// savepoints, errors and busy handling, read back with the sqlite3 shell.

#include "DatabaseFixture.h"

#include "CLDCore/DB/CLDDatabaseFormat.h"

#include <sqlite3.h>

using platform::Value;

namespace {

// Inserts each value and has the sqlite3 program report the stored type and literal. Column v is
// declared without a type, so SQLite does not convert what is bound, and the type seen is the one
// the wrapper chose.
TEST_F(DatabaseTest, EveryValueKindBindsAsItsColumnType) {
    ASSERT_TRUE(database_->executeUpdate("create table t (name text, v)"));
    struct Case {
        const char* name;
        Value value;
        const char* stored; // typeof(v) and quote(v) as the shell shows them
    };
    // Empty data must stay a zero-length blob and not turn into NULL. The integer is 2 to the
    // 40th, too large for 32 bits, so a narrow bind would show. An array has no SQLite type and is
    // stored as its printed text.
    const Case cases[] = {
        {"nil", Value(), "null|NULL"},
        {"null", Value::null(), "null|NULL"},
        {"empty data", Value(platform::Data{}), "blob|X''"},
        {"data", Value(platform::Data{0x01, 0xfe}), "blob|X'01FE'"},
        {"date", Value(platform::Date::fromUnixTime(1.5)), "real|1.5"},
        {"bool", Value(true), "integer|1"},
        {"integer", Value(int64_t(1) << 40), "integer|1099511627776"},
        {"real", Value(0.25), "real|0.25"},
        {"string", Value("it's"), "text|'it''s'"},
        {"array", Value::makeArray({1}), "text|'(\n    1\n)'"},
    };
    for (const auto& test : cases)
        ASSERT_TRUE(database_->executeUpdate("insert into t values (?, ?)", test.name, test.value))
            << test.name;
    // The name is pasted into the SQL between single quotes, so case names must not contain any.
    for (const auto& test : cases) {
        EXPECT_EQ(shell(std::string("select typeof(v), quote(v) from t where name = '") + test.name + "'"),
                  std::string(test.stored) + "\n")
            << test.name;
    }
    // A date formatter turns dates into text, and reads them back.
    database_->setDateFormat(CLDDatabase::storeableDateFormat("yyyy-MM-dd HH:mm:ss"));
    // 365 days after the start of 1970, not a leap year, is midnight on 1 January 1971.
    ASSERT_TRUE(database_->executeUpdate("insert into t values ('formatted', ?)",
                                         platform::Date::fromUnixTime(86400 * 365)));
    EXPECT_EQ(shell("select v from t where name = 'formatted'"), "1971-01-01 00:00:00\n");
    EXPECT_EQ(database_->dateForQuery("select v from t where name = 'formatted'"),
              platform::Date::fromUnixTime(86400 * 365));
    // Without a formatter, dates are read as seconds since 1970 again, which suits the 1.5 stored
    // by the first loop.
    database_->setDateFormat(nullptr);
    EXPECT_EQ(database_->dateForQuery("select v from t where name = 'date'"),
              platform::Date::fromUnixTime(1.5));
}

// Covers both ways the arguments can fail to fit: an extra name is logged and ignored, while a
// missing value stops the statement.
TEST_F(DatabaseTest, NamedParametersAndBindCounts) {
    ASSERT_TRUE(database_->executeUpdate("create table t (a, b)"));
    // The keys carry no colon although the SQL writes :a and :b. The key unused matches no
    // parameter, yet the insert must still succeed.
    platform::Dictionary named{{"a", 1}, {"b", "two"}, {"unused", 3}};
    EXPECT_TRUE(database_->executeUpdateWithParameterDictionary("insert into t values (:a, :b)", named));
    EXPECT_TRUE(log_.contains("Could not find index for unused"));
    auto rows = database_->executeQueryWithParameterDictionary("select b from t where a = :a", {{"a", 1}});
    ASSERT_TRUE(rows && rows->next());
    EXPECT_EQ(rows->stringForColumnIndex(0), "two");
    rows->close();

    platform::ErrorPtr error;
    // One placeholder and no values, so the bind count is 0 where 1 is needed.
    EXPECT_FALSE(database_->executeUpdateWithErrorAndBindings("insert into t values (?, 1)", &error));
    EXPECT_TRUE(
        log_.contains("Error: the bind count (0) is not correct for the # of variables in the query (1)"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), CLDDatabaseErrorDomain);
    // Queries report the mismatch in different words from updates, without the counts. Here one
    // value is given for two placeholders.
    EXPECT_FALSE(database_->executeQuery("select * from t where a = ? and b = ?", 1));
    EXPECT_TRUE(log_.contains("Error: the bind count is not correct for the # of variables (executeQuery)"));
    // Only the first insert was stored; the refused one left nothing behind.
    EXPECT_EQ(shell("select count(*) from t"), "1\n");
}

// Turns variadic arguments into the va_list that CLDDatabaseExtractSQL takes, and returns the
// rewritten SQL with its values in order. Nothing checks the arguments against the format, so each
// must have the width its conversion reads. The format is a plain pointer because va_start does
// not work with a reference parameter.
std::pair<std::string, std::vector<Value>> extract(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::pair<std::string, std::vector<Value>> out;
    CLDDatabaseExtractSQL(format, arguments, out.first, out.second);
    va_end(arguments);
    return out;
}

TEST(CLDDatabaseFormatTest, ConversionsBecomeParameters) {
    const Value name("Ann");
    // An object conversion takes a pointer to a Value. A null pointer is written into the SQL as
    // NULL and binds nothing, so three conversions yield only two values.
    auto [sql, values] = extract("select * from t where a = %d and b = %@ and c = %@", 5, nullptr, &name);
    EXPECT_EQ(sql, "select * from t where a = ? and b = NULL and c = ?");
    EXPECT_EQ(values, (std::vector<Value>{5, "Ann"}));

    // The suffixes matter: a long long conversion needs a long long argument, or the ones after it
    // could be misread. Characters arrive as int through the usual variadic promotion.
    std::tie(sql, values) = extract("%c %s %u %hi %hu %qi %qu %f %g %ld %lu %lld %llu", 'x', "text", 7u, 8, 9,
                                    10LL, 11ULL, 1.5, 2.5, 12L, 13UL, 14LL, 15ULL);
    EXPECT_EQ(sql, "? ? ? ? ? ? ? ? ? ? ? ? ?");
    EXPECT_EQ(values, (std::vector<Value>{"x", "text", 7, 8, 9, 10, 11, 1.5, 2.5, 12, 13, 14, 15}));

    // Not conversions: copied, reading nothing; "%ll" before another letter keeps one "l";
    // the character after "%%" counts as a conversion again.
    std::tie(sql, values) = extract("100%% %hx %qx %lx %llx %%d", 3);
    // In the last group the doubled sign leaves one percent sign, and the d after it then becomes
    // a placeholder that takes the 3. The first doubled sign is followed by a space and stays
    // plain text.
    EXPECT_EQ(sql, "100% hx qx lx lx %?");
    EXPECT_EQ(values, (std::vector<Value>{3}));
}

TEST_F(DatabaseTest, FormatQueriesRunWithTheirArguments) {
    ASSERT_TRUE(database_->executeUpdate("create table t (a, b)"));
    const Value text("x'y");
    // The quote in the text needs no escaping because the value is bound, not pasted into the SQL.
    // The shell check shows it stored as one character, doubled only by quote().
    ASSERT_TRUE(database_->executeUpdateWithFormat("insert into t values (%d, %@)", 5, &text));
    ASSERT_TRUE(database_->executeUpdateWithFormat("insert into t values (%d, %@)", 6, nullptr));
    EXPECT_EQ(shell("select a, quote(b) from t order by a"), "5|'x''y'\n6|NULL\n");
    // The rows with 5 and 6 both satisfy the condition, hence the count of 2.
    auto rows = database_->executeQueryWithFormat("select count(*) from t where a >= %lld", 5LL);
    ASSERT_TRUE(rows && rows->next());
    EXPECT_EQ(rows->intForColumnIndex(0), 2);
}

// Reads one row through each kind of accessor. Its columns include an empty blob, a NULL and a
// negative number, the values on which accessors differ.
TEST_F(DatabaseTest, ResultSetAccessors) {
    ASSERT_TRUE(
        database_->executeUpdate("create table t (Id integer, Name text, Score real, Blob blob, Empty blob, "
                                 "Absent, Huge integer)"));
    ASSERT_TRUE(database_->executeUpdate("insert into t values (?, ?, ?, ?, ?, ?, ?)", 7, "seven", 7.5,
                                         platform::Data{1, 2, 3}, platform::Data{}, Value(), int64_t(-1)));
    auto rows = database_->executeQuery("select * from t");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->next());
    EXPECT_TRUE(rows->hasAnotherRow());
    EXPECT_EQ(rows->columnCount(), 7);
    // Lookup by name ignores case, while the name returned for an index keeps the spelling of the
    // table definition.
    EXPECT_EQ(rows->columnIndexForName("NAME"), 1);
    EXPECT_EQ(rows->columnNameForIndex(2), "Score");
    EXPECT_EQ(rows->intForColumn("id"), 7);
    EXPECT_EQ(rows->longForColumn("Id"), 7L);
    EXPECT_EQ(rows->longLongIntForColumn("id"), 7);
    // The column holds -1; the same 64 bits read as unsigned are the largest value.
    EXPECT_EQ(rows->unsignedLongLongIntForColumn("huge"), UINT64_MAX);
    EXPECT_TRUE(rows->boolForColumn("id"));
    EXPECT_DOUBLE_EQ(rows->doubleForColumn("score"), 7.5);
    EXPECT_EQ(rows->stringForColumn("name"), "seven");
    EXPECT_EQ(rows->dataForColumn("blob"), (platform::Data{1, 2, 3}));
    // A zero-length blob reads as no data, so through this accessor it looks the same as NULL.
    EXPECT_FALSE(rows->dataForColumn("empty"));
    ASSERT_TRUE(rows->dataNoCopyForColumn("blob"));
    EXPECT_EQ(rows->dataNoCopyForColumn("blob")->size(), 3u);
    EXPECT_STREQ(rows->UTF8StringForColumnName("name"), "seven");
    // For NULL the C string is a null pointer, so callers must check it before use.
    EXPECT_EQ(rows->UTF8StringForColumnName("absent"), nullptr);
    EXPECT_FALSE(rows->stringForColumn("absent"));
    EXPECT_TRUE(rows->columnIsNull("absent"));
    EXPECT_EQ(rows->objectForColumnName("id"), Value(7));
    EXPECT_TRUE(rows->objectForColumnName("score").isReal());
    EXPECT_TRUE((*rows)["blob"].isData());
    // Access by index gives a null Value object for NULL, where the string accessor gives no value
    // at all.
    EXPECT_TRUE((*rows)[5].isNull());
    EXPECT_EQ(rows->resultDictionary().get("Name"), Value("seven"));
    // This dictionary answers to the lowercase column name, while resultDictionary above uses the
    // declared spelling.
    EXPECT_EQ(rows->resultDict().get("name"), Value("seven"));
    std::map<std::string, Value> set;
    // Hands each value over as text, so the integer 7 arrives as a string, and skips NULL columns,
    // so Absent never reaches the callback.
    rows->kvcMagic([&](const std::string& key, const Value& value) { set[key] = value; });
    EXPECT_EQ(set.count("Absent"), 0u);
    EXPECT_EQ(set["Id"], Value("7"));
    // A name that is no column.
    EXPECT_EQ(rows->columnIndexForName("Missing"), -1);
    EXPECT_TRUE(log_.contains("Warning: I could not find the column named 'missing'."));
    EXPECT_FALSE(rows->stringForColumn("missing"));
    // Reading past the last row closes the set and takes it off the database's list.
    EXPECT_TRUE(database_->hasOpenResultSets());
    EXPECT_FALSE(rows->next());
    EXPECT_FALSE(database_->hasOpenResultSets());
    EXPECT_FALSE(rows->parentDB());
    // Running out of rows is the normal end and must not leave an error behind.
    EXPECT_FALSE(database_->hadError());
}

// A prepared statement has a single read position, so two open result sets sharing one would move
// each other. The test holds two open on the same text and checks that they advance separately.
TEST_F(DatabaseTest, TheCacheNeverSharesAStatementBetweenOpenResultSets) {
    ASSERT_TRUE(database_->executeUpdate("create table t (a)"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(database_->executeUpdate("insert into t values (?)", i));
    // Turned on after the setup, so the table's creation and the inserts do not end up in the
    // cache counted below.
    database_->setShouldCacheStatements(true);
    const std::string query = "select a from t order by a";
    auto first = database_->executeQuery(query);
    auto second = database_->executeQuery(query);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->statement(), second->statement());
    // Two steps for first and one for second, over rows 0, 1 and 2, put them on 1 and 0.
    ASSERT_TRUE(first->next() && first->next());
    ASSERT_TRUE(second->next());
    // Each reads its own position.
    EXPECT_EQ(first->intForColumnIndex(0), 1);
    EXPECT_EQ(second->intForColumnIndex(0), 0);
    first->close();
    second->close();
    // Both statements are filed under the same SQL text: two statements for the query, but one
    // entry in the cache.
    EXPECT_EQ(database_->cachedStatementCount(query), 2u);
    EXPECT_EQ(database_->cachedStatements()->size(), 1u);
    // A reused statement starts from the first row again.
    auto third = database_->executeQuery(query);
    ASSERT_TRUE(third && third->next());
    EXPECT_EQ(third->intForColumnIndex(0), 0);
    // One use by an earlier result set and one by this one; a newly prepared statement would not
    // have reached 2.
    EXPECT_EQ(third->statement()->useCount(), 2);
    third->close();

    // A cached statement that then fails its bind count leaves the cache.
    const std::string withParameter = "select a from t where a = ?";
    auto once = database_->executeQuery(withParameter, 1);
    ASSERT_TRUE(once);
    once->close();
    EXPECT_EQ(database_->cachedStatementCount(withParameter), 1u);
    // The parameter gets no value, so the query fails after its statement was taken from the
    // cache.
    EXPECT_FALSE(database_->executeQuery(withParameter));
    EXPECT_EQ(database_->cachedStatementCount(withParameter), 0u);
    // The same text works again once the value is supplied, so the earlier failure does not stick.
    auto again = database_->executeQuery(withParameter, 2);
    ASSERT_TRUE(again && again->next());
    EXPECT_EQ(again->intForColumnIndex(0), 2);
}

// The shell reads through another connection, so it shows only what was committed or released, not
// changes still pending.
TEST_F(DatabaseTest, TransactionsAndSavepoints) {
    ASSERT_TRUE(database_->executeUpdate("create table t (a)"));
    ASSERT_TRUE(database_->beginTransaction());
    EXPECT_TRUE(database_->inTransaction());
    ASSERT_TRUE(database_->executeUpdate("insert into t values (1)"));
    ASSERT_TRUE(database_->rollback());
    EXPECT_FALSE(database_->inTransaction());
    ASSERT_TRUE(database_->beginDeferredTransaction());
    ASSERT_TRUE(database_->executeUpdate("insert into t values (2)"));
    ASSERT_TRUE(database_->commit());
    // The 1 was rolled back and the 2 committed.
    EXPECT_EQ(shell("select group_concat(a) from t"), "2\n");

    // A quote in a savepoint name is doubled, not taken as the end of the name.
    const std::string name = "it's";
    ASSERT_TRUE(database_->startSavePointWithName(name));
    ASSERT_TRUE(database_->executeUpdate("insert into t values (3)"));
    ASSERT_TRUE(database_->rollbackToSavePointWithName(name));
    // Rolling back to a savepoint undoes the changes but leaves the savepoint open; the release is
    // what ends it.
    ASSERT_TRUE(database_->releaseSavePointWithName(name));
    platform::ErrorPtr error;
    // No savepoint of this name exists, and SQLite answers with its general error code.
    EXPECT_FALSE(database_->releaseSavePointWithName("never started", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), SQLITE_ERROR);

    EXPECT_FALSE(database_->inSavePoint([&](bool* rollback) {
        database_->executeUpdate("insert into t values (4)");
        *rollback = true;
    }));
    EXPECT_FALSE(
        database_->inSavePoint([&](bool*) { database_->executeUpdate("insert into t values (5)"); }));
    // 3 and 4 were rolled back, so 5 is the only addition.
    EXPECT_EQ(shell("select group_concat(a) from t"), "2,5\n");
}

// Takes failures at different stages, while preparing, while stepping and through nested use, and
// checks that each is reported. A statement that merely returns a row must not be mistaken for
// one.
TEST_F(DatabaseTest, FailuresAreReportedNeverSuccess) {
    // A prepare that fails.
    EXPECT_FALSE(database_->executeQuery("select * from nowhere"));
    EXPECT_TRUE(log_.contains("DB Error: 1 \"no such table: nowhere\""));
    EXPECT_TRUE(database_->hadError());
    EXPECT_EQ(database_->lastError()->domain(), CLDDatabaseErrorDomain);
    EXPECT_EQ(database_->lastErrorMessage(), "no such table: nowhere");

    // A step that fails.
    ASSERT_TRUE(database_->executeUpdate("create table t (a unique)"));
    ASSERT_TRUE(database_->executeUpdate("insert into t values (1)"));
    platform::ErrorPtr error;
    // The value 1 is already in the unique column. The statement prepares without trouble and
    // fails only when it runs, and the returned error and the database's last error code must
    // agree.
    EXPECT_FALSE(database_->executeUpdateWithErrorAndBindings("insert into t values (?)", &error, 1));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(database_->lastErrorCode(), SQLITE_CONSTRAINT);

    // A statement that answers with a row has still done its work.
    EXPECT_TRUE(database_->executeUpdate("pragma journal_mode = wal"));
    EXPECT_EQ(shell("pragma journal_mode"), "wal\n");

    // Nested use while an update runs (an SQL function calling back into the database).
    database_->makeFunctionNamed("nested", 0, [&](sqlite3_context* context, int, sqlite3_value**) {
        // Runs in the middle of the outer update. The nested insert must be refused, and the
        // function passes that on as 0.
        sqlite3_result_int(context, database_->executeUpdate("insert into t values (99)") ? 1 : 0);
    });
    EXPECT_TRUE(database_->executeUpdate("update t set a = nested() + 10 where a = 1"));
    EXPECT_TRUE(log_.contains("is currently in use."));
    // With the nested insert refused, nested() is 0 and the row becomes 0 + 10 = 10; an accepted
    // one would have given 11.
    EXPECT_EQ(shell("select group_concat(a) from t"), "10\n");
    EXPECT_EQ(shell("select count(*) from t where a = 99"), "0\n");
}

TEST_F(DatabaseTest, BusyFilesWaitThenReportBusy) {
    ASSERT_TRUE(database_->executeUpdate("create table t (a)"));
    // A second connection, opened directly through SQLite, holds an exclusive lock that keeps the
    // wrapper out.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);

    // Retries go on for at most about 0.2 seconds, which lets the test see the wait run out
    // without taking long.
    database_->setMaxBusyRetryTimeInterval(0.2);
    platform::ErrorPtr error;
    EXPECT_FALSE(database_->executeUpdateWithErrorAndBindings("insert into t values (1)", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), SQLITE_BUSY);
    auto rows = database_->executeQuery("select * from t");
    // The lock may be noticed when the query is prepared or only when the first row is fetched, so
    // both are accepted. In the first case error still holds the busy code from the insert.
    if (rows) {
        EXPECT_FALSE(rows->nextWithError(&error));
        EXPECT_TRUE(log_.contains("Database busy"));
    }
    EXPECT_EQ(error->code(), SQLITE_BUSY);

    // Ends the exclusive transaction, after which the same insert goes through.
    ASSERT_EQ(sqlite3_exec(other, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_TRUE(database_->executeUpdate("insert into t values (1)"));
    // This older getter gives -1 although a retry interval was set above.
    EXPECT_EQ(database_->busyRetryTimeout(), -1);
}

TEST_F(DatabaseTest, OpeningAndClosing) {
    // The parent directory does not exist, so opening fails with 14, SQLite's code for a file it
    // cannot open.
    auto missing = CLDDatabase::databaseWithPath(path("no/such/dir.db"));
    EXPECT_FALSE(missing->open());
    EXPECT_TRUE(log_.contains("error opening!: 14"));
    // The failed handle was released: the next open tries again rather than reporting success.
    EXPECT_FALSE(missing->open());
    EXPECT_FALSE(missing->sqliteHandle());
    // A query on a database that is not open returns null and logs it.
    EXPECT_FALSE(missing->executeQuery("select 1"));
    EXPECT_TRUE(log_.contains("is not open."));

    auto memory = CLDDatabase::databaseWithPath();
    ASSERT_TRUE(memory->open());
    EXPECT_TRUE(memory->goodConnection());
    EXPECT_EQ(memory->intForQuery("select 40 + 2"), 42);

    // A statement prepared behind the wrapper's back is finalized on close.
    sqlite3_stmt* leaked = nullptr;
    // Left unfinalized on purpose, since SQLite refuses an ordinary close while statements are
    // outstanding. After the close below the pointer is dead and must not be used.
    ASSERT_EQ(sqlite3_prepare_v2(database_->sqliteHandle(), "select 1", -1, &leaked, nullptr), SQLITE_OK);
    EXPECT_TRUE(database_->close());
    EXPECT_TRUE(log_.contains("Closing leaked statement"));
    EXPECT_FALSE(database_->goodConnection());
    // The same object can be opened again after a close.
    EXPECT_TRUE(database_->open());
    EXPECT_FALSE(database_->setKey("secret"));
}

TEST_F(DatabaseTest, SchemaQuestionsAndPragmas) {
    ASSERT_TRUE(database_->executeUpdate("create table Items (Name text, qty integer)"));
    // Table and column names are matched without regard to case.
    EXPECT_TRUE(database_->tableExists("items"));
    EXPECT_FALSE(database_->tableExists("other"));
    EXPECT_TRUE(database_->columnExists("NAME", "ITEMS"));
    EXPECT_FALSE(database_->columnExists("price", "items"));
    // A hostile table name stays inside the pragma's quotes.
    auto schema = database_->getTableSchema("x'); drop table Items; --");
    // Whether a null or an empty result set comes back does not matter here, but an open one must
    // be closed, as the test later expects none to be left.
    if (schema)
        schema->close();
    EXPECT_TRUE(database_->tableExists("items"));
    auto all = database_->getSchema();
    ASSERT_TRUE(all && all->next());
    EXPECT_EQ(all->stringForColumn("name"), "Items");
    all->close();

    database_->setUserVersion(7);
    // The number is above the signed 32-bit maximum of 2147483647, and SQLite keeps this field as
    // a signed 32-bit integer, so the sign bit has to survive the way in and out.
    database_->setApplicationID(0xfeedbeef);
    EXPECT_EQ(database_->userVersion(), 7u);
    EXPECT_EQ(database_->applicationID(), 0xfeedbeefu);
    EXPECT_EQ(shell("pragma user_version"), "7\n");

    platform::ErrorPtr error;
    EXPECT_TRUE(database_->validateSQL("select * from Items"));
    EXPECT_FALSE(database_->validateSQL("selec * from Items", &error));
    // Validation reports in the foundation's error domain, not in the database domain used for
    // failed statements.
    EXPECT_EQ(error->domain(), platform::kFoundationErrorDomain);
    // Items is still empty, so there is no value. The next check makes sure that the query closed
    // its result set even so.
    EXPECT_EQ(database_->stringForQuery("select Name from Items"), std::nullopt);
    EXPECT_FALSE(database_->hasOpenResultSets());

    int rows = 0;
    // Several statements may share one string; both inserts run.
    EXPECT_TRUE(database_->executeStatements(
        "insert into Items values ('a', 1); insert into Items values ('b', 2);"));
    // A nonzero return from the callback stops the run, and the stop counts as failure, so the
    // result is false although the SQL is valid. The counter shows that the second row was never
    // delivered.
    EXPECT_FALSE(database_->executeStatements("select * from Items", [&](const Value& row) {
        EXPECT_TRUE(row.get("Name").isString());
        return ++rows == 1 ? 1 : 0; // stop after the first
    }));
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(CLDDatabase::CLDDBVersion(), 0x250u);
    EXPECT_TRUE(CLDDatabase::isSQLiteThreadSafe());
}

} // namespace

// Each single-value query reads the first column of the first row, and gives
// its type's empty value when there is no row.
TEST_F(DatabaseTest, SingleValueQueriesReadTheFirstColumnOfTheFirstRow) {
    ASSERT_TRUE(database_->executeUpdate("create table t (Flag integer, Big integer, Ratio real, Bytes blob)"));
    ASSERT_TRUE(database_->executeUpdate("insert into t values (?, ?, ?, ?)", 1, int64_t(1) << 40, 0.25,
                                         platform::Data{9, 8, 7}));
    EXPECT_EQ(database_->lastInsertRowId(), 1);
    // The second row holds a zero, negative numbers and an empty blob, which the later checks tell
    // apart from the first row.
    ASSERT_TRUE(database_->executeUpdate("insert into t values (0, -5, -1.5, x'')"));
    EXPECT_EQ(database_->lastInsertRowId(), 2);
    EXPECT_EQ(shell("select max(rowid) from t"), "2\n");

    // The low 32 bits of this number are all zero, so a truncated read would give 0 instead.
    // Ordering by rowid fixes which row is first, as SQL promises no order otherwise.
    EXPECT_EQ(database_->longForQuery("select Big from t order by rowid"), 1L << 40);
    // The bound 0 selects the second row, whose Big is -5.
    EXPECT_EQ(database_->longForQuery("select Big from t where Flag = ?", {Value(0)}), -5L);
    EXPECT_TRUE(database_->boolForQuery("select Flag from t order by rowid"));
    EXPECT_FALSE(database_->boolForQuery("select Flag from t where rowid = 2"));
    EXPECT_DOUBLE_EQ(database_->doubleForQuery("select Ratio from t order by rowid"), 0.25);
    EXPECT_EQ(database_->dataForQuery("select Bytes from t order by rowid"), (platform::Data{9, 8, 7}));

    // No row has this rowid, so each query built on it returns nothing to read.
    const std::string none = " from t where rowid = 99";
    EXPECT_EQ(database_->longForQuery("select Big" + none), 0L);
    EXPECT_FALSE(database_->boolForQuery("select Flag" + none));
    EXPECT_DOUBLE_EQ(database_->doubleForQuery("select Ratio" + none), 0.0);
    EXPECT_EQ(database_->dataForQuery("select Bytes" + none), std::nullopt);
    // The row exists but its blob is empty, and the answer is the same as for a missing row, so
    // callers cannot tell the two apart.
    EXPECT_EQ(database_->dataForQuery("select Bytes from t where rowid = 2"), std::nullopt);
}

TEST_F(DatabaseTest, LibraryVersionDatesAndRetiredBusyTimeout) {
    // The version the wrapper reports must match what the linked library says through SQL.
    EXPECT_EQ(CLDDatabase::sqliteLibVersion(), database_->stringForQuery("select sqlite_version()"));

    const auto moment = platform::Date::fromUnixTime(86400.0 + 3600.0 + 61.0); // 1970-01-02 01:01:01 GMT
    // Without a formatter there is no text form for a date, so no value is returned.
    EXPECT_EQ(database_->stringFromDate(moment), std::nullopt);
    database_->setDateFormat(CLDDatabase::storeableDateFormat("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(database_->stringFromDate(moment), "1970-01-02 01:01:01");

    database_->setMaxBusyRetryTimeInterval(5.0);
    // The old setter only logs: the 5.0 set just before must survive it.
    database_->setBusyRetryTimeout(1);
    EXPECT_TRUE(log_.contains("setBusyRetryTimeout does nothing"));
    EXPECT_DOUBLE_EQ(database_->maxBusyRetryTimeInterval(), 5.0);
}

// What a failed prepare does: logged unless logging is off, and the process
// stops when asked to; tracing writes each bound argument.
TEST_F(DatabaseTest, ErrorLoggingTracingAndStoppingOnErrors) {
    EXPECT_TRUE(database_->logsErrors());
    // The misspelled keyword makes the prepare fail.
    EXPECT_FALSE(database_->executeQuery("selec 1"));
    EXPECT_TRUE(log_.contains("DB Query: selec 1"));

    database_->setLogsErrors(false);
    EXPECT_FALSE(database_->logsErrors());
    // Uses a different text from the first query, because the log still holds that one and would
    // spoil the check that nothing was written.
    EXPECT_FALSE(database_->executeQuery("selec 2"));
    EXPECT_FALSE(log_.contains("DB Query: selec 2"));

    EXPECT_FALSE(database_->traceExecution());
    database_->setTraceExecution(true);
    // The bound text is not a number, and SQLite reads such text as integer 0. What matters here
    // is the trace line it leaves.
    EXPECT_EQ(database_->intForQuery("select ?", {Value("traced")}), 0);
    EXPECT_TRUE(log_.contains("obj: traced"));

    EXPECT_FALSE(database_->crashOnErrors());
    database_->setCrashOnErrors(true);
    EXPECT_TRUE(database_->crashOnErrors());
    // The query runs in a child process, so stopping on the error ends the child while this
    // process goes on.
    EXPECT_DEATH(database_->executeQuery("selec 3"), "");
}

TEST_F(DatabaseTest, StatementCachingCanBeTurnedOnAndOff) {
    EXPECT_FALSE(database_->shouldCacheStatements());
    database_->setShouldCacheStatements(true);
    EXPECT_TRUE(database_->shouldCacheStatements());
    // Single-value queries go through the cache as well, and their statement stays there after the
    // result is read.
    EXPECT_EQ(database_->intForQuery("select 5"), 5);
    EXPECT_EQ(database_->cachedStatementCount("select 5"), 1u);
    database_->setShouldCacheStatements(false);
    EXPECT_FALSE(database_->shouldCacheStatements());
    // Turning caching off removes the cache itself, so the getter gives null and not an empty
    // collection.
    EXPECT_FALSE(database_->cachedStatements());
}
