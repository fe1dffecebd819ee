/*
 * Saves flattened pairs as archived blobs in one SQLite table and hands them back in the order
 * they were written. The public methods prepare their arguments on the calling thread and queue a
 * lambda that shares ownership of the Connection, so queued work does not depend on the store
 * object. Each queued operation calls open(), which creates the table if needed and prepares the
 * statements, then works and ends in close(). A save drops expired rows, evicts the oldest and
 * inserts, in that order; a load drops expired rows before it reads. Database failures are logged,
 * not returned: a load that cannot open the file yields an empty list.
 */
#include "TagManager/DataLayer/TAGDataLayerPersistentStoreImpl.h"

#include "TagManager/Util/TAGLog.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PrivateDatabaseFile.h"
#include "platform/runloop/OperationQueue.h"

#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

// Used where deleteEntries() builds its SQL at run time. The fixed statements spell the same name
// out, so a change must be made in all of them together.
constexpr const char* kTable = "datalayer";

// The key column is TEXT: with the declared type STRING it would get NUMERIC
// affinity, and keys such as "01" or "1e3" would come back as other keys.
constexpr const char* kCreateTableSql =
    "CREATE TABLE IF NOT EXISTS datalayer ( 'ID' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "'key' TEXT NOT NULL, 'value' BLOB NOT NULL, 'expires' INTEGER NOT NULL);";
constexpr const char* kTableExistsSql = "SELECT name FROM sqlite_master WHERE type='table' AND name='datalayer'";
constexpr const char* kCountSql = "SELECT COUNT(*) FROM datalayer";
// The comparison includes equality: a row with expires 5000 survives a purge at 4999 and is gone
// at 5000.
constexpr const char* kDeleteOlderThanSql = "DELETE from datalayer WHERE expires <= ?;";
constexpr const char* kInsertSql = "INSERT INTO datalayer (key, value, expires) VALUES (?, ?, ?)";
// AUTOINCREMENT hands out rising ids, so the lowest ids are the rows written first. Eviction
// therefore goes by age of writing, not by which row expires soonest.
constexpr const char* kEntryIdsSql = "SELECT ID FROM datalayer ORDER BY ID ASC Limit ?";
// Inserts do not replace an earlier row with the same key. Reading by ID returns such rows oldest
// first, so a reader that applies them in order ends with the newest value.
constexpr const char* kAllEntriesSql = "SELECT key, value FROM datalayer ORDER BY ID";
// The key itself and every key below it, compared byte for byte: a LIKE
// pattern would take "_" and "%" in the prefix as wildcards and ignore case.
constexpr const char* kDeletePrefixSql =
    "DELETE from datalayer WHERE key = ?1 or substr(key, 1, length(?1) + 1) = ?1 || '.';";

// Builds the placeholder list of an IN clause: 3 gives "?, ?, ?", and 0 gives an empty string.
std::string questionMarks(size_t count) {
    std::string marks;
    for (size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ", ?";
    return marks;
}

} // namespace

// Shows a hash of the archived bytes, so two values can be compared in text without printing their
// content.
std::string TAGKeyAndSerialized::description() const {
    return "KeyAndSerialized: key = " + key + " serialized hash = " +
           std::to_string(std::hash<std::string_view>{}(
               std::string_view(reinterpret_cast<const char*>(serialized.data()), serialized.size())));
}

// The database of one store: opened at the start of each queued operation and
// closed at its end. Only the store's serial queue touches it.
class TAGDataLayerPersistentStoreImpl::Connection {
public:
    explicit Connection(std::string path, uint32_t maxItems) : maxItems_(maxItems), path_(std::move(path)) {}
    ~Connection() { close(); }

    // Atomic because setMaxNumStoredItems() writes it on the caller's thread while a queued save
    // may be reading it.
    std::atomic<uint32_t> maxItems_;

    bool open();
    void close();
    void save(const std::vector<TAGKeyAndSerialized>& pairs, uint64_t lifetimeInMillis);
    std::vector<TAGKeyValue> load();
    void clearKeysWithPrefix(const std::string& prefix);

private:
    sqlite3_stmt* prepare(const char* sql, const char* description);
    bool tablePresent();
    const char* message() const { return sqlite3_errmsg(db_); }
    void deleteEntriesOlderThan(uint64_t time);
    void makeRoomForEntries(size_t count);
    uint32_t numStoredEntries();
    std::vector<int64_t> peekEntryIds(int64_t count);
    void deleteEntries(const std::vector<int64_t>& ids);
    bool writeEntries(const std::vector<TAGKeyAndSerialized>& pairs, uint64_t expireTime);

    const std::string path_;
    // Set only between open() and close(); null means no operation has the file open.
    sqlite3* db_ = nullptr;
    // These five statements live exactly as long as db_: open() prepares them together and close()
    // finalizes them before the handle goes.
    sqlite3_stmt* count_ = nullptr;
    sqlite3_stmt* deleteOlderThan_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* entryIds_ = nullptr;
    sqlite3_stmt* allEntries_ = nullptr;
};

// The caller owns the statement and must finalize it, except for the five members, which close()
// handles. Null means the failure is already logged; the description serves only that log line.
sqlite3_stmt* TAGDataLayerPersistentStoreImpl::Connection::prepare(const char* sql, const char* description) {
    if (!db_) return nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        TAGLog::errorFormat("Error: Failed to prepare %s statement: %d", description, sqlite3_errcode(db_));
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

// A failed query also answers false. open() then tries to create the table, and IF NOT EXISTS
// makes that harmless when the table is there after all.
bool TAGDataLayerPersistentStoreImpl::Connection::tablePresent() {
    if (!db_) return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, kTableExistsSql, -1, &statement, nullptr) != SQLITE_OK) {
        TAGLog::errorFormat("Error: Failed to prepare table exists stmt: %s", message());
        sqlite3_finalize(statement);
        return false;
    }
    const bool present = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return present;
}

// On true, db_ and all five statements are ready; on false, db_ is null again, so callers can
// return without closing. A second call while the file is open changes nothing.
bool TAGDataLayerPersistentStoreImpl::Connection::open() {
    if (db_) return true;
    // databasePath() is empty when there is no Library directory; every operation then ends here
    // without touching a file.
    if (path_.empty()) return false;
    // The data layer holds what the application recorded: only the user may read it and its journals.
    platform::preparePrivateDatabaseFile(path_);
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        TAGLog::error("Unable to open TM database");
        // SQLite usually hands out a handle even when opening fails, and that handle still has to
        // be closed.
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // Lets a statement wait up to 5 seconds for a lock held by another connection before it fails
    // as busy.
    sqlite3_busy_timeout(db_, 5000);
    // The table must exist before the statements below are prepared, since SQLite resolves table
    // names while preparing.
    if (!tablePresent()) {
        sqlite3_stmt* create = prepare(kCreateTableSql, "create maps table");
        const bool created = create && sqlite3_step(create) == SQLITE_DONE;
        // Finalized before any close(), because sqlite3_close() refuses a handle that still has a
        // live statement. Finalizing null does nothing.
        sqlite3_finalize(create);
        if (!created) {
            TAGLog::errorFormat("Error initializing TM database: %s", message());
            close();
            return false;
        }
    }
    count_ = prepare(kCountSql, "query number of stored entries");
    deleteOlderThan_ = prepare(kDeleteOlderThanSql, "delete old Entries");
    insert_ = prepare(kInsertSql, "insert an entry");
    entryIds_ = prepare(kEntryIdsSql, "fetch entryIds");
    allEntries_ = prepare(kAllEntriesSql, "query data");
    // Some statements may be ready and others null here; close() copes with both.
    if (!count_ || !deleteOlderThan_ || !insert_ || !entryIds_ || !allEntries_) {
        TAGLog::errorFormat("Error initializing TM database: %s", message());
        close();
        return false;
    }
    return true;
}

// Statements go first, or sqlite3_close() would report busy. The members are set back to null, so
// a repeated call, such as the one from the destructor, finds nothing to do.
void TAGDataLayerPersistentStoreImpl::Connection::close() {
    if (!db_) return;
    for (sqlite3_stmt** statement : {&deleteOlderThan_, &insert_, &count_, &entryIds_, &allEntries_}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (sqlite3_close(db_) != SQLITE_OK) TAGLog::errorFormat("Failed to close database: %s", message());
    db_ = nullptr;
}

void TAGDataLayerPersistentStoreImpl::Connection::deleteEntriesOlderThan(uint64_t time) {
    // SQLite integers are signed 64-bit. Without the clamp a time above the signed maximum would
    // be bound as a negative number and match the wrong rows.
    sqlite3_bind_int64(deleteOlderThan_, 1, static_cast<sqlite3_int64>(
                                                std::min<uint64_t>(time, std::numeric_limits<int64_t>::max())));
    if (sqlite3_step(deleteOlderThan_) != SQLITE_DONE)
        TAGLog::errorFormat("Error: Failed to delete older entries: %s", message());
    // A stepped statement has to be reset before it can be bound again.
    sqlite3_reset(deleteOlderThan_);
}

uint32_t TAGDataLayerPersistentStoreImpl::Connection::numStoredEntries() {
    uint32_t count = 0;
    if (sqlite3_step(count_) == SQLITE_ROW) {
        count = static_cast<uint32_t>(sqlite3_column_int64(count_, 0));
    } else {
        TAGLog::errorFormat("Error: Failed to retrieve number of entries from database: %s", message());
    }
    sqlite3_reset(count_);
    return count;
}

std::vector<int64_t> TAGDataLayerPersistentStoreImpl::Connection::peekEntryIds(int64_t count) {
    std::vector<int64_t> ids;
    // SQLite treats a negative LIMIT as no limit, so passing one through would select every row
    // for deletion.
    if (count <= 0) {
        TAGLog::warning("Invalid maxEntries specified. Skipping.");
        return ids;
    }
    sqlite3_bind_int64(entryIds_, 1, count);
    while (sqlite3_step(entryIds_) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(entryIds_, 0));
    sqlite3_reset(entryIds_);
    return ids;
}

// The number of placeholders depends on the ids, so this statement is built per call instead of
// being kept with the prepared ones. Two ids give "DELETE from datalayer WHERE ID IN (?, ?);".
void TAGDataLayerPersistentStoreImpl::Connection::deleteEntries(const std::vector<int64_t>& ids) {
    if (ids.empty()) return;
    const std::string sql = std::string("DELETE from ") + kTable + " WHERE ID IN (" + questionMarks(ids.size()) + ");";
    sqlite3_stmt* statement = prepare(sql.c_str(), "delete old Entries");
    if (!statement) return;
    // Row ids are 64-bit; binding them as 32-bit would delete other rows.
    for (size_t i = 0; i < ids.size(); ++i) sqlite3_bind_int64(statement, static_cast<int>(i + 1), ids[i]);
    if (sqlite3_step(statement) != SQLITE_DONE)
        TAGLog::errorFormat("Error: Failed to delete entries from database: %s", message());
    sqlite3_finalize(statement);
}

void TAGDataLayerPersistentStoreImpl::Connection::makeRoomForEntries(size_t count) {
    // With 1995 rows stored, a limit of 2000 and 10 new pairs, the excess is 5. The sum is signed
    // so that a store with space left gives a negative number: 10 rows and 5 new pairs give -1985,
    // where unsigned arithmetic would wrap to a huge count.
    const int64_t excess =
        static_cast<int64_t>(numStoredEntries()) - static_cast<int64_t>(maxItems_.load()) + static_cast<int64_t>(count);
    if (excess < 1) return;
    const std::vector<int64_t> ids = peekEntryIds(excess);
    TAGLog::infoFormat("DataLayer store full, deleting %lu entries to make room.", static_cast<unsigned long>(ids.size()));
    deleteEntries(ids);
}

// Reuses the one insert statement for each pair, rebinding all three parameters every time. It
// stops at the first failure and leaves the rows already inserted for save() to roll back.
bool TAGDataLayerPersistentStoreImpl::Connection::writeEntries(const std::vector<TAGKeyAndSerialized>& pairs,
                                                              uint64_t expireTime) {
    for (const TAGKeyAndSerialized& pair : pairs) {
        sqlite3_bind_text(insert_, 1, pair.key.data(), static_cast<int>(pair.key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert_, 2, pair.serialized.data(), static_cast<int>(pair.serialized.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert_, 3, static_cast<sqlite3_int64>(
                                           std::min<uint64_t>(expireTime, std::numeric_limits<int64_t>::max())));
        const bool done = sqlite3_step(insert_) == SQLITE_DONE;
        sqlite3_reset(insert_);
        if (!done) {
            TAGLog::errorFormat("Failed to insert data: %s", message());
            return false;
        }
    }
    return true;
}

void TAGDataLayerPersistentStoreImpl::Connection::save(const std::vector<TAGKeyAndSerialized>& pairs,
                                                       uint64_t lifetimeInMillis) {
    if (!open()) return;
    // One transaction per save: a failure part-way leaves the earlier state,
    // never half an update.
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Expired rows go before the count is taken; otherwise they would use up the limit and push
    // out rows that are still valid.
    deleteEntriesOlderThan(static_cast<uint64_t>(std::max(0.0, currentTimeInMilliseconds())));
    makeRoomForEntries(pairs.size());
    // All pairs of one save share a single expiry.
    const bool written = writeEntries(pairs, expiryFor(currentTimeInMilliseconds(), lifetimeInMillis));
    if (!written || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // writeEntries() has already logged its own failure, so only a failed commit is reported
        // here, before the ROLLBACK can replace the error message.
        if (written) TAGLog::errorFormat("Failed to insert data: %s", message());
        // This also brings back the expired and evicted rows deleted above.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    close();
}

std::vector<TAGKeyValue> TAGDataLayerPersistentStoreImpl::Connection::load() {
    std::vector<TAGKeyValue> pairs;
    if (!open()) return pairs;
    deleteEntriesOlderThan(static_cast<uint64_t>(std::max(0.0, currentTimeInMilliseconds())));
    while (sqlite3_step(allEntries_) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(allEntries_, 0));
        // The length is asked for after the text, so it counts the bytes of the UTF-8 form just
        // fetched, and a key containing a zero byte keeps its full length.
        const std::string key(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(allEntries_, 0)));
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(allEntries_, 1));
        const size_t length = static_cast<size_t>(sqlite3_column_bytes(allEntries_, 1));
        // SQLite returns a null pointer for an empty blob; the length is then taken as 0 so that
        // the range is empty.
        const platform::Data archive(blob, blob + (blob ? length : 0));
        platform::ErrorPtr error;
        platform::Value value = platform::KeyedArchive::decode(archive, &error);
        // A damaged row is skipped: the rest of the restore goes on.
        if (error) {
            TAGLog::warning("Skipping a stored value that does not unarchive under the key " + key);
            continue;
        }
        pairs.push_back({key, std::move(value)});
    }
    sqlite3_reset(allEntries_);
    close();
    return pairs;
}

// For the prefix "user" the statement compares the first 5 characters with "user.": "user.name"
// matches, "username" gives "usern" and stays, and "user" itself matches by equality.
void TAGDataLayerPersistentStoreImpl::Connection::clearKeysWithPrefix(const std::string& prefix) {
    if (!open()) return;
    if (sqlite3_stmt* statement = prepare(kDeletePrefixSql, "delete entries with key prefix")) {
        sqlite3_bind_text(statement, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(statement) != SQLITE_DONE)
            TAGLog::errorFormat("Error: Failed to delete entries from database: %s", message());
        sqlite3_finalize(statement);
    }
    close();
}

TAGDataLayerPersistentStoreImpl::TAGDataLayerPersistentStoreImpl()
    : TAGDataLayerPersistentStoreImpl(kDefaultDatabaseName, kDefaultMaxNumStoredItems,
                                      platform::OperationQueue::create("TAGDataLayerPersistentStore")) {}

TAGDataLayerPersistentStoreImpl::TAGDataLayerPersistentStoreImpl(
    std::string databaseName, uint32_t maxNumStoredItems, std::shared_ptr<platform::OperationQueue> operationQueue)
    : databaseName_(std::move(databaseName)), operationQueue_(std::move(operationQueue)) {
    connection_ = std::make_shared<Connection>(databasePath(), maxNumStoredItems);
    // Applies to a queue passed in by the caller as well. Connection has no lock for its handle
    // and statements, so two operations at once would close the database under each other.
    operationQueue_->setMaxConcurrentOperationCount(1);
}

// Queued lambdas hold their own reference to the Connection, so it is destroyed only when the last
// of them has let go.
TAGDataLayerPersistentStoreImpl::~TAGDataLayerPersistentStoreImpl() = default;

std::string TAGDataLayerPersistentStoreImpl::databasePath() const {
    const std::string library = platform::Directories::library();
    if (library.empty()) return {};
    return library + "/" + databaseName_;
}

uint32_t TAGDataLayerPersistentStoreImpl::maxNumStoredItems() const { return connection_->maxItems_.load(); }

// Lowering the limit deletes nothing by itself; the next save evicts down to it.
void TAGDataLayerPersistentStoreImpl::setMaxNumStoredItems(uint32_t count) { connection_->maxItems_ = count; }

void TAGDataLayerPersistentStoreImpl::waitUntilIdle() { operationQueue_->waitUntilAllOperationsAreFinished(); }

double TAGDataLayerPersistentStoreImpl::currentTimeInMilliseconds() { return platform::Clock::unixNow() * 1000.0; }

// Now 1000 and lifetime 250 give 1250. A negative clock reading counts as 0, since converting a
// negative double to an unsigned integer is undefined. A saturated result is clamped once more, to
// the signed maximum, when writeEntries() binds it.
uint64_t TAGDataLayerPersistentStoreImpl::expiryFor(double nowMillis, uint64_t lifetimeInMillis) {
    const double sum = std::max(0.0, nowMillis) + static_cast<double>(lifetimeInMillis);
    // 2^64 as a double: anything from there on saturates instead of wrapping.
    if (!(sum < 18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(sum);
}

void TAGDataLayerPersistentStoreImpl::saveKeyValues(const std::vector<TAGKeyValue>& keyValues,
                                                    uint64_t lifetimeInMillis) {
    // Archived on the pushing thread, as the data layer hands them over.
    std::vector<TAGKeyAndSerialized> pairs;
    pairs.reserve(keyValues.size());
    // A value that cannot be archived is left out and the other pairs are still saved.
    for (const TAGKeyValue& pair : keyValues) {
        platform::ErrorPtr error;
        std::optional<platform::Data> archive = platform::KeyedArchive::encode(pair.value, &error);
        if (!archive) {
            TAGLog::warning("Not saving a value that cannot be archived under the key " + pair.key);
            continue;
        }
        pairs.push_back({pair.key, std::move(*archive)});
    }
    operationQueue_->addOperation([connection = connection_, pairs = std::move(pairs), lifetimeInMillis] {
        connection->save(pairs, lifetimeInMillis);
    });
}

// The callback runs on the operation queue after load() has closed the database. It may be given
// an empty list, but it is called even when the file could not be opened, so a caller waiting for
// the restore is released.
void TAGDataLayerPersistentStoreImpl::loadSaved(std::function<void(std::vector<TAGKeyValue>)> onKeyValuesLoaded) {
    operationQueue_->addOperation([connection = connection_, callback = std::move(onKeyValuesLoaded)] {
        std::vector<TAGKeyValue> pairs = connection->load();
        if (callback) callback(std::move(pairs));
    });
}

// Queued like the saves, so it removes rows written by operations that ran before it and leaves
// those saved afterwards.
void TAGDataLayerPersistentStoreImpl::clearKeysWithPrefix(const std::string& prefix) {
    operationQueue_->addOperation([connection = connection_, prefix] { connection->clearKeysWithPrefix(prefix); });
}
