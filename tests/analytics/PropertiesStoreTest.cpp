// The auxiliary database and its "properties" table.

#include "Analytics/Entry/ANL.h"
#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Storage/ANLSqlStore.h"

#include "analytics/DispatcherFixture.h"
#include "analytics/StoreShell.h"

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <fstream>
#include <sys/stat.h>

namespace {

// GoogleTest builds a new fixture for each test, so no hit number or open connection carries over.
// Tests ask the store for numbers and then compare them with what the shell reads from the file by
// its path, which tells numbers held in memory from those written.
class ANLPropertiesStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        sql = ANLSqlStore::make("analytics-aux-v4.sql", directory.path());
        store = ANLAnalyticsPropertiesStore::make(sql);
    }
    std::string path() const { return directory.file("analytics-aux-v4.sql"); }
    std::string shell(const std::string& statement) const { return sqliteShell(path(), statement); }

    // Declared first so that it is destroyed last, after the store and the connection that use a
    // file in it.
    ScratchDirectory directory;
    std::shared_ptr<ANLSqlStore> sql;
    std::shared_ptr<ANLAnalyticsPropertiesStore> store;
};

TEST_F(ANLPropertiesStoreTest, TheTableIsMadeByItsExactStatement) {
    EXPECT_EQ(ANLAnalyticsPropertiesStore::buildPropertiesTableSchemaSql(),
              "CREATE TABLE IF NOT EXISTS properties ('tid' TEXT PRIMARY KEY NOT NULL, 'cid' TEXT NOT NULL, "
              "'hit_number' INTEGER NOT NULL, 'last_modified_time_since_1970' REAL NOT NULL, "
              "'checked_iad_campaign' INTEGER NOT NULL);");
    EXPECT_EQ(ANLAnalyticsPropertiesStore::buildPropertiesTableUpsertSql(),
              "INSERT OR REPLACE INTO properties (tid, cid, hit_number, last_modified_time_since_1970, "
              "checked_iad_campaign) VALUES (?, ?, ?, ?, ?);");
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "0");
    // SQLite keeps the statement without its condition.
    std::string kept = ANLAnalyticsPropertiesStore::buildPropertiesTableSchemaSql();
    // 14 is the length of " IF NOT EXISTS" with its leading space.
    kept.erase(kept.find(" IF NOT EXISTS"), 14);
    EXPECT_EQ(shell(".schema properties"), kept);
}

// A row keeps the last number given, so after "0" and "1" for T the file holds 1. A change of
// client restarts the count: S held 0 under U and would have gone on to "1", but under V it gets
// "0" again.
TEST_F(ANLPropertiesStoreTest, HitNumbersRiseByTrackingIdAndRestartForANewClient) {
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "0");
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "1");
    EXPECT_EQ(store->nextHitNumberForTrackingId("S", "U"), "0");
    EXPECT_EQ(shell("SELECT tid, cid, hit_number, checked_iad_campaign FROM properties ORDER BY tid"), "S|U|0|0\nT|U|1|0");
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "V"), "0");
    EXPECT_EQ(store->nextHitNumberForTrackingId("S", "V"), "0");
    // An empty tracking id or client id yields no number at all, not a "0" under an empty key.
    EXPECT_EQ(store->nextHitNumberForTrackingId("", "V"), std::nullopt);
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", ""), std::nullopt);
}

// Between holdHitNumbers and writeHeldHitNumbers, numbers for known tracking ids rise in memory
// while their rows keep the old value.
TEST_F(ANLPropertiesStoreTest, NumbersHeldForAPassReachTheFileTogetherAtItsEnd) {
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "0");
    store->holdHitNumbers();
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "1");
    EXPECT_EQ(store->nextHitNumberForTrackingId("S", "U"), "0"); // a new tracking id is written at once
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "2");
    EXPECT_EQ(store->nextHitNumberForTrackingId("S", "U"), "1");
    // T has been given 2 and S has been given 1, yet both rows still show the 0 they were inserted
    // with.
    EXPECT_EQ(shell("SELECT tid, hit_number FROM properties ORDER BY tid"), "S|0\nT|0");
    // Counts tracking ids with a held number, not numbers given: T's 1 and 2 count once.
    EXPECT_EQ(store->heldHitNumberCount(), 2u);
    EXPECT_TRUE(store->writeHeldHitNumbers());
    EXPECT_EQ(store->heldHitNumberCount(), 0u);
    EXPECT_EQ(shell("SELECT tid, hit_number FROM properties ORDER BY tid"), "S|1\nT|2");
    // Out of a pass every number is written as it is given.
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "3");
    EXPECT_EQ(shell("SELECT hit_number FROM properties WHERE tid = 'T'"), "3");
}

TEST_F(ANLPropertiesStoreTest, HeldNumbersTheFileRefusesGoOnFromMemoryUntilWritten) {
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "0");
    store->holdHitNumbers();
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "1");
    // With its connection closed, the store has to reach the file again while the shell holds the
    // lock.
    sql->closeDatabase();
    {
        ShellLock lock(path());
        ASSERT_TRUE(lock.held());
        EXPECT_FALSE(store->writeHeldHitNumbers());
        // The next pass numbers from memory, not from the file's stale 0, while the file stays locked.
        store->holdHitNumbers();
        // Going back to the file's 0 would give "1" a second time. Counting on from the held 1
        // gives "2".
        EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "2");
        EXPECT_FALSE(store->writeHeldHitNumbers());
        // A failed write keeps the number held, so a later pass can still store it.
        EXPECT_EQ(store->heldHitNumberCount(), 1u);
    }
    EXPECT_EQ(shell("SELECT hit_number FROM properties"), "0");
    // Starting another pass does not drop what is held: with no new number asked for, the write
    // below still stores 2.
    store->holdHitNumbers();
    EXPECT_TRUE(store->writeHeldHitNumbers());
    EXPECT_EQ(shell("SELECT hit_number FROM properties"), "2");
}

TEST_F(ANLPropertiesStoreTest, ANewClientOrTheCampaignFlagDuringAPassKeepsTheHeldNumbersRight) {
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "0");
    EXPECT_EQ(store->nextHitNumberForTrackingId("S", "U"), "0");
    store->holdHitNumbers();
    EXPECT_EQ(store->nextHitNumberForTrackingId("S", "U"), "1");
    EXPECT_EQ(store->nextHitNumberForTrackingId("S", "U"), "2");
    // The flag's write carries the held number with it.
    EXPECT_TRUE(store->setCheckedIAdCampaignForTrackingId("S"));
    // The file had 0 for S while 2 was held. Writing the flag with the file's old number would
    // lose the two numbers already given.
    EXPECT_EQ(shell("SELECT hit_number, checked_iad_campaign FROM properties WHERE tid = 'S'"), "2|1");
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "1");
    // Another client starts every tracking id again: nothing held for the old one survives.
    EXPECT_EQ(store->nextHitNumberForTrackingId("S", "V"), "0");
    // T's held 1 is dropped as well, though the new client was first seen with S. Written later,
    // it would put U's count over V's row.
    EXPECT_EQ(store->heldHitNumberCount(), 0u);
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "V"), "0");
    EXPECT_TRUE(store->writeHeldHitNumbers());
    EXPECT_EQ(shell("SELECT tid, cid, hit_number FROM properties ORDER BY tid"), "S|V|0\nT|V|0");
}

TEST_F(ANLPropertiesStoreTest, TheLastNumberIsNeverPassed) {
    // 2147483647 is the largest 32-bit signed integer. At that point the store gives no number,
    // rather than wrapping or repeating one, and leaves the row as it was.
    ANLPropertyRecord record{"T", "U", 2147483647, 0, false};
    ASSERT_TRUE(store->upsertPropertyRecord(record));
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), std::nullopt);
    EXPECT_EQ(shell("SELECT hit_number FROM properties"), "2147483647");
}

TEST_F(ANLPropertiesStoreTest, AFullTableRefusesOnlyNewTrackingIds) {
    // One transaction spares a separate commit for each of the 1000 inserts. It must be committed
    // before the shell can see the rows.
    ASSERT_TRUE(sql->beginTransaction());
    for (int i = 0; i < 1000; ++i) {
        ANLPropertyRecord record{"UA-" + std::to_string(i), "U", 0, 0, false};
        ASSERT_TRUE(store->upsertPropertyRecord(record));
    }
    ASSERT_TRUE(sql->commitTransaction());
    EXPECT_TRUE(store->isPropertiesTableFull());
    EXPECT_EQ(store->nextHitNumberForTrackingId("UA-new", "U"), std::nullopt);
    // UA-7 already has a row with 0, so its update needs no new row and still works at the limit.
    EXPECT_EQ(store->nextHitNumberForTrackingId("UA-7", "U"), "1");
    EXPECT_TRUE(store->setCheckedIAdCampaignForTrackingId("UA-8"));
    EXPECT_EQ(shell("SELECT count(*) FROM properties"), "1000");
}

// The result tells whether this call changed the flag, not whether it is set: false without a row,
// true the first time, false on a repeat.
TEST_F(ANLPropertiesStoreTest, TheCampaignFlagIsSetOncePerRow) {
    EXPECT_FALSE(store->setCheckedIAdCampaignForTrackingId("T"));
    store->nextHitNumberForTrackingId("T", "U");
    EXPECT_TRUE(store->setCheckedIAdCampaignForTrackingId("T"));
    EXPECT_FALSE(store->setCheckedIAdCampaignForTrackingId("T"));
    EXPECT_EQ(shell("SELECT checked_iad_campaign FROM properties"), "1");
}

TEST_F(ANLPropertiesStoreTest, ATableMissingAColumnIsMadeAgainWhileExtraColumnsStay) {
    // The table lacks checked_iad_campaign. Its row goes with it when it is rebuilt, which is why
    // T gets "0" below and not "6".
    sqliteShell(path(), "CREATE TABLE properties (tid TEXT PRIMARY KEY, cid TEXT, hit_number INTEGER, "
                        "last_modified_time_since_1970 REAL); INSERT INTO properties VALUES ('T','U',5,0);");
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "0");
    // Closing makes the next call open the altered table afresh, so the extra column is met on
    // opening.
    sql->closeDatabase();
    sqliteShell(path(), "ALTER TABLE properties ADD COLUMN extra TEXT;");
    // "1" shows that the row from before the change survived; a rebuilt table would have given
    // "0". The six columns are the five of the schema plus extra.
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "1");
    EXPECT_EQ(shell("SELECT count(*) FROM pragma_table_info('properties')"), "6");
}

TEST_F(ANLPropertiesStoreTest, AFileThatIsNoDatabaseIsMadeAgain) {
    {
        // The inner block closes the stream, so the bytes are in the file before the store opens
        // it.
        std::ofstream garbage(path());
        garbage << std::string(8192, 'z');
    }
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "0");
    EXPECT_EQ(shell("SELECT tid FROM properties"), "T");
}

TEST_F(ANLPropertiesStoreTest, ALockedFileIsKeptAndServesOnceFree) {
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "0");
    sql->closeDatabase();
    {
        ShellLock lock(path());
        ASSERT_TRUE(lock.held());
        // A lock must not be taken for damage: the call gives no number and leaves the file in
        // place, unlike the file of 'z' bytes, which is replaced.
        EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), std::nullopt);
    }
    // "1" proves two things: the old row is still there, and the refused call used up no number.
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "1");
}

TEST_F(ANLPropertiesStoreTest, AFileTheOwnerMayNotWriteIsMadeWritable) {
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "0");
    sql->closeDatabase();
    // Mode 0444 removes the owner's write permission. The connection is closed first, so the next
    // call has to open the file in that state.
    ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
    EXPECT_EQ(store->nextHitNumberForTrackingId("T", "U"), "1");
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IWUSR);
}

// Once a run loop owns the store, opening it from the test's own thread fails.
TEST_F(ANLPropertiesStoreTest, AStoreBoundToTheAnalyticsThreadRefusesOtherThreads) {
    sql->setOwnerRunLoop(ANL::thread()->runLoop());
    EXPECT_FALSE(sql->ensureOpenDatabase());
    std::optional<std::string> number;
    // performAndWait returns after the block has run, so the captured reference stays valid and
    // number is set before it is read.
    ANL::thread()->runLoop()->performAndWait([&] { number = store->nextHitNumberForTrackingId("T", "U"); });
    EXPECT_EQ(number, "0");
}

} // namespace
