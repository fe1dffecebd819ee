#pragma once
// A persistent store: one SQLite file holding the objects of one model.
//
// Opening a store checks the file and its schema:
// - a new or empty file gets the model's tables and indexes;
// - a file written for this model opens as it is;
// - a file written for an earlier model that this one only extends (new
//   entities, new optional attributes, new relationships) is migrated in
//   place, in one transaction, keeping every row;
// - anything else is refused with an error the caller can act on (see
//   storeFailureOf): a file that is no database or is damaged reports
//   StoreFailure::Corrupt, one locked by another connection for longer than
//   the busy timeout reports StoreFailure::Busy, a database for another model
//   reports StoreFailure::IncompatibleModel, a store another process owns
//   reports StoreFailure::InUse. The store never deletes a file
//   by itself; removeStoreFiles() does, when the caller decides to.
//
// Layout (readable with the sqlite3 shell): one table per entity, named like
// it, with the integer primary key "_pk" (never reused), one column per
// attribute (dates as REAL seconds since 1970, booleans as 0 or 1,
// transformable values as BLOB) and one INTEGER column per to-one
// relationship holding the destination's "_pk"; one table "_<Entity>_<name>"
// ("owner", "member", "position") per to-many relationship; and "_metadata"
// with the model's description and the store's identifier.
//
// One process owns a store (see StoreOptions::singleOwner): two processes
// each holding their own context over one file would each read rows the other
// is working on, send or delete them twice, and lose each other's changes.
//
// A store is used by one context (ObjectContext) and one thread at a time.

#include "platform/foundation/Error.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/store/ObjectModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class FileOwnerLock;
class StoreConnection;

struct StoreOptions {
    // How long to wait for a lock another connection holds.
    int busyTimeoutMillis = 2000;
    // Runs the engine's quick integrity check when opening, so that a damaged
    // file is reported at once rather than at some later read.
    bool verifyIntegrity = true;
    // Commits go to a write-ahead log ("-wal") and reach the file at
    // checkpoints, without waiting for the disk on every commit: a commit
    // survives the process being killed, but the last ones may not survive
    // the machine losing power. For stores that commit very often.
    bool writeAheadLog = false;
    // With the write-ahead log: the log and its index ("-wal", "-shm") stay
    // beside the file when the store closes, instead of being deleted and made
    // again at the next opening, which then needs no new room on the disk (a
    // store written until its disk filled up still opens and reads).
    bool keepWriteAheadLog = false;
    // The store is owned by this process while it is open: an exclusive lock
    // on "<file>-lock" beside it (see FileOwnerLock), shared by every opening
    // within the process. Another process's opening fails at once with
    // StoreFailure::InUse and never touches the file. Where no lock file can
    // be made (a read-only directory) the store file itself is locked.
    bool singleOwner = true;
};

class PersistentStore {
public:
    static std::shared_ptr<PersistentStore> open(const std::string& path, ObjectModelPtr model,
                                                 ErrorPtr* error = nullptr, StoreOptions options = {});
    ~PersistentStore();
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;

    const std::string& path() const { return path_; }
    const ObjectModel& model() const { return *model_; }
    const ObjectModelPtr& sharedModel() const { return model_; }
    // A random identifier made when the file was created; object identifiers carry it.
    const std::string& identifier() const { return identifier_; }

    // The caller's own text kept in the file's metadata under `key` (names
    // "model" and "identifier" are the store's): nothing when there is none
    // or it cannot be read. Written at once, outside any transaction of the
    // store's context (call it with no unsaved rows).
    std::optional<std::string> metadataText(const std::string& key);
    bool setMetadataText(const std::string& key, const std::string& text, ErrorPtr* error = nullptr);

    // How many rows the entity's table of a store file holds, as far as the
    // engine can read them, for a file that may not open as a store (damaged,
    // written for another model): nothing when the table cannot be counted.
    static std::optional<int64_t> rowCountOf(const std::string& path, const std::string& entityName);

    // The lock file that marks a store's owner.
    static std::string ownerLockPath(const std::string& path) { return path + "-lock"; }

    // Deletes a store file and the engine's side files ("-journal", "-wal",
    // "-shm"); a file that does not exist is no error. The owner's lock file
    // stays: another file in its place would be a second lock.
    static bool removeStoreFiles(const std::string& path, ErrorPtr* error = nullptr);

    // For ObjectContext: the connection, and the one context it serves.
    StoreConnection& connection() { return *connection_; }
    bool attachContext();
    void detachContext() { hasContext_ = false; }

private:
    PersistentStore() = default;

    // Declared first, let go of last: the connection closes while the store is still owned.
    std::shared_ptr<FileOwnerLock> owner_;
    std::string path_;
    ObjectModelPtr model_;
    std::string identifier_;
    std::unique_ptr<StoreConnection> connection_;
    bool hasContext_ = false;
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};

using PersistentStorePtr = std::shared_ptr<PersistentStore>;

} // namespace platform
