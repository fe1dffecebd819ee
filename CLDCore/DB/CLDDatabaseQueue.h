#pragma once
// CLDDatabaseQueue: one CLDDatabase used from several threads, one piece of
// work at a time, on a private serial queue; the caller waits until its
// callback has run.
//
// Work must not be started from inside one of the queue's own callbacks (it
// could only wait for itself): every form detects this, logs
// "inDatabase: was called reentrantly on the same queue, which would lead to
// a deadlock" and refuses the work (false, or an error) instead of hanging.

#include "CLDCore/DB/CLDDatabase.h"
#include "CLDCore/DB/CLDDatabasePath.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
}

class CLDDatabaseQueue : public platform::Object {
public:
    using DatabaseBlock = std::function<void(const CLDDatabasePtr& database)>;
    using TransactionBlock = std::function<void(const CLDDatabasePtr& database, bool* rollback)>;
    // Makes the queue's database; a subclass's choice in place of CLDDatabase.
    using DatabaseFactory = std::function<CLDDatabasePtr(const std::optional<std::string>& path)>;

    // Null (with "Could not create database queue for path ..." logged) when
    // the database cannot be opened.
    static std::shared_ptr<CLDDatabaseQueue>
    databaseQueueWithPath(std::optional<std::string> path, int openFlags = CLDDatabaseDefaultOpenFlags,
                          std::optional<std::string> vfsName = std::nullopt,
                          DatabaseFactory factory = nullptr);
    ~CLDDatabaseQueue() override;

    std::optional<std::string> path() const { return path_.get(); }
    void setPath(std::optional<std::string> path) { path_.set(std::move(path)); }
    int openFlags() const { return openFlags_; }

    // The database passed to the callback is null when it could not be reopened.
    bool inDatabase(const DatabaseBlock& block);
    bool inTransaction(const TransactionBlock& block) { return beginTransaction(false, block); }
    bool inDeferredTransaction(const TransactionBlock& block) { return beginTransaction(true, block); }
    // Begins a deferred or exclusive transaction, runs the callback, then
    // rolls back when it set its flag and commits otherwise.
    bool beginTransaction(bool deferred, const TransactionBlock& block);
    // Runs the callback inside a savepoint named "savePoint<n>"; the last
    // error, or null.
    platform::ErrorPtr inSavePoint(const TransactionBlock& block);
    // Closes and drops the database; the next work reopens it.
    void close();

    CLDDatabaseQueue(std::optional<std::string> path, int openFlags, CLDDatabasePtr database);

private:
    bool runOnQueue(const char* form, const std::function<void()>& work);
    CLDDatabasePtr database();

    CLDDatabasePath path_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    CLDDatabasePtr database_;
    const int openFlags_;
};

using CLDDatabaseQueuePtr = std::shared_ptr<CLDDatabaseQueue>;
