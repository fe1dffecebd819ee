#pragma once
// Internal to the object store: one SQLite connection with a cache of
// prepared statements. A statement is leased for one use and goes back to the
// cache (reset, bindings cleared) when the lease ends; a statement still
// leased is never handed out again: a second lease of the same text gets a
// statement of its own. Every engine failure becomes an error of
// kObjectStoreSQLiteErrorDomain. One thread at a time.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class StoreConnection;

class StoreStatement {
public:
    StoreStatement(StoreConnection& connection, sqlite3_stmt* statement, std::string sql, bool cached);
    ~StoreStatement();
    StoreStatement(const StoreStatement&) = delete;
    StoreStatement& operator=(const StoreStatement&) = delete;

    // Binds a value (1-based): nil and null as NULL, booleans and integers as
    // INTEGER, reals as REAL, strings as TEXT, data as BLOB, dates as REAL
    // seconds since 1970. Other kinds are refused.
    bool bind(int index, const Value& value, ErrorPtr* error);
    // The same, with the engine reading text and bytes where the value holds
    // them rather than from a copy: the value must stay as it is until the
    // statement is reset (or bound again).
    bool bindBorrowed(int index, const Value& value, ErrorPtr* error);
    // Steps once: true with *row set for a row or the end; false with the error.
    bool step(bool* row, ErrorPtr* error);
    // Steps to the end (for statements that return no rows).
    bool run(ErrorPtr* error);
    // Ready to be bound and run again.
    void reset();

    int columnCount() const;
    bool isNull(int column) const;
    int64_t int64At(int column) const;
    double doubleAt(int column) const;
    std::string textAt(int column) const;
    Data blobAt(int column) const;

private:
    friend class StoreConnection;
    bool bind(int index, const Value& value, bool copying, ErrorPtr* error);

    StoreConnection& connection_;
    sqlite3_stmt* statement_;
    std::string sql_;
    bool cached_;
};

class StoreConnection {
public:
    // Opens (creating when absent) the database file; busyTimeoutMillis bounds
    // the wait for a lock held by another connection before "busy" is reported.
    static std::unique_ptr<StoreConnection> open(const std::string& path, int busyTimeoutMillis,
                                                 ErrorPtr* error);
    ~StoreConnection();
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    const std::string& path() const { return path_; }

    // A statement for the text, from the cache when one is free.
    std::unique_ptr<StoreStatement> prepare(const std::string& sql, ErrorPtr* error);
    // Prepares, binds the arguments in order and runs to the end.
    bool execute(const std::string& sql, const std::vector<Value>& arguments, ErrorPtr* error);
    // The first column of the first row (nil when there is none); false on failure.
    bool queryValue(const std::string& sql, const std::vector<Value>& arguments, Value* result,
                    ErrorPtr* error);

    // Keeps the write-ahead log and its index when the connection closes.
    void keepWriteAheadLog();

    // The error for an engine result code, with the connection's message.
    ErrorPtr errorFor(int resultCode) const;
    bool inTransaction() const;
    // Its user lets go: the next caller, on any thread, owns it.
    void handOver() { WT_DETACH_SEQUENCE(thread_); }

private:
    friend class StoreStatement;
    StoreConnection(sqlite3* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void giveBack(std::string sql, sqlite3_stmt* statement);

    sqlite3* handle_;
    std::string path_;
    std::multimap<std::string, sqlite3_stmt*> idle_;
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};

// Quotes a name checked by ObjectModel::isValidName (or a fixed internal name)
// as an SQL identifier.
std::string quotedName(const std::string& name);

} // namespace platform
