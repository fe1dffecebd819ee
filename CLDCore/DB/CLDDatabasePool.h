#pragma once
// CLDDatabasePool: connections to one database file, handed out one per
// caller. A caller gets a free connection (the last returned first), or a new
// one while fewer than maximumNumberOfDatabasesToCreate exist (0: no limit),
// or none (null); it runs its callback on its own thread and the connection
// goes back to the pool afterwards. The bookkeeping is serialized under one
// lock, so the limit holds however many threads ask at once.

#include "platform/foundation/Mutex.h"
#include "CLDCore/DB/CLDDatabase.h"
#include "CLDCore/DB/CLDDatabasePath.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CLDDatabasePool;

// Optional questions a pool asks its delegate.
class CLDDatabasePoolDelegate {
public:
    virtual ~CLDDatabasePoolDelegate() = default;
    // Whether a connection may be handed out; false closes it (and takes it
    // out of the pool) and hands out nothing.
    virtual std::optional<bool> databasePoolShouldAddDatabaseToPool(CLDDatabasePool&, const CLDDatabasePtr&) {
        return std::nullopt; // not implemented
    }
    // A new connection joined the pool.
    virtual bool databasePoolDidAddDatabase(CLDDatabasePool&, const CLDDatabasePtr&) { return false; }
};

class CLDDatabasePool : public platform::Object {
public:
    using DatabaseBlock = std::function<void(const CLDDatabasePtr& database)>;
    using TransactionBlock = std::function<void(const CLDDatabasePtr& database, bool* rollback)>;

    static std::shared_ptr<CLDDatabasePool> databasePoolWithPath(std::optional<std::string> path,
                                                                 int openFlags = CLDDatabaseDefaultOpenFlags);
    CLDDatabasePool(std::optional<std::string> path, int openFlags);

    std::optional<std::string> path() const { return path_.get(); }
    void setPath(std::optional<std::string> path) { path_.set(std::move(path)); }
    int openFlags() const { return openFlags_; }
    std::shared_ptr<CLDDatabasePoolDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<CLDDatabasePoolDelegate>& delegate);
    uint32_t maximumNumberOfDatabasesToCreate() const;
    void setMaximumNumberOfDatabasesToCreate(uint32_t maximum);

    size_t countOfCheckedInDatabases();
    size_t countOfCheckedOutDatabases();
    size_t countOfOpenDatabases();
    // Empties both lists; each connection closes when its last holder lets go.
    void releaseAllDatabases();

    // The callback receives null when no connection could be handed out.
    void inDatabase(const DatabaseBlock& block);
    void inTransaction(const TransactionBlock& block) { beginTransaction(false, block); }
    void inDeferredTransaction(const TransactionBlock& block) { beginTransaction(true, block); }
    void beginTransaction(bool deferred, const TransactionBlock& block);
    // Runs the callback inside a savepoint named "savePoint<n>"; the last error,
    // or null. Without a connection the callback does not run and the error
    // says so.
    platform::ErrorPtr inSavePoint(const TransactionBlock& block);

    // A connection handed out to the caller, or null (logged).
    CLDDatabasePtr db();
    // Takes a connection back; null is ignored. Returning one that is already
    // back raises platform::Exception "Database already in pool".
    void pushDatabaseBackInPool(const CLDDatabasePtr& database);

private:
    // Guards the lists, the delegate and the limit; never held while the
    // delegate is asked or a connection opens.
    mutable platform::Mutex lock_;
    CLDDatabasePath path_;
    std::vector<CLDDatabasePtr> checkedIn_ WT_GUARDED_BY(lock_);
    std::vector<CLDDatabasePtr> checkedOut_ WT_GUARDED_BY(lock_);
    std::weak_ptr<CLDDatabasePoolDelegate> delegate_ WT_GUARDED_BY(lock_);
    uint32_t maximumNumberOfDatabasesToCreate_ WT_GUARDED_BY(lock_) = 0;
    const int openFlags_;
};

using CLDDatabasePoolPtr = std::shared_ptr<CLDDatabasePool>;
