/*
 * Runs database work for many threads one piece at a time, by handing each callback to a serial
 * queue and blocking the caller until it is done. The public forms go through runOnQueue(), which
 * refuses work started from the same queue, and then fetch the connection with database(), which
 * reopens it if close() dropped it. Since database_ is touched on the queue once the object is set
 * up, it needs no lock; the destructor is the exception.
 */
#include "CLDCore/DB/CLDDatabaseQueue.h"

#include "platform/foundation/Log.h"
#include "platform/runloop/DispatchQueue.h"

#include <atomic>

using platform::ErrorPtr;
using platform::Log;

namespace {

// The key under which each work queue carries its owner.
const char kQueueOwnerKey = 0;

// Shared by every queue of the process; atomic so that concurrent savepoints
// never share a name.
std::atomic<long> queueSavePointCounter{0};

} // namespace

// A factory that returns null is handled like a failed open: the path is logged and no queue is
// made.
std::shared_ptr<CLDDatabaseQueue> CLDDatabaseQueue::databaseQueueWithPath(std::optional<std::string> path,
                                                                          int openFlags,
                                                                          std::optional<std::string> vfsName,
                                                                          DatabaseFactory factory) {
    CLDDatabasePtr database = factory ? factory(path) : CLDDatabase::databaseWithPath(path);
    if (!database || !database->openWithFlags(openFlags, vfsName)) {
        Log::write("Could not create database queue for path " + CLDDatabasePath::text(path));
        return nullptr;
    }
    // The object must already belong to a shared_ptr before it can be tagged, because the tag is a
    // weak_ptr to it; the constructor could not do this.
    auto queue = std::make_shared<CLDDatabaseQueue>(std::move(path), openFlags, std::move(database));
    // The tag is the queue object itself, held weakly so that it does not keep itself alive.
    queue->queue_->setSpecific(&kQueueOwnerKey, std::make_shared<std::weak_ptr<CLDDatabaseQueue>>(queue));
    return queue;
}

CLDDatabaseQueue::CLDDatabaseQueue(std::optional<std::string> path, int openFlags, CLDDatabasePtr database)
    : path_(std::move(path)), database_(std::move(database)), openFlags_(openFlags) {
    queue_ = platform::DispatchQueue::createSerial("db." + description());
}

CLDDatabaseQueue::~CLDDatabaseQueue() {
    if (database_)
        database_->close();
}

// True means the work was run, not that the database calls in it succeeded.
bool CLDDatabaseQueue::runOnQueue(const char* form, const std::function<void()>& work) {
    const auto owner = std::static_pointer_cast<std::weak_ptr<CLDDatabaseQueue>>(
        platform::DispatchQueue::currentSpecific(&kQueueOwnerKey));
    // Only the same queue is refused; a callback of one queue may start work on another, since the
    // owner found then differs from this.
    if (owner && owner->lock().get() == this) {
        Log::write(std::string(form) +
                   ": inDatabase: was called reentrantly on the same queue, which would lead to a deadlock");
        return false;
    }
    // sync() returns after the work has finished, which is why the callers' lambdas can capture
    // their locals by reference.
    queue_->sync(work);
    return true;
}

// Call this only from work running on the queue, since it reads and replaces database_ without a
// lock.
CLDDatabasePtr CLDDatabaseQueue::database() {
    // The queue's work runs on whichever thread serves it: each piece takes the connection over.
    if (database_)
        database_->handOver();
    if (!database_) {
        // The path is read afresh here, so a setPath() made since the last open takes effect now.
        // database_ is assigned only after a successful open, so the next piece of work tries
        // again after a failure.
        auto database = CLDDatabase::databaseWithPath(path());
        if (!database->openWithFlags(openFlags_)) {
            Log::write("DatabaseQueue could not reopen database for path " + CLDDatabasePath::text(path()));
            return nullptr;
        }
        database_ = std::move(database);
    }
    return database_;
}

bool CLDDatabaseQueue::inDatabase(const DatabaseBlock& block) {
    return runOnQueue("inDatabase", [&] {
        const CLDDatabasePtr database = this->database();
        block(database);
        if (database && database->hasOpenResultSets())
            Log::write(
                "Warning: there is at least one open result set around after performing [DatabaseQueue "
                "inDatabase:]");
    });
}

bool CLDDatabaseQueue::beginTransaction(bool deferred, const TransactionBlock& block) {
    return runOnQueue("beginTransaction", [&] {
        const CLDDatabasePtr database = this->database();
        bool shouldRollback = false;
        if (database) {
            if (deferred)
                database->beginDeferredTransaction();
            else
                database->beginTransaction();
        }
        // The callback runs even without a connection, so it must check for null before using the
        // database.
        block(database, &shouldRollback);
        if (!database)
            return;
        if (shouldRollback)
            database->rollback();
        else
            database->commit();
    });
}

ErrorPtr CLDDatabaseQueue::inSavePoint(const TransactionBlock& block) {
    ErrorPtr error;
    const bool ran = runOnQueue("inSavePoint", [&] {
        // The counter is read before it is incremented: the first savepoint is savePoint0, the
        // next savePoint1.
        const std::string name = "savePoint" + std::to_string(queueSavePointCounter++);
        const CLDDatabasePtr database = this->database();
        if (!database)
            return;
        bool shouldRollback = false;
        if (database->startSavePointWithName(name, &error)) {
            block(database, &shouldRollback);
            // In SQLite, rolling back to a savepoint undoes its changes but leaves the savepoint
            // open, so the release below is needed in both cases.
            if (shouldRollback)
                database->rollbackToSavePointWithName(name, &error);
            database->releaseSavePointWithName(name, &error);
        }
    });
    if (!ran)
        error = platform::Error::withDescription(CLDDatabaseErrorDomain, 21,
                                                 "inSavePoint: was called reentrantly on the same queue");
    return error;
}

// Goes through the queue so that the connection is not closed in the middle of another thread's
// work. Called from one of the queue's own callbacks, it is refused and the database stays open.
void CLDDatabaseQueue::close() {
    runOnQueue("close", [&] {
        if (database_)
            database_->close();
        database_.reset();
    });
}
