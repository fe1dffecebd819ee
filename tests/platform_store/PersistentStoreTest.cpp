// Opening store files: the schema a model makes, migration, and files that
// are damaged, busy or of another kind.

#include "StoreFixture.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace storetest {
namespace {

// The hit queue's model, in the description form its callers use, with or
// without the attribute its second version added.
Value hitModelDescription(bool withLastDispatchTime) {
    // Type codes can be followed through the tests below: 700 ends up as a TEXT column, 900 as
    // REAL, and 100 as INTEGER, which the model reads back as Integer16.
    auto attribute = [](const char* name, int type, bool indexed, bool optional) {
        return Value::makeDictionary(
            {{"name", name}, {"attributeType", type}, {"indexed", indexed}, {"optional", optional}});
    };
    // The order matters beyond the column order: later tests reach attributes by position, with
    // dispatchTime at index 2 and retryCount at index 3.
    Value properties = Value::makeArray(
        {attribute("dispatchURL", 700, true, false), attribute("timestamp", 900, true, false),
         attribute("dispatchTime", 900, true, true), attribute("retryCount", 100, false, true)});
    // Appended last, so the positions of the first four attributes are the same in both versions,
    // and removing the last attribute of the newer model removes this one.
    if (withLastDispatchTime)
        properties.append(attribute("lastDispatchTime", 900, true, true));
    return Value::makeDictionary(
        {{"entities",
          Value::makeArray({Value::makeDictionary(
              {{"name", "TAGHit"}, {"managedObjectClassName", "TAGHit"}, {"properties", properties}})})}});
}

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only be used in a function returning
// void. A refused description is therefore recorded as a failure and the caller still receives the
// null model.
ObjectModelPtr hitModel(bool withLastDispatchTime) {
    ErrorPtr error;
    auto model = ObjectModel::withDescription(hitModelDescription(withLastDispatchTime), &error);
    EXPECT_TRUE(model) << (error ? error->description() : "");
    return model;
}

TEST_F(StoreTest, DescriptionBecomesTablesAndIndexes) {
    ASSERT_TRUE(openStore(hitModel(true), "TM.sql"));
    const std::string schema = shell(path("TM.sql"), ".schema TAGHit");
    // Pins the whole column list: the generated _pk key first, then the attributes in the order of
    // the description. Mandatory attributes such as dispatchURL get no NOT NULL here, so the
    // schema alone does not show which ones are optional.
    EXPECT_NE(schema.find("\"TAGHit\" (\"_pk\" INTEGER PRIMARY KEY AUTOINCREMENT, \"dispatchURL\" TEXT, "
                          "\"timestamp\" REAL, \"dispatchTime\" REAL, \"retryCount\" INTEGER, "
                          "\"lastDispatchTime\" REAL)"),
              std::string::npos)
        << schema;
    // Index names are composed of the entity and the attribute, as in _index_TAGHit_timestamp. The
    // closing quote in the searched text makes the match end where the name ends.
    for (const char* indexed : {"dispatchURL", "timestamp", "dispatchTime", "lastDispatchTime"})
        EXPECT_NE(schema.find(std::string("\"_index_TAGHit_") + indexed + "\""), std::string::npos)
            << indexed;
    // retryCount is the one attribute described with indexed set to false.
    EXPECT_EQ(schema.find("_index_TAGHit_retryCount"), std::string::npos);
    EXPECT_EQ(shell(path("TM.sql"), "PRAGMA integrity_check"), "ok\n");
}

TEST_F(StoreTest, RelationshipsBecomeColumnsAndMemberTables) {
    ASSERT_TRUE(openStore(libraryModel()));
    const std::string tables = shell(path(), ".tables");
    for (const char* table :
         {"Author", "Book", "Shelf", "_Author_books", "_Book_shelves", "_Shelf_books", "_metadata"})
        EXPECT_NE(tables.find(table), std::string::npos) << table << " in " << tables;
    // A relationship may also live in the entity's own table: Book holds its author in an INTEGER
    // column, with no member table of its own for it.
    EXPECT_NE(shell(path(), ".schema Book").find("\"author\" INTEGER"), std::string::npos);
}

TEST_F(StoreTest, DescriptionRoundTrips) {
    const auto model = hitModel(true);
    ErrorPtr error;
    const auto again = ObjectModel::withDescription(model->description(), &error);
    // The text streamed after an assertion is evaluated only when the assertion fails, so the null
    // error of a successful call is not dereferenced. The same pattern is used throughout these
    // tests.
    ASSERT_TRUE(again) << error->description();
    EXPECT_EQ(again->description(), model->description());
    const auto* entity = again->entityNamed("TAGHit");
    ASSERT_TRUE(entity);
    // Equal descriptions would not reveal something already lost when the first model was parsed,
    // since both sides would lack it. These checks compare single fields with what
    // hitModelDescription put in.
    EXPECT_EQ(entity->attributeNamed("retryCount")->type, AttributeType::Integer16);
    EXPECT_FALSE(entity->attributeNamed("dispatchURL")->optional);
    EXPECT_TRUE(entity->attributeNamed("timestamp")->indexed);
}

TEST_F(StoreTest, ModelsWithUnusableNamesOrBrokenInversesAreRefused) {
    struct Case {
        const char* what;
        std::vector<EntityDescription> entities;
    };
    // Each case breaks one rule. Names differing only in case count as duplicates because SQLite
    // compares table and column names without regard to case, and it reserves names starting with
    // sqlite_. In the last case A.b names B.a as its inverse, but B.a names A.other, so the pair
    // does not agree.
    const Case cases[] = {
        {"quote in an entity name", {{"Hit\"; DROP TABLE x; --"}}},
        {"engine-reserved name", {{"sqlite_master"}}},
        {"leading digit", {{"1Hit"}}},
        {"duplicate entity ignoring case", {{"Hit"}, {"hit"}}},
        {"duplicate property ignoring case", {{"Hit", "", {{"url"}, {"URL"}}}}},
        {"bad attribute name", {{"Hit", "", {{"url) ; --"}}}}},
        {"unknown destination", {{"Hit", "", {}, {{"owner", "Nobody"}}}}},
        {"inverse not pointing back",
         {{"A", "", {}, {{"b", "B", "a"}}}, {"B", "", {}, {{"a", "A", "other"}, {"other", "A"}}}}},
    };
    for (const auto& test : cases) {
        // A fresh error for each case, so one left by an earlier case cannot satisfy the checks.
        ErrorPtr error;
        EXPECT_FALSE(ObjectModel::make(test.entities, &error)) << test.what;
        ASSERT_TRUE(error) << test.what;
        EXPECT_EQ(error->code(), kObjectStoreInvalidModelError) << test.what;
    }
    ErrorPtr error;
    // The same refusal by way of the description form: everything is well formed except the
    // attribute type code 42, which the model does not accept.
    EXPECT_FALSE(ObjectModel::withDescription(
        Value::makeDictionary(
            {{"entities", Value::makeArray({Value::makeDictionary(
                              {{"name", "Hit"},
                               {"properties", Value::makeArray({Value::makeDictionary(
                                                  {{"name", "url"}, {"attributeType", 42}})})}})})}}),
        &error));
    EXPECT_EQ(storeFailureOf(error), StoreFailure::Invalid);
}

TEST_F(StoreTest, MigrationAddsAnAttributeAndKeepsEveryRow) {
    {
        // The enclosing block releases this store and its context before the file is opened again
        // with the newer model, so the migration starts from saved rows.
        auto store = openStore(hitModel(false), "TM.sql");
        ASSERT_TRUE(store);
        auto context = ObjectContext::make(store);
        for (int i = 0; i < 3; ++i) {
            insert(*context, "TAGHit",
                   {{"dispatchURL", "http://example.test/" + std::to_string(i)},
                    {"timestamp", Date::fromUnixTime(1000 + i)},
                    {"retryCount", i}});
        }
        ErrorPtr error;
        ASSERT_TRUE(context->save(&error)) << error->description();
    }
    // Opening with the model that has one more optional attribute is what migrates the file; no
    // separate call is made.
    auto context = openContext(hitModel(true), "TM.sql");
    ASSERT_TRUE(context);
    EXPECT_NE(shell(path("TM.sql"), ".schema TAGHit").find("\"lastDispatchTime\" REAL"), std::string::npos);
    EXPECT_NE(shell(path("TM.sql"), ".schema TAGHit").find("_index_TAGHit_lastDispatchTime"),
              std::string::npos);
    // The third column prints 1 where lastDispatchTime is NULL, so 2&#124;1 at the end of a line
    // means retry count 2 and no dispatch time. Ordering by _pk gives the order of insertion.
    EXPECT_EQ(shell(path("TM.sql"),
                    "SELECT dispatchURL, retryCount, lastDispatchTime IS NULL FROM TAGHit ORDER BY _pk"),
              "http://example.test/0|0|1\nhttp://example.test/1|1|1\nhttp://example.test/2|2|1\n");

    // The nil branch is needed for the migrated rows: in SQL a comparison with NULL is not true,
    // so the LessOrEqual branch alone would miss them.
    FetchRequest notRecentlyAttempted{
        "TAGHit",
        Predicate::any({Predicate::isNil("lastDispatchTime"),
                        Predicate::compare("lastDispatchTime", Predicate::Operator::LessOrEqual,
                                           Date::fromUnixTime(5000))}),
        {{"timestamp", true}}};
    EXPECT_EQ(strings(fetchAll(*context, notRecentlyAttempted), "dispatchURL"),
              (std::vector<std::string>{"http://example.test/0", "http://example.test/1",
                                        "http://example.test/2"}));
    // The migrated store takes new rows with the new attribute.
    insert(*context, "TAGHit",
           {{"dispatchURL", "http://example.test/3"},
            {"timestamp", Date::fromUnixTime(2000)},
            {"lastDispatchTime", Date::fromUnixTime(9000)}});
    ASSERT_TRUE(context->save());
    // The new row was last dispatched at 9000, later than the limit of 5000, so the count stays at
    // the three migrated rows. A failed count becomes 0 and fails the check too.
    EXPECT_EQ(context->count(notRecentlyAttempted).value_or(0), 3u);
}

// An attribute that becomes indexed gets its index over the rows already
// there, and the engine uses it; one that no longer is loses its index.
TEST_F(StoreTest, MigrationIndexesAnAttributeThatBecameIndexed) {
    {
        auto context = openContext(hitModel(true), "TM.sql");
        ASSERT_TRUE(context);
        // Retry counts alternate 0, 1, 0, 1, so a search for 1 has to find rows 1 and 3.
        for (int i = 0; i < 4; ++i) {
            insert(*context, "TAGHit",
                   {{"dispatchURL", "http://example.test/" + std::to_string(i)},
                    {"timestamp", Date::fromUnixTime(1000 + i)},
                    {"retryCount", i % 2}});
        }
        ASSERT_TRUE(context->save());
    }
    EXPECT_EQ(shell(path("TM.sql"), ".indexes TAGHit").find("_index_TAGHit_retryCount"), std::string::npos);
    // A changed copy of the entity list is turned into a new model, so the two index flags are the
    // only difference from the model the file was made with.
    auto entities = hitModel(true)->entities();
    entities[0].attributes[3].indexed = true;  // retryCount
    entities[0].attributes[2].indexed = false; // dispatchTime
    ErrorPtr error;
    auto store = PersistentStore::open(path("TM.sql"), ObjectModel::make(entities), &error);
    ASSERT_TRUE(store) << error->description();
    auto context = ObjectContext::make(store);
    const std::string indexes = shell(path("TM.sql"), ".indexes TAGHit");
    EXPECT_NE(indexes.find("_index_TAGHit_retryCount"), std::string::npos) << indexes;
    EXPECT_EQ(indexes.find("_index_TAGHit_dispatchTime"), std::string::npos) << indexes;
    // The query plan shows which index SQLite picks. Searching from the word INDEX matches both a
    // plain and a covering index, the latter being possible because the query asks for nothing but
    // the key.
    EXPECT_NE(shell(path("TM.sql"), "EXPLAIN QUERY PLAN SELECT _pk FROM TAGHit WHERE retryCount = 1")
                  .find("INDEX _index_TAGHit_retryCount"),
              std::string::npos);
    // The integrity check also compares indexes with their tables, so a row left out when the new
    // index was filled would be reported here.
    EXPECT_EQ(shell(path("TM.sql"), "PRAGMA integrity_check"), "ok\n");
    FetchRequest retried{"TAGHit", Predicate::equal("retryCount", 1), {{"timestamp", true}}};
    EXPECT_EQ(strings(fetchAll(*context, retried), "dispatchURL"),
              (std::vector<std::string>{"http://example.test/1", "http://example.test/3"}));
    // Rows written after the migration are found through the index too.
    insert(*context, "TAGHit",
           {{"dispatchURL", "http://example.test/4"}, {"timestamp", Date::fromUnixTime(2000)}, {"retryCount", 1}});
    ASSERT_TRUE(context->save());
    // Rows 1 and 3 from before the migration plus the one just saved make 3.
    EXPECT_EQ(context->count(retried).value_or(0), 3u);
}

TEST_F(StoreTest, ChangesBeyondAdditionsAreAnIncompatibleVersion) {
    ASSERT_TRUE(openStore(hitModel(true), "TM.sql"));
    struct Case {
        const char* what;
        std::function<void(EntityDescription&)> change;
    };
    // The changes rely on attribute positions: the last is lastDispatchTime, index 3 is retryCount
    // and index 2 is dispatchTime. This test inserts no rows, so the refusals come from comparing
    // the models and not from data that fails to fit.
    const Case cases[] = {
        {"attribute removed", [](EntityDescription& e) { e.attributes.pop_back(); }},
        {"type changed", [](EntityDescription& e) { e.attributes[3].type = AttributeType::String; }},
        {"optional became mandatory", [](EntityDescription& e) { e.attributes[2].optional = false; }},
        {"mandatory attribute added",
         [](EntityDescription& e) {
             e.attributes.push_back({"mandatory", AttributeType::String, false, false});
         }},
    };
    for (const auto& test : cases) {
        // Each case starts from a new copy of the original entities, so the changes do not add up.
        auto entities = hitModel(true)->entities();
        test.change(entities[0]);
        ErrorPtr error;
        EXPECT_FALSE(PersistentStore::open(path("TM.sql"), ObjectModel::make(entities), &error)) << test.what;
        ASSERT_TRUE(error) << test.what;
        EXPECT_EQ(error->code(), kObjectStoreIncompatibleVersionError) << test.what;
        // The specific error code and the broader failure kind are both checked, since callers may
        // branch on either.
        EXPECT_EQ(storeFailureOf(error), StoreFailure::IncompatibleModel);
    }
    // Nothing was changed by the refused opens.
    EXPECT_TRUE(openStore(hitModel(true), "TM.sql"));
}

TEST_F(StoreTest, ATamperedModelRecordIsRefusedNotTrusted) {
    ASSERT_TRUE(openStore(hitModel(false), "TM.sql"));
    // The text passes through two layers of quoting: the C++ literal leaves a backslash and a
    // quote, and the shell's double quotes reduce that to a bare quote. In the last entry a
    // backslash survives as well, so the JSON name itself contains a quote followed by a DROP
    // statement.
    const std::string tampered[] = {
        "not json",
        "{\\\"entities\\\": 5}",
        "{\\\"entities\\\": [{\\\"name\\\": \\\"x\\\\\\\"; DROP TABLE TAGHit; --\\\"}]}",
    };
    for (const auto& text : tampered) {
        ASSERT_TRUE(testsupport::runCommand("sqlite3 '" + path("TM.sql") +
                                            "' \"UPDATE _metadata SET value = '" + text +
                                            "' WHERE key = 'model'\""))
            << text;
        ErrorPtr error;
        // The file was made with the older model, so opening it with the newer one cannot succeed
        // as a plain match and depends on the damaged record.
        EXPECT_FALSE(PersistentStore::open(path("TM.sql"), hitModel(true), &error)) << text;
        EXPECT_EQ(storeFailureOf(error), StoreFailure::IncompatibleModel) << text;
        // The table must still exist, above all after the record whose entity name carries the
        // DROP statement.
        EXPECT_NE(shell(path("TM.sql"), ".tables").find("TAGHit"), std::string::npos);
    }
}

TEST_F(StoreTest, DamagedFilesAreReportedAsCorrupt) {
    // 4096 bytes of x lack the header every SQLite file starts with.
    testsupport::writeFileText(path("text.sql"), std::string(4096, 'x'));
    ErrorPtr error;
    EXPECT_FALSE(PersistentStore::open(path("text.sql"), libraryModel(), &error));
    EXPECT_EQ(storeFailureOf(error), StoreFailure::Corrupt) << error->description();

    // A real store whose table pages are overwritten.
    {
        auto context = openContext();
        for (int i = 0; i < 200; ++i)
            insert(*context, "Author", {{"name", "author number " + std::to_string(i)}});
        ASSERT_TRUE(context->save());
    }
    {
        // Opening for both reading and writing keeps the existing content; output mode alone would
        // truncate the file.
        std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
        // The damage runs from byte 4196 for 12288 bytes, up to byte 16483. The first 4096 bytes,
        // SQLite's header among them, stay intact, so the file still looks like a database and the
        // fault lies deeper than in the text file above.
        file.seekp(4096 + 100);
        const std::string garbage(3 * 4096, '\x5a');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // Cleared so that the Corrupt error from the text file cannot pass for the result of the next
    // opening.
    error.reset();
    EXPECT_FALSE(PersistentStore::open(path(), libraryModel(), &error));
    EXPECT_EQ(storeFailureOf(error), StoreFailure::Corrupt) << (error ? error->description() : "");
    // The caller decides to start again.
    ASSERT_TRUE(PersistentStore::removeStoreFiles(path()));
    EXPECT_TRUE(openStore(libraryModel()));
}

TEST_F(StoreTest, OtherDatabasesAndUnopenablePathsAreNamedAsSuch) {
    // A valid SQLite database that has none of the store's own tables, so it is neither damaged
    // nor a store.
    ASSERT_TRUE(testsupport::runCommand("sqlite3 '" + path("other.db") + "' 'CREATE TABLE t (x)'"));
    ErrorPtr error;
    EXPECT_FALSE(PersistentStore::open(path("other.db"), libraryModel(), &error));
    EXPECT_EQ(error->code(), kObjectStoreNotAStoreError);
    EXPECT_EQ(storeFailureOf(error), StoreFailure::IncompatibleModel);
    // The listing still shows t alone: the refused opening added no tables of its own.
    EXPECT_EQ(shell(path("other.db"), ".tables"), "t\n");

    error.reset();
    // The parent directories do not exist and are not created by opening, so this is CannotOpen
    // rather than a new store.
    EXPECT_FALSE(PersistentStore::open(path("missing/dir/x.sql"), libraryModel(), &error));
    EXPECT_EQ(storeFailureOf(error), StoreFailure::CannotOpen) << error->description();
}

TEST_F(StoreTest, AFileLockedByAnotherWriterIsReportedAsBusy) {
    auto holder = openContext();
    ASSERT_TRUE(holder);
    // Inserted but deliberately not saved: the write lock is held from here until the save further
    // down.
    insert(*holder, "Author", {{"name", "holds the write lock"}});

    StoreOptions quick;
    // A short wait keeps the test quick, as the lock cannot be released while this same thread is
    // waiting for it.
    quick.busyTimeoutMillis = 50;
    ErrorPtr error;
    // Both openings are in one process, so ownership is not in question and the failure is Busy,
    // not InUse.
    EXPECT_FALSE(PersistentStore::open(path(), libraryModel(), &error, quick));
    EXPECT_EQ(storeFailureOf(error), StoreFailure::Busy) << (error ? error->description() : "");

    ASSERT_TRUE(holder->save());
    EXPECT_TRUE(PersistentStore::open(path(), libraryModel(), &error, quick));
}

// One process owns a store: another process's opening fails at once as
// InUse, naming the owner, under any spelling of the path, and touches
// nothing; openings within the owner share its lock; the owner's end, by a
// kill too, lets the next process in. The lock file outlives the store files.
TEST_F(StoreTest, AStoreHasOneOwnerProcess) {
    // The pipe lets the child tell the parent that it has opened the store, so the parent does not
    // try before the owner is in place.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The fork comes before this test opens a store in the parent, because SQLite connections must
    // not be carried across a fork.
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(ready[0]);
        // Both stores stay in scope while the child lives. The second opening shows that a process
        // can share a lock it already holds.
        auto store = PersistentStore::open(path(), libraryModel());
        auto again = PersistentStore::open(path(), libraryModel());
        const char answer = store && again ? 'y' : 'n';
        // The child reports by a single byte instead of gtest assertions, whose results would stay
        // in its own memory. On failure it leaves by _exit, which skips the fixture's destructors
        // and the rest of the test run.
        if (::write(ready[1], &answer, 1) != 1)
            _exit(1);
        // pause returns after a handled signal, hence the loop; the child holds the store until it
        // is killed.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    // Blocks until the child has answered. As the parent has closed its own writing end, a child
    // that dies early gives a read of 0 bytes and a failed assertion instead of a hang.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');

    const std::string directory = path().substr(0, path().rfind('/'));
    // For a directory /tmp/x the spellings are /tmp/x/library.sql, /tmp/x/./library.sql and
    // /tmp/x/../x/library.sql, all naming one file.
    for (const std::string& spelling : {path(), directory + "/./library.sql", directory + "/../" +
                                            std::filesystem::path(directory).filename().string() + "/library.sql"}) {
        SCOPED_TRACE(spelling);
        ErrorPtr error;
        EXPECT_FALSE(PersistentStore::open(spelling, libraryModel(), &error));
        EXPECT_EQ(storeFailureOf(error), StoreFailure::InUse);
        ASSERT_TRUE(error);
        EXPECT_NE(error->localizedDescription().find("in use by process " + std::to_string(owner)), std::string::npos)
            << error->localizedDescription();
    }
    // Nothing was written by the refused openings: the owner's file is as it made it.
    EXPECT_EQ(shell(path(), "SELECT count(*) FROM Author"), "0\n");

    ::kill(owner, SIGKILL);
    // kill only sends the signal. Waiting makes sure the process has ended, and its open files
    // with it, before the next opening. SIGKILL cannot be caught, so the owner had no chance to
    // clean up.
    ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
    ErrorPtr error;
    auto store = PersistentStore::open(path(), libraryModel(), &error);
    ASSERT_TRUE(store) << error->description();
    auto shared = PersistentStore::open(path(), libraryModel(), &error);
    EXPECT_TRUE(shared);
    // Both stores are let go before the files under them are removed.
    shared.reset();
    store.reset();
    EXPECT_TRUE(PersistentStore::removeStoreFiles(path()));
    EXPECT_TRUE(std::filesystem::exists(PersistentStore::ownerLockPath(path())));
    EXPECT_FALSE(std::filesystem::exists(path()));
}

// A link at the owner's lock path is not followed: the store is not opened
// there, and the link's target is left alone.
TEST_F(StoreTest, ALinkAtTheLockPathIsNotFollowed) {
    const std::string target = path("elsewhere.txt");
    { std::ofstream(target) << "untouched"; }
    // The link is in place before the first opening, where the lock file would otherwise be
    // created.
    std::filesystem::create_symlink(target, PersistentStore::ownerLockPath(path()));
    ErrorPtr error;
    auto store = PersistentStore::open(path(), libraryModel(), &error);
    // Read after the attempt and compared whole, so truncating the target or adding to it would
    // both show.
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
    // Refused as a lock and named, the store is not opened either (it could not be owned).
    EXPECT_FALSE(store);
    EXPECT_EQ(storeFailureOf(error), StoreFailure::CannotOpen);
    EXPECT_NE(error->localizedDescription().find(PersistentStore::ownerLockPath(path()) + " is a symbolic link"),
              std::string::npos);
}

// With the write-ahead log kept, the log and its index stay beside the file
// when the store closes; without it, or without the log, nothing stays.
TEST_F(StoreTest, TheWriteAheadLogStaysOnlyWhenAsked) {
    struct Row {
        bool log, keep, stays;
    };
    // The log files stay for log and keep together; either one alone leaves nothing.
    for (const Row row : {Row{true, true, true}, Row{true, false, false}, Row{false, true, false}}) {
        SCOPED_TRACE(std::to_string(row.log) + std::to_string(row.keep));
        // Each row gets its own file, such as wal10.sql for log without keep, so files left by one
        // row cannot affect the next.
        const std::string file = path("wal" + std::to_string(row.log) + std::to_string(row.keep) + ".sql");
        {
            // The block closes the context and the store before the checks, which are about what
            // remains after closing.
            StoreOptions options;
            options.writeAheadLog = row.log;
            options.keepWriteAheadLog = row.keep;
            auto store = PersistentStore::open(file, libraryModel(), nullptr, options);
            ASSERT_TRUE(store);
            auto context = ObjectContext::make(store);
            insert(*context, "Author", {{"name", "logged"}});
            ASSERT_TRUE(context->save());
        }
        EXPECT_EQ(std::filesystem::exists(file + "-wal"), row.stays);
        EXPECT_EQ(std::filesystem::exists(file + "-shm"), row.stays);
        // Must come after the existence checks: the sqlite3 shell is itself a connection, and the
        // last one to close normally folds the log into the database and deletes it. Finding the
        // row shows that the save survived, whether it lay in the log or in the main file.
        EXPECT_EQ(shell(file, "SELECT name FROM Author"), "logged\n");
    }
}

} // namespace
} // namespace storetest
