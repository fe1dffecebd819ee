/*
 * Wraps one SQLite connection: opens and closes it, binds values, runs queries and updates, and
 * builds transactions, savepoints and SQL functions on top. Queries and updates both pass through
 * beginStatement, which refuses to start while another statement is being set up or run, and
 * prepareBound, which takes a statement from the cache or prepares one and binds its arguments.
 * executeQuery then hands the bound statement to a result set, while executeUpdate steps it to the
 * end itself. The connection must be open before statements run, and close ends cached statements
 * and open result sets before the connection itself.
 */
#include "CLDCore/DB/CLDDatabase.h"

#include "CLDCore/DB/CLDDatabaseFormat.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PrivateDatabaseFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>

using platform::Error;
using platform::ErrorPtr;
using platform::Log;
using platform::Value;

namespace {

// Shared by every database of the process; atomic so that savepoints opened
// on several threads never get the same name.
std::atomic<long> savePointCounter{0};

// Doubles each single quote, because the savepoint methods put the name between single quotes in
// their SQL and a name cannot be bound as a parameter. For example, it's becomes it''s.
std::string savePointName(const std::string& name) {
    std::string escaped;
    for (char c : name) {
        escaped += c;
        if (c == '\'')
            escaped += '\'';
    }
    return escaped;
}

// Gives 50 to 99 milliseconds. The random part keeps connections that wait for the same lock from
// retrying in step, and the generator is per thread, so it needs no lock.
int randomSleepMillis() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return 50 + static_cast<int>(generator() % 50);
}

} // namespace

// executeQuery calls shared_from_this, so a database that runs queries has to be owned by a
// shared_ptr, as the one made here is.
std::shared_ptr<CLDDatabase> CLDDatabase::databaseWithPath(std::optional<std::string> path) {
    return std::make_shared<CLDDatabase>(std::move(path));
}

CLDDatabase::CLDDatabase(std::optional<std::string> path) : databasePath_(std::move(path)) {
    // sqlite3_threadsafe gives 0 when the library was built without its mutexes; the process stops
    // here rather than run on such a build.
    if (!sqlite3_threadsafe()) {
        Log::write("sqlite3_threadsafe()");
        std::abort();
    }
}

CLDDatabase::~CLDDatabase() {
    close();
}

std::string CLDDatabase::CLDDBUserVersion() {
    return "2.5";
}

uint32_t CLDDatabase::CLDDBVersion() {
    // Worked out once, on the first call. "2.5" has one dot, so ".0" is added to make "2.5.0";
    // without its dots that is "250", which read as hexadecimal gives 0x250, or 592.
    static const uint32_t version = [] {
        std::string text = CLDDBUserVersion();
        if (std::count(text.begin(), text.end(), '.') < 2)
            text += ".0";
        text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
        return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    }();
    return version;
}

std::string CLDDatabase::sqliteLibVersion() {
    return sqlite3_libversion();
}
bool CLDDatabase::isSQLiteThreadSafe() {
    return sqlite3_threadsafe() != 0;
}

// --- connection ---------------------------------------------------------------

bool CLDDatabase::open() {
    return openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, std::nullopt);
}
bool CLDDatabase::openWithFlags(int flags) {
    return openWithFlags(flags, std::nullopt);
}

bool CLDDatabase::openWithFlags(int flags, const std::optional<std::string>& vfsName) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDDatabase");
    // Opening an open database succeeds and leaves the connection as it is; the new flags and
    // vfsName are not applied.
    if (db_)
        return true;
    // Without a path the database lives in memory and its content is gone once the connection
    // closes.
    const std::string path = databasePath_ ? *databasePath_ : ":memory:";
    // A file this connection creates (with the engine's own file system) is the user's alone.
    if ((flags & SQLITE_OPEN_CREATE) && !vfsName)
        platform::preparePrivateDatabaseFile(path);
    const int result = sqlite3_open_v2(path.c_str(), &db_, flags, vfsName ? vfsName->c_str() : nullptr);
    if (result != SQLITE_OK) {
        Log::writeFormat("error opening!: %d", result);
        // SQLite hands back a handle even when the open fails; keeping it
        // would make the next open report success over a broken connection.
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // A busy handler belongs to a connection, so an interval set before the open, or before an
    // earlier close, is installed on the new handle here.
    if (maxBusyRetryTimeInterval_ > 0.0)
        setMaxBusyRetryTimeInterval(maxBusyRetryTimeInterval_);
    return true;
}

bool CLDDatabase::close() {
    // Statements go first, because sqlite3_close refuses with SQLITE_BUSY while a prepared
    // statement of the connection has not been finalized.
    clearCachedStatements();
    closeOpenResultSets();
    if (!db_)
        return true;
    int result = sqlite3_close(db_);
    if (result == SQLITE_BUSY || result == SQLITE_LOCKED) {
        bool finalizedAny = false;
        // Asks for the first statement each time, since finalizing one takes it off the
        // connection's list; the loop ends when the list is empty. Wrappers that still hold one of
        // these handles must not use it afterwards.
        while (sqlite3_stmt* statement = sqlite3_next_stmt(db_, nullptr)) {
            Log::write("Closing leaked statement");
            sqlite3_finalize(statement);
            finalizedAny = true;
        }
        if (finalizedAny)
            result = sqlite3_close(db_);
    }
    if (result != SQLITE_OK) {
        Log::writeFormat("error closing!: %d", result);
        // The connection cannot close now (something still holds it): hand it
        // to SQLite to close as soon as it can, and say that it did not close.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    }
    db_ = nullptr;
    return true;
}

// Tests the connection with a real query: preparing it makes SQLite read the schema, so a file
// that is not a database fails here although its open succeeded. It also answers false while
// another statement is being executed, because executeQuery refuses then.
bool CLDDatabase::goodConnection() {
    if (!db_)
        return false;
    auto resultSet = executeQuery("select name from sqlite_master where type='table'");
    if (!resultSet)
        return false;
    resultSet->close();
    return true;
}

bool CLDDatabase::databaseExists() {
    if (!db_) {
        Log::write("The Database " + description() + " is not open.");
        return false;
    }
    return true;
}

// SQLite calls this when a lock is held by someone else, with count starting at 0 for each new
// wait. A result of 1 means try again, and 0 means give up, so that the blocked call fails with
// SQLITE_BUSY.
int CLDDatabase::busyHandler(void* context, int count) {
    auto* self = static_cast<CLDDatabase*>(context);
    // Real time, whatever the platform clock does: this bounds a real wait.
    const int64_t now = platform::Clock::realMonotonicNanos();
    // The first call only notes the start time and retries at once, so later calls of the same
    // wait can measure against it.
    if (count == 0) {
        self->startBusyRetryNanos_ = now;
        return 1;
    }
    // The limit is checked before sleeping, so a wait can run past it by about one sleep. With a
    // limit of 2 seconds, a call at 1.95 seconds still sleeps 50 to 99 milliseconds, and the next
    // one gives up.
    const double waited = static_cast<double>(now - self->startBusyRetryNanos_) / 1e9;
    if (waited >= self->maxBusyRetryTimeInterval_)
        return 0;
    const int requested = randomSleepMillis();
    const int slept = sqlite3_sleep(requested);
    if (slept != requested)
        Log::writeFormat(
            "WARNING: Requested sleep of %i milliseconds, but SQLite returned %i. Maybe SQLite wasn't "
            "built with HAVE_USLEEP=1?",
            requested, slept);
    return 1;
}

// The value is kept even while the database is closed, for openWithFlags to apply. Zero or less
// removes the handler, and a locked database then fails at once instead of waiting.
void CLDDatabase::setMaxBusyRetryTimeInterval(double seconds) {
    maxBusyRetryTimeInterval_ = seconds;
    if (!db_)
        return;
    if (seconds > 0.0)
        sqlite3_busy_handler(db_, &CLDDatabase::busyHandler, this);
    else
        sqlite3_busy_handler(db_, nullptr, nullptr);
}

int CLDDatabase::busyRetryTimeout() {
    Log::writeFormat("%s:%d", __func__, 281);
    Log::write("CLDDB: busyRetryTimeout no longer works, please use maxBusyRetryTimeInterval");
    return -1;
}

void CLDDatabase::setBusyRetryTimeout(int) {
    Log::writeFormat("%s:%d", __func__, 287);
    Log::write("CLDDB: setBusyRetryTimeout does nothing, please use setMaxBusyRetryTimeInterval:");
}

bool CLDDatabase::setKey(const std::string& key) {
    return setKeyWithData(platform::dataFromString(key));
}
bool CLDDatabase::setKeyWithData(const platform::Data&) {
    return false;
}
bool CLDDatabase::rekey(const std::string& key) {
    return rekeyWithData(platform::dataFromString(key));
}
bool CLDDatabase::rekeyWithData(const platform::Data&) {
    return false;
}

// --- errors -------------------------------------------------------------------

std::string CLDDatabase::lastErrorMessage() const {
    // "not an error" is the text SQLite itself gives for SQLITE_OK, so a closed database reports a
    // message that fits the code from lastErrorCode.
    return db_ ? sqlite3_errmsg(db_) : "not an error";
}
int CLDDatabase::lastErrorCode() const {
    return db_ ? sqlite3_errcode(db_) : SQLITE_OK;
}

bool CLDDatabase::hadError() const {
    const int code = lastErrorCode();
    // SQLITE_ROW (100) and SQLITE_DONE (101) report progress, not failure, so only codes between
    // SQLITE_OK and SQLITE_ROW count. SQLITE_BUSY (5) is an error, while a finished step is not.
    return code > SQLITE_OK && code < SQLITE_ROW;
}

// Joins the given text with the code the connection holds at this moment, so build the error
// before another SQLite call on the connection replaces that code.
ErrorPtr CLDDatabase::errorWithMessage(const std::string& message) const {
    return Error::withDescription(CLDDatabaseErrorDomain, lastErrorCode(), message);
}

ErrorPtr CLDDatabase::lastError() const {
    return errorWithMessage(lastErrorMessage());
}

void CLDDatabase::warnInUse() {
    Log::write("The Database " + description() + " is currently in use.");
}

// A result of 0 can mean that a statement is executing, that the database is closed, or that
// nothing has been inserted on this connection.
int64_t CLDDatabase::lastInsertRowId() {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDDatabase");
    if (isExecutingStatement_) {
        warnInUse();
        return 0;
    }
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

int CLDDatabase::changes() {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDDatabase");
    if (isExecutingStatement_) {
        warnInUse();
        return 0;
    }
    return db_ ? sqlite3_changes(db_) : 0;
}

// --- binding ------------------------------------------------------------------

int CLDDatabase::bindObject(const Value& value, int index, sqlite3_stmt* statement) {
    switch (value.type()) {
    case Value::Type::Nil:
    case Value::Type::Null:
        return sqlite3_bind_null(statement, index);
    case Value::Type::Data: {
        const platform::Data* bytes = value.asData();
        // An empty buffer may have a null data pointer, and SQLite binds a null blob pointer as
        // NULL. The zero-length blob keeps empty data distinct from a missing value.
        if (bytes->empty())
            return sqlite3_bind_zeroblob(statement, index, 0);
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the value may go away
        // before the statement runs. The text bindings below need this too, as their strings are
        // locals.
        return sqlite3_bind_blob64(statement, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
    }
    case Value::Type::Date:
        // With a date format set, dates are stored as text in that format; without one, as seconds
        // since 1970 in a real number. Changing the format on existing data therefore leaves a
        // column with mixed forms.
        if (dateFormat_) {
            const std::string text = dateFormat_->format(*value.asDate());
            return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        }
        return sqlite3_bind_double(statement, index, value.asDate()->timeIntervalSince1970());
    // SQLite has no boolean storage class, so booleans are stored as integers.
    case Value::Type::Bool:
    case Value::Type::Integer:
        return sqlite3_bind_int64(statement, index, value.integerValue());
    case Value::Type::Real:
        return sqlite3_bind_double(statement, index, value.doubleValue());
    default: {
        const std::string text = value.description();
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

// Binds by name when parameters is given, ignoring arguments, and by position otherwise. It
// returns false only when SQLite rejects a value; too few values still give true, and prepareBound
// finds them by comparing *bound with the statement's parameter count.
bool CLDDatabase::bindArguments(sqlite3_stmt* statement, const std::vector<Value>& arguments,
                                const platform::Dictionary* parameters, int* bound) {
    *bound = 0;
    const int count = sqlite3_bind_parameter_count(statement);
    const auto bindOne = [&](const Value& value, int index) {
        const int result = bindObject(value, index, statement);
        if (result != SQLITE_OK) {
            Log::writeFormat("Error binding parameter %d (%d: %s)", index, result, sqlite3_errmsg(db_));
            return false;
        }
        ++*bound;
        return true;
    };
    if (parameters) {
        for (const auto& [key, value] : *parameters) {
            // Dictionary keys come without the colon, so the key "id" fills the parameter :id in
            // the SQL.
            const std::string name = ":" + key.stringOr(key.description());
            if (traceExecution_)
                Log::write(name + " = " + value.description());
            const int index = sqlite3_bind_parameter_index(statement, name.c_str());
            // SQLite numbers parameters from 1 and answers 0 for an unknown name. Such a key is
            // logged and not counted, so surplus keys do no harm as long as each parameter of the
            // statement gets a value.
            if (index <= 0) {
                Log::write("Could not find index for " + key.description());
                continue;
            }
            if (!bindOne(value, index))
                return false;
        }
        return true;
    }
    // Parameter 1 takes arguments[0]. With two parameters, three arguments bind two and the last
    // is ignored, while a single argument leaves *bound at 1 and prepareBound rejects the
    // statement.
    for (int index = 1; index <= count && static_cast<size_t>(index) <= arguments.size(); ++index) {
        const Value& value = arguments[static_cast<size_t>(index - 1)];
        if (traceExecution_)
            Log::write(value.isData() ? "data: " + std::to_string(value.asData()->size()) + " bytes"
                                      : "obj: " + value.description());
        if (!bindOne(value, index))
            return false;
    }
    return true;
}

void CLDDatabase::logPrepareFailure(const std::string& sql) {
    if (logsErrors_) {
        Log::writeFormat("DB Error: %d \"%s\"", lastErrorCode(), lastErrorMessage().c_str());
        Log::write("DB Query: " + sql);
        Log::write("DB Path: " + databasePath_.value_or("(null)"));
    }
    if (crashOnErrors_) {
        Log::write("The database was asked to stop the process on errors.");
        std::abort();
    }
}

// --- statement cache ----------------------------------------------------------

void CLDDatabase::setShouldCacheStatements(bool on) {
    // Switching the cache on again keeps the statements already in it; the container exists only
    // while caching is on, and the other cache methods test for that.
    shouldCacheStatements_ = on;
    if (on && !cachedStatements_)
        cachedStatements_.emplace();
    if (!on)
        cachedStatements_.reset();
}

CLDStatementPtr CLDDatabase::cachedStatementForQuery(const std::string& query) {
    if (!cachedStatements_)
        return nullptr;
    const auto found = cachedStatements_->find(query);
    if (found == cachedStatements_->end())
        return nullptr;
    // One query text can have several statements, as a statement still in use cannot serve a
    // second run. When all are in use the caller gets null, prepares another and adds it to the
    // list.
    for (const auto& statement : found->second) {
        if (!statement->inUse())
            return statement;
    }
    return nullptr;
}

void CLDDatabase::setCachedStatement(const CLDStatementPtr& statement, const std::string& query) {
    if (!cachedStatements_)
        return;
    // The exact SQL text is the key, so two queries that differ only in spacing are cached apart.
    statement->setQuery(query);
    auto& statements = (*cachedStatements_)[query];
    if (std::find(statements.begin(), statements.end(), statement) == statements.end())
        statements.push_back(statement);
}

void CLDDatabase::forgetCachedStatement(const CLDStatementPtr& statement) {
    if (!cachedStatements_)
        return;
    for (auto& [query, statements] : *cachedStatements_)
        statements.erase(std::remove(statements.begin(), statements.end(), statement), statements.end());
}

size_t CLDDatabase::cachedStatementCount(const std::string& query) const {
    if (!cachedStatements_)
        return 0;
    const auto found = cachedStatements_->find(query);
    return found == cachedStatements_->end() ? 0 : found->second.size();
}

void CLDDatabase::clearCachedStatements() {
    if (!cachedStatements_)
        return;
    for (auto& [query, statements] : *cachedStatements_) {
        for (const auto& statement : statements)
            statement->close();
    }
    // Only the entries go; the container stays, so caching remains on for the next connection.
    cachedStatements_->clear();
}

void CLDDatabase::closeOpenResultSets() {
    // Walks a copy, because closing a result set may lead to resultSetDidClose, which erases from
    // the member set and would upset a loop over it.
    const auto open = openResultSets_;
    openResultSets_.clear();
    for (CLDResultSet* resultSet : open) {
        resultSet->setParentDB(nullptr);
        resultSet->close();
    }
}

void CLDDatabase::resultSetDidClose(CLDResultSet* resultSet) {
    openResultSets_.erase(resultSet);
}

// --- execution ----------------------------------------------------------------

CLDResultSetPtr CLDDatabase::executeQueryWithArgumentsInArray(const std::string& sql,
                                                              const std::vector<Value>& arguments) {
    return executeQuery(sql, arguments, nullptr);
}

CLDResultSetPtr CLDDatabase::executeQueryWithParameterDictionary(const std::string& sql,
                                                                 const platform::Dictionary& arguments) {
    return executeQuery(sql, {}, &arguments);
}

CLDResultSetPtr CLDDatabase::executeQueryWithFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string sql;
    std::vector<Value> values;
    CLDDatabaseExtractSQL(format, arguments, sql, values);
    va_end(arguments);
    return executeQueryWithArgumentsInArray(sql, values);
}

bool CLDDatabase::executeUpdateWithFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string sql;
    std::vector<Value> values;
    CLDDatabaseExtractSQL(format, arguments, sql, values);
    va_end(arguments);
    return executeUpdateWithArgumentsInArray(sql, values);
}

// Returns a statement with every parameter bound, or nothing. On failure it has already disposed
// of the handle, so the caller has nothing to clean up.
std::optional<CLDDatabase::BoundStatement> CLDDatabase::prepareBound(const std::string& sql,
                                                                      const std::vector<Value>& arguments,
                                                                      const platform::Dictionary* parameters,
                                                                      bool forQuery, ErrorPtr* error) {
    BoundStatement bound;
    bound.statement = shouldCacheStatements_ ? cachedStatementForQuery(sql) : nullptr;
    bound.fromCache = bound.statement != nullptr;
    if (bound.fromCache) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so a reused
        // one is reset first. Old bindings survive a reset, but the count check below makes sure
        // each is overwritten.
        bound.statement->reset();
        bound.handle = bound.statement->statement();
    } else if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &bound.handle, nullptr) != SQLITE_OK) {
        logPrepareFailure(sql);
        if (error)
            *error = lastError();
        sqlite3_finalize(bound.handle);
        return std::nullopt;
    }
    int count = 0;
    const bool bindOK = bindArguments(bound.handle, arguments, parameters, &count);
    const int parameterCount = sqlite3_bind_parameter_count(bound.handle);
    if (bindOK && count == parameterCount)
        return bound;
    if (bindOK) {
        if (forQuery)
            Log::write("Error: the bind count is not correct for the # of variables (executeQuery)");
        else
            Log::writeFormat("Error: the bind count (%d) is not correct for the # of variables in the query (%d) (%s) "
                             "(executeUpdate)",
                             count, parameterCount, sql.c_str());
    }
    // Filled in before the handle is finalized, while the connection still holds the code and
    // message of the failed bind.
    if (error)
        *error = bindOK ? errorWithMessage("the bind count is not correct for the # of variables") : lastError();
    if (bound.fromCache) {
        // Out of the cache first, so that nobody gets the finalized handle.
        forgetCachedStatement(bound.statement);
        bound.statement->close();
    } else {
        sqlite3_finalize(bound.handle);
    }
    return std::nullopt;
}

std::optional<CLDDatabase::BoundStatement> CLDDatabase::beginStatement(const std::string& sql,
                                                                        const std::vector<Value>& arguments,
                                                                        const platform::Dictionary* parameters,
                                                                        bool forQuery, ErrorPtr* error) {
    if (!databaseExists())
        return std::nullopt;
    if (isExecutingStatement_) {
        warnInUse();
        return std::nullopt;
    }
    // Stays set when this succeeds, and the caller must clear it once the statement has been
    // handed over or run. When preparing fails it is cleared here, or each later statement would
    // be refused as in use.
    isExecutingStatement_ = true;
    if (traceExecution_)
        Log::write(description() + (forQuery ? " executeQuery: " : " executeUpdate: ") + sql);
    auto bound = prepareBound(sql, arguments, parameters, forQuery, error);
    if (!bound)
        isExecutingStatement_ = false;
    return bound;
}

CLDResultSetPtr CLDDatabase::executeQuery(const std::string& sql, const std::vector<Value>& arguments,
                                          const platform::Dictionary* parameters) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDDatabase");
    auto bound = beginStatement(sql, arguments, parameters, true, nullptr);
    if (!bound)
        return nullptr;
    // These names refer into bound, so assigning statement below fills in the bound statement
    // itself.
    auto& [statement, handle, fromCache] = *bound;
    if (!fromCache) {
        statement = std::make_shared<CLDStatement>(handle);
        if (shouldCacheStatements_)
            setCachedStatement(statement, sql);
    }
    auto resultSet = CLDResultSet::resultSetWithStatement(
        statement, std::static_pointer_cast<CLDDatabase>(shared_from_this()));
    resultSet->setQuery(sql);
    // The set holds plain pointers and does not keep result sets alive; resultSetDidClose has to
    // remove each one before it is destroyed.
    openResultSets_.insert(resultSet.get());
    statement->setUseCount(statement->useCount() + 1);
    // Cleared although the rows have not been read yet, so other statements can run while the
    // result set is open.
    isExecutingStatement_ = false;
    return resultSet;
}

bool CLDDatabase::executeUpdate(const std::string& sql, ErrorPtr* error, const std::vector<Value>& arguments,
                                const platform::Dictionary* parameters) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDDatabase");
    auto bound = beginStatement(sql, arguments, parameters, false, error);
    if (!bound)
        return false;
    auto& [statement, handle, fromCache] = *bound;

    int result = sqlite3_step(handle);
    // A statement that answers with rows (a pragma that reports its new
    // value, say) has still done its work: run it to the end.
    while (result == SQLITE_ROW)
        result = sqlite3_step(handle);
    if (result != SQLITE_DONE) {
        // Read before the reset or finalize below, while the connection still holds the step's
        // error.
        if (error)
            *error = lastError();
        if (logsErrors_) {
            Log::writeFormat(result == SQLITE_ERROR    ? "Error calling sqlite3_step (%d: %s) SQLITE_ERROR"
                             : result == SQLITE_MISUSE ? "Error calling sqlite3_step (%d: %s) SQLITE_MISUSE"
                                                       : "Unknown error calling sqlite3_step (%d: %s) eu",
                             result, sqlite3_errmsg(db_));
            Log::write("DB Query: " + sql);
        }
    }
    if (!fromCache && shouldCacheStatements_) {
        statement = std::make_shared<CLDStatement>(handle);
        setCachedStatement(statement, sql);
    }
    int closeResult;
    // A statement that is in the cache is only reset, so that it can run again; with caching off
    // there is no wrapper and the handle is finalized. Both calls repeat the error of a failed
    // step, so one failure can be logged twice, but the result depends on the step alone.
    if (statement) {
        statement->setUseCount(statement->useCount() + 1);
        closeResult = sqlite3_reset(handle);
    } else {
        closeResult = sqlite3_finalize(handle);
    }
    if (closeResult != SQLITE_OK && logsErrors_) {
        Log::writeFormat("Unknown error finalizing or resetting statement (%d: %s)", closeResult,
                         sqlite3_errmsg(db_));
        Log::write("DB Query: " + sql);
    }
    isExecutingStatement_ = false;
    return result == SQLITE_DONE;
}

// Runs each statement in the text in turn, without arguments, and stops at the first error;
// statements already run keep their effect unless a transaction is undone. The block gets one
// dictionary per row, with column values as text or null.
bool CLDDatabase::executeStatements(const std::string& sql, const ResultRowBlock& block) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDDatabase");
    if (!databaseExists())
        return false;
    // SQLite takes a plain function pointer, which a lambda with captures cannot become, so the
    // block travels through the context pointer. sqlite3_exec finishes before this method returns,
    // so a local is enough.
    struct Context {
        const ResultRowBlock* block;
    } context{&block};
    const auto callback = [](void* data, int columns, char** values, char** names) -> int {
        const auto* run = static_cast<Context*>(data);
        Value row = Value::makeDictionary();
        for (int i = 0; i < columns; ++i)
            row.set(names[i], values[i] ? Value(values[i]) : Value::null());
        // A result other than 0 from the block stops the run with SQLITE_ABORT, and
        // executeStatements then returns false.
        return (*run->block)(row);
    };
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql.c_str(), block ? +callback : nullptr, &context, &message);
    if (message) {
        if (logsErrors_)
            Log::writeFormat("Error inserting batch: %s", message);
        sqlite3_free(message);
    }
    return result == SQLITE_OK;
}

// --- transactions and savepoints ------------------------------------------------

bool CLDDatabase::executeTransactionStatement(const char* sql, bool opens) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDDatabase");
    const bool ok = executeUpdate(sql);
    // The flag follows only a statement that worked: after a commit that fails because the
    // database is busy, the transaction is still open and can be committed again or rolled back.
    if (ok)
        inTransaction_ = opens;
    return ok;
}

bool CLDDatabase::beginTransaction() {
    // Takes the lock at once, so waiting for other connections happens here and not in the middle
    // of the work. The deferred form takes no lock until the first read or write.
    return executeTransactionStatement("begin exclusive transaction", true);
}

bool CLDDatabase::beginDeferredTransaction() {
    return executeTransactionStatement("begin deferred transaction", true);
}

bool CLDDatabase::commit() {
    return executeTransactionStatement("commit transaction", false);
}

bool CLDDatabase::rollback() {
    return executeTransactionStatement("rollback transaction", false);
}

bool CLDDatabase::executeSavePointStatement(const std::string& sql, ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDDatabase");
    const bool ok = executeUpdate(sql);
    if (!ok && error)
        *error = lastError();
    return ok;
}

bool CLDDatabase::startSavePointWithName(const std::string& name, ErrorPtr* error) {
    return executeSavePointStatement("savepoint '" + savePointName(name) + "';", error);
}

bool CLDDatabase::releaseSavePointWithName(const std::string& name, ErrorPtr* error) {
    return executeSavePointStatement("release savepoint '" + savePointName(name) + "';", error);
}

bool CLDDatabase::rollbackToSavePointWithName(const std::string& name, ErrorPtr* error) {
    return executeSavePointStatement("rollback transaction to savepoint '" + savePointName(name) + "';", error);
}

// Runs the block between opening and releasing a savepoint of its own name, so calls can be
// nested. The block sets its flag to undo the work; if the savepoint cannot be started, the block
// does not run.
ErrorPtr CLDDatabase::inSavePoint(const std::function<void(bool* rollback)>& block) {
    const std::string name = "dbSavePoint" + std::to_string(savePointCounter++);
    ErrorPtr error;
    if (!startSavePointWithName(name, &error))
        return error;
    bool shouldRollback = false;
    if (block)
        block(&shouldRollback);
    // Rolling back to a savepoint undoes the changes but leaves the savepoint open, so the release
    // below is needed in both cases. A successful release does not touch error, so a failed
    // rollback is still reported.
    if (shouldRollback)
        rollbackToSavePointWithName(name, &error);
    releaseSavePointWithName(name, &error);
    return error;
}

// --- dates and functions ------------------------------------------------------------

std::shared_ptr<platform::DateFormatter> CLDDatabase::storeableDateFormat(const std::string& format) {
    // The fixed time zone and locale make the stored text independent of the user's settings, so
    // dates written under one setting read back the same under another.
    return std::make_shared<platform::DateFormatter>(format, "GMT", "en_US");
}

std::optional<platform::Date> CLDDatabase::dateFromString(const std::string& text) const {
    return dateFormat_ ? dateFormat_->parse(text) : std::nullopt;
}

std::optional<std::string> CLDDatabase::stringFromDate(platform::Date date) const {
    return dateFormat_ ? std::optional<std::string>(dateFormat_->format(date)) : std::nullopt;
}

void CLDDatabase::makeFunctionNamed(const std::string& name, int maximumArguments, FunctionBlock block) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDDatabase");
    if (!databaseExists())
        return;
    auto kept = std::make_shared<FunctionBlock>(std::move(block));
    // SQLite keeps only the raw pointer passed below, so the database must own the block for as
    // long as the function can be called.
    registeredFunctions_.push_back(kept);
    const auto adapter = [](sqlite3_context* context, int argc, sqlite3_value** argv) {
        auto* function = static_cast<FunctionBlock*>(sqlite3_user_data(context));
        // The block has to set its result on the context itself; if it sets none, the SQL function
        // yields NULL.
        if (function && *function)
            (*function)(context, argc, argv);
    };
    // SQLite reads maximumArguments as the exact number of arguments, with -1 for any number. The
    // function belongs to this connection and must be registered again after a close and reopen.
    sqlite3_create_function(db_, name.c_str(), maximumArguments, SQLITE_UTF8, kept.get(), +adapter, nullptr,
                            nullptr);
}
