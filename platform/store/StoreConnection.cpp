/*
 * Wraps one SQLite connection and its prepared statements. prepare() leases a statement, taken
 * from the idle ones with the same text or newly compiled; the caller binds values, steps through
 * rows and reads columns, and destroying the lease hands the statement back for reuse. execute()
 * and queryValue() do this whole round for callers that need no rows or a single value. Statements
 * refer to their connection, so it must outlive them, and the connection is meant for one thread
 * at a time. Engine failures leave as error objects carrying the engine's code and message.
 */
#include "platform/store/StoreConnection.h"

#include "platform/foundation/PrivateDatabaseFile.h"
#include "platform/store/StoreError.h"

#include <sqlite3.h>

namespace platform {

namespace {

// Idle statements kept per text; more are finalized when given back.
constexpr size_t kIdlePerText = 2;

// The mask keeps the primary code and drops the extended part: 517, a kind of busy, becomes 5,
// plain busy, so callers need to compare only primary codes.
ErrorPtr engineError(int resultCode, const std::string& message, const std::string& path) {
    Value info = Value::makeDictionary({{kLocalizedDescriptionKey, message}});
    if (!path.empty())
        info.set(kFilePathErrorKey, path);
    return Error::make(kObjectStoreSQLiteErrorDomain, resultCode & 0xff, info);
}

} // namespace

// For table and column names, which cannot be bound as parameters. A quote inside is doubled so
// that it does not end the name: a"b becomes "a""b".
std::string quotedName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

StoreStatement::StoreStatement(StoreConnection& connection, sqlite3_stmt* statement, std::string sql,
                               bool cached)
    : connection_(connection), statement_(statement), sql_(std::move(sql)), cached_(cached) {}

// A cached statement goes back to the connection together with its text, which is the key it is
// found by next time; the handle must not be used after that.
StoreStatement::~StoreStatement() {
    if (cached_) {
        connection_.giveBack(std::move(sql_), statement_);
    } else {
        sqlite3_finalize(statement_);
    }
}

bool StoreStatement::bind(int index, const Value& value, ErrorPtr* error) {
    return bind(index, value, true, error);
}

// The engine keeps a pointer to text or bytes instead of a copy, so the value must stay alive and
// unchanged until the parameter is bound again or cleared, or the statement is given back.
bool StoreStatement::bindBorrowed(int index, const Value& value, ErrorPtr* error) {
    return bind(index, value, false, error);
}

bool StoreStatement::bind(int index, const Value& value, bool copying, ErrorPtr* error) {
    const sqlite3_destructor_type keeping = copying ? SQLITE_TRANSIENT : SQLITE_STATIC;
    int result = SQLITE_OK;
    switch (value.type()) {
    case Value::Type::Nil:
    case Value::Type::Null:
        result = sqlite3_bind_null(statement_, index);
        break;
    case Value::Type::Bool:
    case Value::Type::Integer:
        result = sqlite3_bind_int64(statement_, index, value.integerValue());
        break;
    case Value::Type::Real:
        result = sqlite3_bind_double(statement_, index, value.doubleValue());
        break;
    case Value::Type::String: {
        const std::string* text = value.asString();
        // The size is passed explicitly, so text with zero bytes inside is stored whole.
        result =
            sqlite3_bind_text64(statement_, index, text->data(), text->size(), keeping, SQLITE_UTF8);
        break;
    }
    case Value::Type::Data: {
        const Data* bytes = value.asData();
        // An empty buffer may have no address; bind it as a zero-length BLOB, never as NULL.
        result = bytes->empty()
                     ? sqlite3_bind_zeroblob(statement_, index, 0)
                     : sqlite3_bind_blob64(statement_, index, bytes->data(), bytes->size(), keeping);
        break;
    }
    case Value::Type::Date:
        result = sqlite3_bind_double(statement_, index, value.asDate()->timeIntervalSince1970());
        break;
    default:
        if (error)
            *error = makeObjectStoreError(kObjectStoreValidationValueError,
                                          std::string("A ") + Value::typeName(value.type()) +
                                              " value cannot be stored in a column");
        return false;
    }
    if (result != SQLITE_OK) {
        if (error)
            *error = connection_.errorFor(result);
        return false;
    }
    return true;
}

bool StoreStatement::step(bool* row, ErrorPtr* error) {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW || result == SQLITE_DONE) {
        *row = result == SQLITE_ROW;
        return true;
    }
    if (error)
        *error = connection_.errorFor(result);
    return false;
}

// Steps until the engine reports the end and drops the rows on the way; a statement that returns
// rows is thus still run to completion.
bool StoreStatement::run(ErrorPtr* error) {
    bool row = true;
    while (row) {
        if (!step(&row, error))
            return false;
    }
    return true;
}

// Needed before binding again: the engine refuses new values on a statement that has been stepped
// and not reset. Clearing also lets go of borrowed values.
void StoreStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int StoreStatement::columnCount() const {
    return sqlite3_column_count(statement_);
}
bool StoreStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
int64_t StoreStatement::int64At(int column) const {
    return sqlite3_column_int64(statement_, column);
}
double StoreStatement::doubleAt(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string StoreStatement::textAt(int column) const {
    // The text is fetched before its size, because fetching may convert the column and the size
    // must be that of the converted text. NULL gives an empty string; isNull() tells the two
    // apart.
    const auto* text = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

Data StoreStatement::blobAt(int column) const {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes ? Data(bytes, bytes + size) : Data();
}

std::unique_ptr<StoreConnection> StoreConnection::open(const std::string& path, int busyTimeoutMillis,
                                                       ErrorPtr* error) {
    sqlite3* handle = nullptr;
    // Stores hold the user's data: only the user may read them and their journals.
    preparePrivateDatabaseFile(path);
    // A missing file is created, so callers that must not create one check first. NOMUTEX leaves
    // out the engine's own locking, which is why the connection must not be used by two threads at
    // once. The engine reads the file only later, so a file that is no database can still open
    // here.
    const int result = sqlite3_open_v2(
        path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        if (error)
            *error = engineError(result, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(result), path);
        // A failed open still hands back a handle that must be closed.
        sqlite3_close_v2(handle);
        return nullptr;
    }
    sqlite3_extended_result_codes(handle, 0);
    sqlite3_busy_timeout(handle, busyTimeoutMillis);
    return std::unique_ptr<StoreConnection>(new StoreConnection(handle, path));
}

void StoreConnection::keepWriteAheadLog() {
    int keep = 1;
    sqlite3_file_control(handle_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

StoreConnection::~StoreConnection() {
    for (auto& [sql, statement] : idle_)
        sqlite3_finalize(statement);
    // Leases never outlive the connection, so nothing is left prepared; the
    // v2 close still defers the close safely if something were.
    sqlite3_close_v2(handle_);
}

// An idle statement is removed from the table while leased, so two users of the same text never
// share a cursor: the second gets another idle statement or a new one. Only the first statement in
// the text is compiled.
std::unique_ptr<StoreStatement> StoreConnection::prepare(const std::string& sql, ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "StoreConnection");
    auto found = idle_.find(sql);
    if (found != idle_.end()) {
        sqlite3_stmt* statement = found->second;
        idle_.erase(found);
        return std::make_unique<StoreStatement>(*this, statement, sql, true);
    }
    sqlite3_stmt* statement = nullptr;
    const int result =
        sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size() + 1), &statement, nullptr);
    // Empty text or a lone comment compiles without error to no statement, which is reported as a
    // misuse.
    if (result != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        if (error)
            *error = errorFor(result == SQLITE_OK ? SQLITE_MISUSE : result);
        return nullptr;
    }
    return std::make_unique<StoreStatement>(*this, statement, sql, true);
}

// The reset ends a read left unfinished, which could otherwise hold its lock on the file. With two
// idle statements of this text already kept, a third is finalized.
void StoreConnection::giveBack(std::string sql, sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (idle_.count(sql) >= kIdlePerText) {
        sqlite3_finalize(statement);
        return;
    }
    idle_.emplace(std::move(sql), statement);
}

bool StoreConnection::execute(const std::string& sql, const std::vector<Value>& arguments, ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "StoreConnection");
    auto statement = prepare(sql, error);
    if (!statement)
        return false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (!statement->bind(static_cast<int>(i + 1), arguments[i], error))
            return false;
    }
    return statement->run(error);
}

// Reads the first column of the first row and ignores later rows. No row and a NULL both give a
// nil value with true, so the result alone does not tell them apart. A value that is neither
// integer nor real is read as text.
bool StoreConnection::queryValue(const std::string& sql, const std::vector<Value>& arguments, Value* result,
                                 ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "StoreConnection");
    auto statement = prepare(sql, error);
    if (!statement)
        return false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (!statement->bind(static_cast<int>(i + 1), arguments[i], error))
            return false;
    }
    bool row = false;
    if (!statement->step(&row, error))
        return false;
    *result = Value();
    if (row && !statement->isNull(0)) {
        if (sqlite3_column_type(statement->statement_, 0) == SQLITE_INTEGER)
            *result = Value(statement->int64At(0));
        else if (sqlite3_column_type(statement->statement_, 0) == SQLITE_FLOAT)
            *result = Value(statement->doubleAt(0));
        else
            *result = Value(statement->textAt(0));
    }
    return true;
}

// When prepare() reports a misuse, code 21, for empty text, the connection's last code is 0; the
// two differ, so the message is the engine's general text for 21.
ErrorPtr StoreConnection::errorFor(int resultCode) const {
    // The connection's message belongs to its last failure; for a code that
    // did not come from it (a misuse) the engine's text for the code is used.
    const int current = sqlite3_errcode(handle_);
    const std::string message =
        (current & 0xff) == (resultCode & 0xff) ? sqlite3_errmsg(handle_) : sqlite3_errstr(resultCode);
    return engineError(resultCode, message, path_);
}

// The engine switches autocommit off at BEGIN and on again after a commit or rollback, including
// one it makes by itself after an error.
bool StoreConnection::inTransaction() const {
    return sqlite3_get_autocommit(handle_) == 0;
}

} // namespace platform
