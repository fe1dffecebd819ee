#pragma once
// CLDDatabase: one SQLite connection with statement execution, argument
// binding, transactions and savepoints, a cache of prepared statements and
// error reporting. Failures are reported by false or null results, optional
// error objects of domain "CLDDatabase" (code: SQLite's result code) and log
// lines; nothing here throws.
//
// One connection is for one thread at a time; CLDDatabaseQueue and
// CLDDatabasePool share connections between threads.
//
// Arguments are platform::Values, bound as:
//   nil or null        NULL
//   data               BLOB (an empty one as a zero-length BLOB, not NULL)
//   date               TEXT through the date formatter when one is set, else
//                      REAL seconds since 1970
//   boolean, integer   INTEGER
//   real               REAL
//   string             TEXT
//   anything else      TEXT of its description
// Text and bytes are copied into SQLite, so the values need not outlive the call.

#include "CLDCore/DB/CLDResultSet.h"
#include "CLDCore/DB/CLDStatement.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

inline constexpr const char* CLDDatabaseErrorDomain = "CLDDatabase";

// SQLite's open flags used by the queue and the pool (read-write | create).
inline constexpr int CLDDatabaseDefaultOpenFlags = 0x00000002 | 0x00000004;

class CLDDatabase : public platform::Object {
public:
    using FunctionBlock = std::function<void(sqlite3_context* context, int argc, sqlite3_value** argv)>;
    using ResultRowBlock = std::function<int(const platform::Value& row)>;

    // nullopt opens an in-memory database, "" SQLite's temporary on-disk one,
    // anything else that file.
    static std::shared_ptr<CLDDatabase> databaseWithPath(std::optional<std::string> path = std::nullopt);
    explicit CLDDatabase(std::optional<std::string> path = std::nullopt);
    ~CLDDatabase() override;

    // "2.5", and the same as a number (0x250).
    static std::string CLDDBUserVersion();
    static uint32_t CLDDBVersion();
    static std::string sqliteLibVersion();
    static bool isSQLiteThreadSafe();

    // --- connection ---
    const std::optional<std::string>& databasePath() const { return databasePath_; }
    sqlite3* sqliteHandle() const { return db_; }
    // Each reports true at once when already open. A failed open releases the
    // handle SQLite gave back, so the next open tries again.
    bool open();
    bool openWithFlags(int flags);
    bool openWithFlags(int flags, const std::optional<std::string>& vfsName);
    // True once the connection is closed; false when SQLite keeps it open
    // (it is then closed as soon as its last statement is finalized).
    bool close();
    bool goodConnection();
    // True when open; otherwise logs "The Database ... is not open.".
    bool databaseExists();
    // Its user lets go: the next caller, on any thread, owns it (the queue
    // and the pool hand their connections over this way).
    void handOver() { WT_DETACH_SEQUENCE(thread_); }

    bool logsErrors() const { return logsErrors_; }
    void setLogsErrors(bool on) { logsErrors_ = on; }
    // A failed prepare stops the process.
    bool crashOnErrors() const { return crashOnErrors_; }
    void setCrashOnErrors(bool on) { crashOnErrors_ = on; }
    bool traceExecution() const { return traceExecution_; }
    void setTraceExecution(bool on) { traceExecution_ = on; }
    // A plain flag for the pool's users; the database never reads it.
    bool checkedOut() const { return checkedOut_; }
    void setCheckedOut(bool on) { checkedOut_ = on; }

    // Waiting for another connection's lock: a busy handler retries with
    // random 50-99 ms sleeps until this many seconds have passed (0 or less:
    // no waiting).
    double maxBusyRetryTimeInterval() const { return maxBusyRetryTimeInterval_; }
    void setMaxBusyRetryTimeInterval(double seconds);
    // Retired: log and do nothing (-1).
    int busyRetryTimeout();
    void setBusyRetryTimeout(int timeout);

    // Encrypted databases are not supported: each reports false.
    bool setKey(const std::string& key);
    bool setKeyWithData(const platform::Data& key);
    bool rekey(const std::string& key);
    bool rekeyWithData(const platform::Data& key);

    // --- queries (a result set, or null) ---
    template <class... Args>
    requires(sizeof...(Args) > 0 && (std::is_constructible_v<platform::Value, Args> && ...)) CLDResultSetPtr
        executeQuery(const std::string& sql, Args&&... arguments) {
        return executeQueryWithArgumentsInArray(sql, {platform::Value(std::forward<Args>(arguments))...});
    }
    CLDResultSetPtr executeQuery(const std::string& sql) { return executeQueryWithArgumentsInArray(sql, {}); }
    CLDResultSetPtr executeQueryWithArgumentsInArray(const std::string& sql,
                                                     const std::vector<platform::Value>& arguments);
    // Keys name parameters written ":key" in the text.
    CLDResultSetPtr executeQueryWithParameterDictionary(const std::string& sql,
                                                        const platform::Dictionary& arguments);
    // The format's conversions (see CLDDatabaseFormat.h) become "?" parameters.
    CLDResultSetPtr executeQueryWithFormat(const char* format, ...);

    // --- updates (success) ---
    template <class... Args>
    requires(sizeof...(Args) > 0 && (std::is_constructible_v<platform::Value, Args> &&
                                     ...)) bool executeUpdate(const std::string& sql, Args&&... arguments) {
        return executeUpdate(sql, nullptr, {platform::Value(std::forward<Args>(arguments))...}, nullptr);
    }
    bool executeUpdate(const std::string& sql) { return executeUpdate(sql, nullptr, {}, nullptr); }
    bool executeUpdateWithArgumentsInArray(const std::string& sql,
                                           const std::vector<platform::Value>& arguments) {
        return executeUpdate(sql, nullptr, arguments, nullptr);
    }
    bool executeUpdateWithParameterDictionary(const std::string& sql, const platform::Dictionary& arguments) {
        return executeUpdate(sql, nullptr, {}, &arguments);
    }
    template <class... Args>
    bool executeUpdateWithErrorAndBindings(const std::string& sql, platform::ErrorPtr* error,
                                           Args&&... arguments) {
        return executeUpdate(sql, error, {platform::Value(std::forward<Args>(arguments))...}, nullptr);
    }
    bool executeUpdateWithFormat(const char* format, ...);
    // The common road of every update form.
    bool executeUpdate(const std::string& sql, platform::ErrorPtr* error,
                       const std::vector<platform::Value>& arguments, const platform::Dictionary* parameters);

    // Runs a text of several statements; each result row goes to the block as
    // a map of column name to text (NULL as the null placeholder), and a
    // non-zero answer from the block stops the batch.
    bool executeStatements(const std::string& sql, const ResultRowBlock& block = nullptr);

    int64_t lastInsertRowId();
    int changes();

    // --- errors ---
    std::string lastErrorMessage() const;
    int lastErrorCode() const;
    // The last code is an error (1 to 99), neither a row nor done.
    bool hadError() const;
    platform::ErrorPtr lastError() const;
    platform::ErrorPtr errorWithMessage(const std::string& message) const;

    // --- transactions and savepoints ---
    bool beginTransaction();
    bool beginDeferredTransaction();
    bool commit();
    bool rollback();
    bool inTransaction() const { return inTransaction_; }
    bool startSavePointWithName(const std::string& name, platform::ErrorPtr* error = nullptr);
    bool releaseSavePointWithName(const std::string& name, platform::ErrorPtr* error = nullptr);
    bool rollbackToSavePointWithName(const std::string& name, platform::ErrorPtr* error = nullptr);
    // Runs the block inside a savepoint named "dbSavePoint<n>"; the block
    // sets its flag to roll back. Returns the last error, or null.
    platform::ErrorPtr inSavePoint(const std::function<void(bool* rollback)>& block);

    // --- statement cache and result sets ---
    bool shouldCacheStatements() const { return shouldCacheStatements_; }
    void setShouldCacheStatements(bool on);
    // A cached statement for the text that no result set is using, or null.
    CLDStatementPtr cachedStatementForQuery(const std::string& query);
    void setCachedStatement(const CLDStatementPtr& statement, const std::string& query);
    void clearCachedStatements();
    // The cache: query text to its statements; nullopt while caching is off.
    const std::optional<std::map<std::string, std::vector<CLDStatementPtr>>>& cachedStatements() const {
        return cachedStatements_;
    }
    // The number of statements cached for the text.
    size_t cachedStatementCount(const std::string& query) const;
    bool hasOpenResultSets() const { return !openResultSets_.empty(); }
    void closeOpenResultSets();
    void resultSetDidClose(CLDResultSet* resultSet);

    // --- dates ---
    // A formatter with the format, time zone GMT and locale "en_US".
    static std::shared_ptr<platform::DateFormatter> storeableDateFormat(const std::string& format);
    void setDateFormat(std::shared_ptr<platform::DateFormatter> formatter) {
        dateFormat_ = std::move(formatter);
    }
    bool hasDateFormatter() const { return dateFormat_ != nullptr; }
    std::optional<platform::Date> dateFromString(const std::string& text) const;
    std::optional<std::string> stringFromDate(platform::Date date) const;

    // --- functions ---
    // Registers an SQL function of the name for UTF-8 text; the block is kept
    // for the connection's life.
    void makeFunctionNamed(const std::string& name, int maximumArguments, FunctionBlock block);

    // --- additions ---
    std::optional<std::string> stringForQuery(const std::string& sql,
                                              const std::vector<platform::Value>& arguments = {});
    int intForQuery(const std::string& sql, const std::vector<platform::Value>& arguments = {});
    long longForQuery(const std::string& sql, const std::vector<platform::Value>& arguments = {});
    bool boolForQuery(const std::string& sql, const std::vector<platform::Value>& arguments = {});
    double doubleForQuery(const std::string& sql, const std::vector<platform::Value>& arguments = {});
    std::optional<platform::Data> dataForQuery(const std::string& sql,
                                               const std::vector<platform::Value>& arguments = {});
    std::optional<platform::Date> dateForQuery(const std::string& sql,
                                               const std::vector<platform::Value>& arguments = {});
    bool tableExists(const std::string& tableName);
    CLDResultSetPtr getSchema();
    // The table's "pragma table_info" rows; the name is quoted, never spliced in raw.
    CLDResultSetPtr getTableSchema(const std::string& tableName);
    bool columnExists(const std::string& columnName, const std::string& tableName);
    uint32_t applicationID();
    void setApplicationID(uint32_t applicationID);
    uint32_t userVersion();
    void setUserVersion(uint32_t version);
    // Whether the text prepares; the error (domain kFoundationErrorDomain,
    // SQLite's code and message) in *error when it does not.
    bool validateSQL(const std::string& sql, platform::ErrorPtr* error = nullptr);

    // The common road of every query form.
    CLDResultSetPtr executeQuery(const std::string& sql, const std::vector<platform::Value>& arguments,
                                 const platform::Dictionary* parameters);

private:
    static int busyHandler(void* database, int count);
    bool bindArguments(sqlite3_stmt* statement, const std::vector<platform::Value>& arguments,
                       const platform::Dictionary* parameters, int* bound);
    int bindObject(const platform::Value& value, int index, sqlite3_stmt* statement);
    // Takes a statement that must not be used again out of the cache.
    void forgetCachedStatement(const CLDStatementPtr& statement);
    // A statement for the text, from the cache or prepared, with every argument
    // bound; nothing (logged, and the error set) when preparing or binding
    // fails. `forQuery` tells a query from an update in the messages.
    struct BoundStatement {
        CLDStatementPtr statement; // the cached one, or none yet for a fresh handle
        sqlite3_stmt* handle = nullptr;
        bool fromCache = false;
    };
    std::optional<BoundStatement> prepareBound(const std::string& sql, const std::vector<platform::Value>& arguments,
                                               const platform::Dictionary* parameters, bool forQuery,
                                               platform::ErrorPtr* error);
    // What a query and an update begin with: nothing while the database is
    // closed or runs another statement; otherwise the statement is marked as
    // running (the caller clears the mark when it is done) and prepared, and a
    // failed preparation clears the mark at once.
    std::optional<BoundStatement> beginStatement(const std::string& sql, const std::vector<platform::Value>& arguments,
                                                 const platform::Dictionary* parameters, bool forQuery,
                                                 platform::ErrorPtr* error);
    // A statement that opens (or ends) a transaction; on success the database
    // is (or is no longer) in one.
    bool executeTransactionStatement(const char* sql, bool opens);
    // A savepoint statement; on failure `error` (when given) gets the database's last error.
    bool executeSavePointStatement(const std::string& sql, platform::ErrorPtr* error);
    void logPrepareFailure(const std::string& sql);
    void warnInUse();
    CLDResultSetPtr singleValueQuery(const std::string& sql, const std::vector<platform::Value>& arguments);

    std::optional<std::string> databasePath_;
    bool logsErrors_ = true;
    bool crashOnErrors_ = false;
    bool traceExecution_ = false;
    bool checkedOut_ = false;
    bool shouldCacheStatements_ = false;
    bool isExecutingStatement_ = false;
    bool inTransaction_ = false;
    double maxBusyRetryTimeInterval_ = 2.0;
    int64_t startBusyRetryNanos_ = 0;
    std::optional<std::map<std::string, std::vector<CLDStatementPtr>>> cachedStatements_;
    std::set<CLDResultSet*> openResultSets_;
    std::vector<std::shared_ptr<FunctionBlock>> registeredFunctions_;
    std::shared_ptr<platform::DateFormatter> dateFormat_;
    sqlite3* db_ = nullptr;
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};

using CLDDatabasePtr = std::shared_ptr<CLDDatabase>;
