// The keychain item store on a scratch file: what survives a process, what
// is refused, owner-only permissions, damaged files moved aside, batches
// that land whole.

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/security/KeychainItemStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

// Gives each test a store file of its own: the path holds the process id and the test's name, so
// tests do not see each other's items. SetUp points the store at that path and TearDown withdraws
// the override. The static helpers build items and queries and read a single value back.
class KeychainItemStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = testing::TempDir() + "/keychain-items-" + std::to_string(::getpid()) + "/" +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + "/Keychains";
        // Only clears what an earlier run may have left. The directory is not created here, so the
        // first add has to make it.
        std::filesystem::remove_all(directory_);
        KeychainItemStore::setPathOverride(path());
    }
    void TearDown() override {
        KeychainItemStore::setPathOverride(std::nullopt);
        // The parent of "Keychains" is the directory named after the test, so that goes too; the
        // one named after the process id stays.
        std::filesystem::remove_all(std::filesystem::path(directory_).parent_path());
    }
    std::string path() const { return directory_ + "/items.sqlite"; }
    const std::string& directory() const { return directory_; }

    static KeychainItem item(const std::string& service, const std::string& account, const std::string& text) {
        KeychainItem made;
        made.service = service;
        made.account = account;
        made.data = dataFromString(text);
        return made;
    }
    // Leaving the account out makes the query cover the whole service.
    static KeychainQuery query(const std::string& service, std::optional<std::string> account = {}) {
        KeychainQuery made;
        made.service = service;
        made.account = std::move(account);
        return made;
    }
    static std::optional<std::string> read(const std::string& service, const std::string& account) {
        std::vector<KeychainItem> items;
        // Any status but success becomes nullopt, so tests can compare the result with a string or
        // check for absence. The front() below relies on success bringing at least one item.
        if (KeychainItemStore::copyMatching(query(service, account), &items) != kKeychainSuccess) return std::nullopt;
        return stringFromData(items.front().data);
    }

private:
    std::string directory_;
};

// Masks the file type away and keeps the permission bits: 0100644 gives 0644. A failed stat is
// reported as a test failure and yields 0.
mode_t modeOf(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

} // namespace

TEST_F(KeychainItemStoreTest, ItemsOutliveTheProcessThatWroteThemAndADuplicateIsRefused) {
    // The child does the writing, so the parent's read can be answered only from the file and not
    // from memory the writer kept. Keep the parent's store calls after the fork, since an SQLite
    // connection must not be carried into a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit code. Leaving by _exit skips the exit handlers and
        // buffers copied from the test runner, and keeps the child from running the remaining
        // tests.
        const int32_t status = KeychainItemStore::add(item("svc", "identityId", "us-east-1:abc"));
        ::_exit(status == kKeychainSuccess ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(read("svc", "identityId"), "us-east-1:abc");
    // Class, service and account equal those of the child's item, so the add is refused, and the
    // read after it shows that the first value was not overwritten.
    EXPECT_EQ(KeychainItemStore::add(item("svc", "identityId", "other")), kKeychainDuplicateItem);
    EXPECT_EQ(read("svc", "identityId"), "us-east-1:abc");
    // The same account under another service, or as an internet password, is another item.
    EXPECT_EQ(KeychainItemStore::add(item("svc2", "identityId", "x")), kKeychainSuccess);
    KeychainItem internet = item("", "identityId", "y");
    internet.itemClass = KeychainItemClass::InternetPassword;
    internet.server = "cloud.test";
    EXPECT_EQ(KeychainItemStore::add(internet), kKeychainSuccess);
}

TEST_F(KeychainItemStoreTest, TheFileIsTheOwnersOnly) {
    ASSERT_EQ(KeychainItemStore::add(item("svc", "k", "v")), kKeychainSuccess);
    // The store made both the directory and the file itself, so these modes are its own choice:
    // nothing for group or others.
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_EQ(modeOf(path()), 0600u);
}

TEST_F(KeychainItemStoreTest, MissingItemsAndUpdatesAnswerTheKeychainCodes) {
    EXPECT_EQ(KeychainItemStore::copyMatching(query("svc", "absent"), nullptr), kKeychainItemNotFound);
    KeychainUpdate change;
    change.data = dataFromString("new");
    EXPECT_EQ(KeychainItemStore::update(query("svc", "absent"), change), kKeychainItemNotFound);
    // Not found here also shows that the update before it did not create the item.
    EXPECT_EQ(KeychainItemStore::remove(query("svc", "absent")), kKeychainItemNotFound);

    ASSERT_EQ(KeychainItemStore::add(item("svc", "a", "1")), kKeychainSuccess);
    ASSERT_EQ(KeychainItemStore::add(item("svc", "b", "2")), kKeychainSuccess);
    ASSERT_EQ(KeychainItemStore::add(item("other", "a", "3")), kKeychainSuccess);
    // The query names both service and account, so one of the three items changes; account "a" of
    // the other service keeps its "3".
    EXPECT_EQ(KeychainItemStore::update(query("svc", "a"), change), kKeychainSuccess);
    EXPECT_EQ(read("svc", "a"), "new");
    EXPECT_EQ(read("other", "a"), "3");
    // A value holding quotes and SQL stays a value.
    ASSERT_EQ(KeychainItemStore::add(item("svc'; DROP TABLE items; --", "c", "'\"")), kKeychainSuccess);
    // Pasted into the SQL text, the quote in the service name would have ended the literal and let
    // the rest run as a statement.
    EXPECT_EQ(read("svc'; DROP TABLE items; --", "c"), "'\"");
    // Without an account this takes "a" and "b" in one call and leaves the other service alone.
    EXPECT_EQ(KeychainItemStore::remove(query("svc")), kKeychainSuccess);
    EXPECT_EQ(KeychainItemStore::copyMatching(query("svc"), nullptr), kKeychainItemNotFound);
    EXPECT_EQ(read("other", "a"), "3");
}

TEST_F(KeychainItemStoreTest, ABatchReplacesAndRemovesTogether) {
    ASSERT_EQ(KeychainItemStore::add(item("svc", "accessKey", "old-access")), kKeychainSuccess);
    ASSERT_EQ(KeychainItemStore::add(item("svc", "sessionKey", "old-token")), kKeychainSuccess);
    // A batch that fails half way (a refused item) leaves everything as it was.
    KeychainItem broken = item("svc", "secretKey", "s");
    // The refused item stands second, so a store that wrote one item after another without undoing
    // them would leave "new-access" behind.
    broken.itemClass = static_cast<KeychainItemClass>(7);
    std::vector<KeychainItem> batch = {item("svc", "accessKey", "new-access"), broken};
    // Asks only that the batch fails, not with which code. The reads then show that neither the
    // replacement nor the removal took effect.
    EXPECT_EQ(KeychainItemStore::replaceItems(batch, {query("svc", "sessionKey")}) == kKeychainSuccess, false);
    EXPECT_EQ(read("svc", "accessKey"), "old-access");
    EXPECT_EQ(read("svc", "sessionKey"), "old-token");

    // The same change without the refused item goes through: an existing value is overwritten,
    // where add would answer duplicate, and the session key goes in the same call.
    EXPECT_EQ(KeychainItemStore::replaceItems({item("svc", "accessKey", "new-access")}, {query("svc", "sessionKey")}), kKeychainSuccess);
    EXPECT_EQ(read("svc", "accessKey"), "new-access");
    EXPECT_FALSE(read("svc", "sessionKey"));
}

namespace {

// The files moved aside, oldest name first.
std::vector<std::string> filesMovedAside(const std::string& directory) {
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos) aside.push_back(entry.path());
    // A directory iterator gives its entries in no fixed order, so the callers' checks by index
    // need the sort.
    std::sort(aside.begin(), aside.end());
    return aside;
}

// Binary mode keeps the bytes exactly as stored, for the byte by byte comparisons. A file that
// cannot be opened reads as empty.
std::string contentsOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A database of another program at the store's path.
void writeForeignDatabase(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // One call runs all the statements in the string. The message stays null unless one of them
    // fails.
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(code, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    // Closed before the test goes on, so the whole database is in the file and no connection holds
    // a lock on it.
    sqlite3_close(db);
}

} // namespace

TEST_F(KeychainItemStoreTest, ADamagedFileIsMovedAsideWithALogNeverOverwritten) {
    // Two damaged files within one second: each keeps a name of its own.
    struct StoppedClock {
        // Virtual time stands still, so both files get the same time stamp. The destructor brings
        // real time back even when an ASSERT leaves the test early.
        StoppedClock() { Clock::useVirtual(1'800'000'000.0); }
        ~StoppedClock() { Clock::useReal(); }
    } stopped;
    std::filesystem::create_directories(directory());
    // Neither text starts with an SQLite header, so neither opens as a database; the different
    // letters tell the two files apart later.
    const std::string garbage[] = {std::string(4096, 'x'), std::string(4096, 'y')};
    for (const auto& text : garbage) {
        // Overwrites the store made in the round before. The temporary stream closes at the end of
        // the statement, so the bytes are written out before the add.
        std::ofstream(path(), std::ios::binary | std::ios::trunc) << text;
        std::string logged;
        // The sink refers to a string of this round, so it is removed right after the add.
        Log::setSink([&](const std::string& line) { logged += line; });
        const int32_t status = KeychainItemStore::add(item("svc", "k", "v"));
        Log::setSink(nullptr);
        EXPECT_EQ(status, kKeychainSuccess);
        EXPECT_NE(logged.find("moved aside"), std::string::npos) << logged;
        EXPECT_EQ(read("svc", "k"), "v");
    }
    const auto aside = filesMovedAside(directory());
    ASSERT_EQ(aside.size(), 2u);
    // The first file gets the bare time stamp. The exact name of the second is left open; it has
    // to sort after the first and hold the second text.
    EXPECT_EQ(aside[0], path() + ".corrupt-1800000000");
    EXPECT_EQ(contentsOf(aside[0]), garbage[0]);
    EXPECT_EQ(contentsOf(aside[1]), garbage[1]);
}

// A valid database whose "items" is not the store's table is moved aside
// whole, and the store starts afresh in its place.
TEST_F(KeychainItemStoreTest, ADatabaseOfAnotherProgramIsMovedAsideNotUsed) {
    // Together with the id column and the key below, these columns form the store's own table. The
    // middle cases each differ from it in one point, to show that a near match is not enough.
    const std::string columns =
        "class INTEGER NOT NULL, service TEXT NOT NULL, access_group TEXT NOT NULL, server TEXT NOT NULL,"
        " port INTEGER NOT NULL, protocol INTEGER NOT NULL, auth_type INTEGER NOT NULL, account TEXT NOT NULL,"
        " data BLOB NOT NULL, generic BLOB, label TEXT, comment TEXT, accessible INTEGER NOT NULL,"
        " synchronizable INTEGER NOT NULL";
    std::string textData = columns;
    // 9 is the length of "data BLOB", so just that column's type changes.
    textData.replace(textData.find("data BLOB"), 9, "data TEXT");
    const std::string key = ", UNIQUE (class, service, access_group, server, port, protocol, auth_type, account)";
    const struct {
        const char* name;
        std::string sql;
    } foreign[] = {
        {"other columns", "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT); INSERT INTO items VALUES (1, 'x')"},
        {"the columns without their key", "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, " + columns + ")"},
        {"a column more",
         "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, " + columns + ", extra TEXT" + key + ")"},
        {"a column of another type",
         "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, " + textData + key + ")"},
        {"the store's table with a trigger of its own",
         "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, " + columns + key +
             "); CREATE TRIGGER wipe AFTER INSERT ON items BEGIN DELETE FROM items; END"},
        {"the store's table with an index of its own",
         "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, " + columns + key + "); CREATE INDEX by_account ON items (account)"},
        {"other tables and no items",
         "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes VALUES (1, 'shopping')"},
    };
    for (const auto& f : foreign) {
        SCOPED_TRACE(f.name);
        // Starts every case with an empty directory, so the single file counted below belongs to
        // this case.
        std::filesystem::remove_all(directory());
        std::filesystem::create_directories(directory());
        writeForeignDatabase(path(), f.sql);
        // Its mode is its program's: neither it nor the bytes change on the way aside.
        ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
        const std::string original = contentsOf(path());
        EXPECT_EQ(KeychainItemStore::add(item("svc", "k", "v")), kKeychainSuccess);
        EXPECT_EQ(read("svc", "k"), "v");
        // The refusal shows that the new table has the store's uniqueness rule; a foreign table
        // without the key, or one emptied by its trigger, would have taken the item again.
        EXPECT_EQ(KeychainItemStore::add(item("svc", "k", "again")), kKeychainDuplicateItem);
        const auto aside = filesMovedAside(directory());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(contentsOf(aside[0]), original);
        EXPECT_EQ(modeOf(aside[0]), 0644u);
        // The fresh file is the owner's only, although the one it replaces was readable by all.
        EXPECT_EQ(modeOf(path()), 0600u);
    }
    // The store's own file is never moved aside.
    ASSERT_EQ(KeychainItemStore::add(item("svc", "other", "w")), kKeychainSuccess);
    // The one file left is from the last case, since the directory is cleared at the start of a
    // round and not at its end.
    EXPECT_EQ(filesMovedAside(directory()).size(), 1u);
}

// The store's own file, found with looser modes, is taken back to the
// owner's only and used as it is: its items stay, nothing is moved aside.
TEST_F(KeychainItemStoreTest, AStoreFileWithLooserModesIsTightenedAndKept) {
    ASSERT_EQ(KeychainItemStore::add(item("svc", "k", "v")), kKeychainSuccess);
    // Runs from a mode that is already right through extra bits for the group, for others and for
    // both. Each round loosens the file that the round before left at 0600.
    for (const mode_t mode : {0600u, 0640u, 0604u, 0606u, 0666u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(path().c_str(), mode), 0);
        // The read comes before the mode check because using the store is what tightens the file;
        // a lookup is enough, no write is needed.
        EXPECT_EQ(read("svc", "k"), "v");
        EXPECT_EQ(modeOf(path()), 0600u);
    }
    EXPECT_TRUE(filesMovedAside(directory()).empty());
}
