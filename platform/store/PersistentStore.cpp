/*
 * Opens a SQLite file as the store of one object model, or refuses it with an error. Opening goes
 * from the ownership lock to the connection, then the optional integrity check and journal mode,
 * then one transaction that creates, accepts or migrates the schema; a store object is made only
 * after that commits. State passes between openings in the metadata table: its model text decides
 * whether a migration is needed, and its identifier is written once, at creation. Counting rows
 * and removing files need only a path.
 */
#include "platform/store/PersistentStore.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileOwnerLock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UUID.h"
#include "platform/store/StoreConnection.h"
#include "platform/store/StoreError.h"
#include "platform/store/StoreSchema.h"

namespace platform {

namespace {

// Never destroyed: stores are used on any thread until the process ends.
const std::string& metadataTable() {
    static const auto* name = new std::string(quotedName(kStoreMetadataTable));
    return *name;
}

// A file that is no database makes the query itself fail, and that engine error is passed on. A
// damaged one can answer with something other than "ok", which becomes an error with the engine's
// code for corruption. The argument 1 stops at the first problem.
bool checkIntegrity(StoreConnection& connection, ErrorPtr* error) {
    Value verdict;
    if (!connection.queryValue("PRAGMA quick_check(1)", {}, &verdict, error))
        return false;
    if (verdict.stringOr() == "ok")
        return true;
    if (error) {
        *error =
            Error::make(kObjectStoreSQLiteErrorDomain, 11,
                        Value::makeDictionary({{kLocalizedDescriptionKey,
                                                "database disk image is malformed: " + verdict.stringOr()},
                                               {kFilePathErrorKey, connection.path()}}));
    }
    return false;
}

// Stops at the first failing statement and leaves the earlier ones applied; prepareSchema relies
// on its caller's rollback to undo them.
bool runAll(StoreConnection& connection, const std::vector<std::string>& statements, ErrorPtr* error) {
    for (const auto& sql : statements) {
        if (!connection.execute(sql, {}, error))
            return false;
    }
    return true;
}

bool writeMetadata(StoreConnection& connection, const std::string& key, const Value& value, ErrorPtr* error) {
    return connection.execute("INSERT OR REPLACE INTO " + metadataTable() +
                                  " (\"key\", \"value\") VALUES (?, ?)",
                              {key, value}, error);
}

// A missing key is not a failure: the call returns true with a nil value, so callers must check
// the value too.
bool readMetadata(StoreConnection& connection, const std::string& key, Value* value, ErrorPtr* error) {
    return connection.queryValue("SELECT \"value\" FROM " + metadataTable() + " WHERE \"key\" = ?", {key},
                                 value, error);
}

// Creates the schema in an empty file, or checks and migrates an existing one.
// Runs inside the caller's transaction; returns the store's identifier.
bool prepareSchema(StoreConnection& connection, const ObjectModel& model, std::string* identifier,
                   ErrorPtr* error) {
    const std::string modelText = JSON::writeString(model.description()).value_or("");
    Value hasMetadata, tableCount;
    // The second query counts every schema object that is not the engine's own, indexes and views
    // included. The escape makes "_" literal; as a wildcard it would also leave a table named
    // "sqlite1" out of the count.
    if (!connection.queryValue("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                               {kStoreMetadataTable}, &hasMetadata, error) ||
        !connection.queryValue(
            "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'", {},
            &tableCount, error))
        return false;
    if (hasMetadata.integerValue() == 0) {
        if (tableCount.integerValue() != 0) {
            if (error)
                *error = makeObjectStoreError(kObjectStoreNotAStoreError,
                                              "The file is a database but not an object store: " +
                                                  connection.path());
            return false;
        }
        *identifier = UUID().string();
        return runAll(connection, schemaStatements(model), error) &&
               writeMetadata(connection, "model", modelText, error) &&
               writeMetadata(connection, "identifier", *identifier, error);
    }
    Value storedText, storedIdentifier;
    if (!readMetadata(connection, "model", &storedText, error) ||
        !readMetadata(connection, "identifier", &storedIdentifier, error))
        return false;
    *identifier = storedIdentifier.stringOr();
    if (storedText.stringOr() == modelText)
        return true;
    ErrorPtr readError;
    const ObjectModelPtr stored =
        ObjectModel::withDescription(JSON::read(storedText.stringOr(), 0, &readError));
    if (!stored || identifier->empty()) {
        if (error)
            *error =
                makeObjectStoreError(kObjectStoreIncompatibleVersionError,
                                     "The store's model description cannot be read: " + connection.path());
        return false;
    }
    // The new model text is written in the same transaction as the table changes, so the stored
    // description and the tables cannot disagree. The identifier is left alone because object
    // identifiers carry it.
    const auto migration = migrationStatements(*stored, model, error);
    return migration && runAll(connection, *migration, error) &&
           writeMetadata(connection, "model", modelText, error);
}

// This process's ownership of the store at `path`; null, with the error, when another process owns it.
bool takeOwnership(const std::string& path, std::shared_ptr<FileOwnerLock>* owner, ErrorPtr* error) {
    FileOwnerLock::Result taken = FileOwnerLock::acquire(PersistentStore::ownerLockPath(path));
    if (taken.outcome == FileOwnerLock::Outcome::Refused) {
        if (error)
            *error = Error::make(kObjectStoreSQLiteErrorDomain, 14,
                                 Value::makeDictionary({{kLocalizedDescriptionKey, "The store cannot be owned: " + taken.reason},
                                                        {kFilePathErrorKey, path}}));
        return false;
    }
    // A directory that takes no lock file (read-only): the store file itself carries the lock.
    if (taken.outcome == FileOwnerLock::Outcome::Unavailable && FileManager::fileExists(path))
        taken = FileOwnerLock::acquire(path, false);
    if (taken.outcome == FileOwnerLock::Outcome::HeldElsewhere) {
        if (error)
            *error = Error::make(kObjectStoreErrorDomain, kObjectStoreInUseError,
                                 Value::makeDictionary({{kLocalizedDescriptionKey,
                                                         "The store is " + taken.reason + ": " + path},
                                                        {kFilePathErrorKey, path}}));
        return false;
    }
    // Neither file can be locked: no store can be made there either, and the engine says why.
    *owner = std::move(taken.lock);
    return true;
}

} // namespace

// Defined here because the header only forward-declares StoreConnection, and deleting the
// connection needs the complete type.
PersistentStore::~PersistentStore() = default;

std::optional<std::string> PersistentStore::metadataText(const std::string& key) {
    WT_ASSERT_ON_SEQUENCE(thread_, "PersistentStore");
    Value value;
    if (key == "model" || key == "identifier" || !readMetadata(*connection_, key, &value, nullptr))
        return std::nullopt;
    const std::string* text = value.asString();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool PersistentStore::setMetadataText(const std::string& key, const std::string& text, ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "PersistentStore");
    // Overwriting "model" would mislead the comparison that decides on a migration, and a new
    // "identifier" would no longer match object identifiers made earlier.
    if (key == "model" || key == "identifier") {
        if (error)
            *error = makeObjectStoreError(kObjectStoreInvalidRequestError, "The store's own metadata key: " + key);
        return false;
    }
    return writeMetadata(*connection_, key, Value(text), error);
}

std::shared_ptr<PersistentStore> PersistentStore::open(const std::string& path, ObjectModelPtr model,
                                                       ErrorPtr* error, StoreOptions options) {
    // Declared before the connection, so that on an early return the connection closes first and
    // the lock is let go after it.
    std::shared_ptr<FileOwnerLock> owner;
    if (options.singleOwner && !takeOwnership(path, &owner, error))
        return nullptr;
    auto connection = StoreConnection::open(path, options.busyTimeoutMillis, error);
    if (!connection)
        return nullptr;
    if (options.verifyIntegrity && !checkIntegrity(*connection, error))
        return nullptr;
    // The journal mode cannot change inside a transaction, so this precedes BEGIN. It follows the
    // integrity check so that a file failing it keeps its mode.
    if (options.writeAheadLog) {
        // Where the log cannot be had (a lock held elsewhere), the store works with its journal.
        Value mode;
        connection->queryValue("PRAGMA journal_mode=WAL", {}, &mode, nullptr);
        connection->execute("PRAGMA synchronous=NORMAL", {}, nullptr);
        if (options.keepWriteAheadLog)
            connection->keepWriteAheadLog();
    }
    std::string identifier;
    // IMMEDIATE takes the write lock before the schema is read. With a plain BEGIN two openers
    // could both find the file empty; here the second waits, up to the busy timeout, and then
    // finds the finished tables.
    if (!connection->execute("BEGIN IMMEDIATE", {}, error))
        return nullptr;
    if (!prepareSchema(*connection, *model, &identifier, error) ||
        !connection->execute("COMMIT", {}, error)) {
        // Some failures, such as a full disk, can make the engine roll back by itself, and a
        // ROLLBACK with no transaction open is an error.
        if (connection->inTransaction())
            connection->execute("ROLLBACK", {}, nullptr);
        return nullptr;
    }
    std::shared_ptr<PersistentStore> store(new PersistentStore());
    store->owner_ = std::move(owner);
    store->path_ = path;
    store->model_ = std::move(model);
    store->identifier_ = std::move(identifier);
    store->connection_ = std::move(connection);
    // Opened here, used wherever the caller takes it.
    store->connection_->handOver();
    return store;
}

bool PersistentStore::attachContext() {
    if (hasContext_)
        return false;
    hasContext_ = true;
    return true;
}

// The existence test comes first because opening would create a missing file. The name becomes
// part of the SQL, where it cannot be a bound parameter, so it must pass isValidName. A timeout of
// 0 gives up at once on a locked file.
std::optional<int64_t> PersistentStore::rowCountOf(const std::string& path, const std::string& entityName) {
    if (!FileManager::fileExists(path) || !ObjectModel::isValidName(entityName))
        return std::nullopt;
    auto connection = StoreConnection::open(path, 0, nullptr);
    Value count;
    if (!connection || !connection->queryValue("SELECT count(*) FROM " + quotedName(entityName), {}, &count, nullptr) ||
        !count.isInteger())
        return std::nullopt;
    return count.integerValue();
}

// The store file goes first and a failure ends the loop: if it cannot be deleted, its journal and
// log, which may hold changes it still needs, stay with it. Absent files are skipped, so a
// repeated call can finish the job.
bool PersistentStore::removeStoreFiles(const std::string& path, ErrorPtr* error) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string file = path + suffix;
        if (FileManager::fileExists(file) && !FileManager::removeItem(file, error))
            return false;
    }
    return true;
}

} // namespace platform
