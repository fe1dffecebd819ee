/*
 * Lends SQLite connections to callers on any thread and takes them back for reuse. Each connection
 * the pool tracks is in the checked-in or the checked-out list, both guarded by one lock. db()
 * moves a connection out, creating one if none is idle and the limit allows, and
 * pushDatabaseBackInPool() moves it back. The block methods wrap these two around a plain use, a
 * transaction or a savepoint, so their callers need not return the connection themselves.
 */
#include "CLDCore/DB/CLDDatabasePool.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

using platform::ErrorPtr;
using platform::Log;

namespace {

// Shared by every pool of the process; atomic so that concurrent savepoints
// never share a name.
std::atomic<long> poolSavePointCounter{0};

// Compares the shared pointers, so it finds this very connection and not another one to the same
// file.
bool contains(const std::vector<CLDDatabasePtr>& list, const CLDDatabasePtr& database) {
    return std::find(list.begin(), list.end(), database) != list.end();
}

void erase(std::vector<CLDDatabasePtr>& list, const CLDDatabasePtr& database) {
    list.erase(std::remove(list.begin(), list.end(), database), list.end());
}

} // namespace

std::shared_ptr<CLDDatabasePool> CLDDatabasePool::databasePoolWithPath(std::optional<std::string> path,
                                                                       int openFlags) {
    return std::make_shared<CLDDatabasePool>(std::move(path), openFlags);
}

// Opens nothing; connections are made on demand in db().
CLDDatabasePool::CLDDatabasePool(std::optional<std::string> path, int openFlags)
    : path_(std::move(path)), openFlags_(openFlags) {}

std::shared_ptr<CLDDatabasePoolDelegate> CLDDatabasePool::delegate() const {
    platform::MutexLock guard(lock_);
    // The pool holds its delegate weakly, so this is null once the delegate is gone.
    return delegate_.lock();
}

void CLDDatabasePool::setDelegate(const std::shared_ptr<CLDDatabasePoolDelegate>& delegate) {
    platform::MutexLock guard(lock_);
    delegate_ = delegate;
}

uint32_t CLDDatabasePool::maximumNumberOfDatabasesToCreate() const {
    platform::MutexLock guard(lock_);
    return maximumNumberOfDatabasesToCreate_;
}

// Zero means no limit. A lower value closes nothing; it only keeps db() from creating more.
void CLDDatabasePool::setMaximumNumberOfDatabasesToCreate(uint32_t maximum) {
    platform::MutexLock guard(lock_);
    maximumNumberOfDatabasesToCreate_ = maximum;
}

size_t CLDDatabasePool::countOfCheckedInDatabases() {
    platform::MutexLock guard(lock_);
    return checkedIn_.size();
}

size_t CLDDatabasePool::countOfCheckedOutDatabases() {
    platform::MutexLock guard(lock_);
    return checkedOut_.size();
}

size_t CLDDatabasePool::countOfOpenDatabases() {
    platform::MutexLock guard(lock_);
    // Both sizes are read under one lock, so a connection moving between the lists is counted
    // exactly once. One that is still being opened counts too.
    return checkedIn_.size() + checkedOut_.size();
}

// Drops the pool's references only. A borrower's own pointer keeps its connection alive, and
// pushing it back later puts it among the checked-in ones.
void CLDDatabasePool::releaseAllDatabases() {
    platform::MutexLock guard(lock_);
    checkedIn_.clear();
    checkedOut_.clear();
}

// The bookkeeping happens under the lock; opening the connection and asking
// the delegate happen outside it. A connection holds its place among the
// checked-out ones from the moment it is taken or counted, so the limit
// holds while it opens, and gives the place back if it is not handed out.
CLDDatabasePtr CLDDatabasePool::db() {
    CLDDatabasePtr database;
    bool isNew = false;
    std::shared_ptr<CLDDatabasePoolDelegate> delegate;
    platform::UniqueLock guard(lock_);
    // Held strongly from here, so the delegate survives the calls made to it after the lock is
    // released.
    delegate = delegate_.lock();
    if (!checkedIn_.empty()) {
        // The connection returned last goes out first.
        database = checkedIn_.back();
        checkedIn_.pop_back();
    } else {
        // Reached only with no idle connection: with a limit of 2 and two checked out, 0 + 2 >= 2
        // refuses a third.
        if (maximumNumberOfDatabasesToCreate_ &&
            checkedIn_.size() + checkedOut_.size() >= maximumNumberOfDatabasesToCreate_) {
            const uint32_t limit = maximumNumberOfDatabasesToCreate_;
            guard.unlock();
            Log::writeFormat("Maximum number of databases (%ld) has already been reached!", static_cast<long>(limit));
            return nullptr;
        }
        // The path is read at creation, so a path replaced later affects new connections only.
        database = CLDDatabase::databaseWithPath(path_.get());
        isNew = true;
    }
    checkedOut_.push_back(database);
    guard.unlock();
    // Checked out to the calling thread, whoever had it before.
    database->handOver();

    // Takes the lock itself, so it may run only after the guard above has been released.
    const auto giveBack = [this, &database] {
        platform::MutexLock again(lock_);
        erase(checkedOut_, database);
    };
    // A reused connection that is still open passes at once, as openWithFlags() reports true for
    // it.
    if (!database->openWithFlags(openFlags_)) {
        Log::write("Could not open up the database at path " + CLDDatabasePath::text(database->databasePath()));
        giveBack();
        return nullptr;
    }
    // The delegate is asked at every checkout, for reused connections as well as new ones.
    if (delegate && delegate->databasePoolShouldAddDatabaseToPool(*this, database) == false) {
        database->close();
        // A refused connection leaves the pool, so the counts and the limit stay true.
        giveBack();
        return nullptr;
    }
    // Told only about a new connection, and only after it has opened and been accepted.
    if (isNew && delegate)
        delegate->databasePoolDidAddDatabase(*this, database);
    return database;
}

// Null is ignored, so the block methods can pass on whatever db() gave them.
void CLDDatabasePool::pushDatabaseBackInPool(const CLDDatabasePtr& database) {
    if (!database)
        return;
    platform::MutexLock guard(lock_);
    // Checked before either list changes, so a connection returned twice is never listed twice and
    // later lent to two callers.
    if (contains(checkedIn_, database))
        platform::Exception::raise(
            "Database already in pool",
            "The Database being put back into the pool is already present in the pool");
    checkedIn_.push_back(database);
    erase(checkedOut_, database);
}

void CLDDatabasePool::inDatabase(const DatabaseBlock& block) {
    const CLDDatabasePtr database = db();
    // The block runs even when no connection was available, so it has to be ready for null.
    block(database);
    pushDatabaseBackInPool(database);
}

void CLDDatabasePool::beginTransaction(bool deferred, const TransactionBlock& block) {
    const CLDDatabasePtr database = db();
    bool shouldRollback = false;
    if (database) {
        if (deferred)
            database->beginDeferredTransaction();
        else
            database->beginTransaction();
    }
    // As in inDatabase(), the block may get null. Leaving the flag alone means commit.
    block(database, &shouldRollback);
    if (database) {
        if (shouldRollback)
            database->rollback();
        else
            database->commit();
    }
    pushDatabaseBackInPool(database);
}

ErrorPtr CLDDatabasePool::inSavePoint(const TransactionBlock& block) {
    const std::string name = "savePoint" + std::to_string(poolSavePointCounter++);
    const CLDDatabasePtr database = db();
    ErrorPtr error;
    if (!database)
        // The block never ran: that is not a success.
        return platform::Error::withDescription(CLDDatabaseErrorDomain, SQLITE_CANTOPEN,
                                                "no connection to the database could be handed out");
    // When the savepoint cannot be started the block is skipped, and the error set here is
    // returned.
    if (database->startSavePointWithName(name, &error)) {
        bool shouldRollback = false;
        block(database, &shouldRollback);
        if (shouldRollback)
            database->rollbackToSavePointWithName(name, &error);
        // Needed after a rollback too: SQLite's ROLLBACK TO undoes the changes but leaves the
        // savepoint open until it is released.
        database->releaseSavePointWithName(name, &error);
    }
    pushDatabaseBackInPool(database);
    return error;
}
