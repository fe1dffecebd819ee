/*
 * Steps a prepared SQLite statement row by row and turns the columns of the current row into C++
 * values. nextWithError() must return true before there is a row to read; at the end or on a
 * failure it calls close(), which gives up the statement and the parent database. The typed
 * readers go straight to SQLite's column functions, while the by-name path first looks up an index
 * in a map of lower-cased names. The object and dictionary readers are built on the typed ones.
 */
#include "CLDCore/DB/CLDResultSet.h"

#include "CLDCore/DB/CLDDatabase.h"
#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

using platform::Log;
using platform::Value;

namespace {

std::string loweredColumn(std::string text) {
    // The parameter is unsigned char because tolower() is undefined for negative values, which
    // plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// The statement must not be null, as it is marked in use without a check. The mark is cleared
// again by the reset in close().
std::shared_ptr<CLDResultSet>
CLDResultSet::resultSetWithStatement(std::shared_ptr<CLDStatement> statement,
                                     std::shared_ptr<CLDDatabase> parentDatabase) {
    auto resultSet = std::make_shared<CLDResultSet>();
    statement->setInUse(true);
    resultSet->statement_ = std::move(statement);
    resultSet->parentDB_ = std::move(parentDatabase);
    return resultSet;
}

CLDResultSet::~CLDResultSet() {
    close();
}

// Safe to repeat: both pointers are cleared, so a second call, or the destructor after an explicit
// close, does nothing. The statement is reset before the parent is told, so it is already free for
// reuse when the database hears of it.
void CLDResultSet::close() {
    if (statement_) {
        statement_->reset();
        statement_.reset();
    }
    if (parentDB_) {
        parentDB_->resultSetDidClose(this);
        parentDB_.reset();
    }
}

// *error is written only when a step fails. At the normal end, or on a set that is already closed,
// it keeps the caller's value, so set it to null beforehand to tell the end from a failure.
bool CLDResultSet::nextWithError(platform::ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    if (!statement_ || !statement_->statement())
        return false;
    const int result = sqlite3_step(statement_->statement());
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE) {
        close();
        return false;
    }
    // Both the error and the message come from the parent, so they must be fetched before close()
    // drops it.
    const auto parentError = [&] { return parentDB_ ? parentDB_->lastError() : platform::ErrorPtr(); };
    sqlite3* handle = parentDB_ ? parentDB_->sqliteHandle() : nullptr;
    // Without a database handle, only SQLite's general text for the result code is available.
    const char* message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(result);
    if (result == SQLITE_BUSY || result == SQLITE_LOCKED) {
        Log::writeFormat("%s:%d Database busy (%s)", "-[CLDResultSet nextWithError:]", 159,
                         parentDB_ ? parentDB_->databasePath().value_or("(null)").c_str() : "(null)");
        Log::write("Database busy");
        if (error)
            *error = parentError();
    } else if (result == SQLITE_ERROR || result == SQLITE_MISUSE) {
        Log::writeFormat("Error calling sqlite3_step (%d: %s) rs", result, message);
        if (error) {
            *error = parentError();
            if (!*error && result == SQLITE_MISUSE)
                *error = platform::Error::withDescription(CLDDatabaseErrorDomain, SQLITE_MISUSE,
                                                          "parentDB does not exist");
        }
    } else {
        Log::writeFormat("Unknown error calling sqlite3_step (%d: %s) rs", result, message);
        if (error)
            *error = parentError();
    }
    // A busy or locked database also ends the set: calling next again returns false without
    // another step, so a retry needs a new result set.
    close();
    return false;
}

// Reads the last result code of the connection, not one kept by this set. Once the set is closed
// the parent is gone and the answer is false.
bool CLDResultSet::hasAnotherRow() const {
    return parentDB_ && parentDB_->lastErrorCode() == SQLITE_ROW;
}

int CLDResultSet::columnCount() const {
    return statement_ && statement_->statement() ? sqlite3_column_count(statement_->statement()) : 0;
}

// When names collide after lower-casing, the later column wins: columns id, name, ID give id as 2
// and name as 1. The map is kept after close(), and the returned reference lives as long as the
// set.
const std::map<std::string, int>& CLDResultSet::columnNameToIndexMap() {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    if (!columnNameToIndexMap_) {
        columnNameToIndexMap_.emplace();
        for (int i = 0; i < columnCount(); ++i)
            (*columnNameToIndexMap_)[loweredColumn(columnNameForIndex(i))] = i;
    }
    return *columnNameToIndexMap_;
}

// The -1 for an unknown name can go straight into the typed readers, which treat a negative index
// as an empty value; a mistyped name therefore reads as 0 or NULL with only the warning to show
// for it.
int CLDResultSet::columnIndexForName(const std::string& columnName) {
    const std::string name = loweredColumn(columnName);
    const auto& map = columnNameToIndexMap();
    const auto found = map.find(name);
    if (found != map.end())
        return found->second;
    Log::write("Warning: I could not find the column named '" + name + "'.");
    return -1;
}

std::string CLDResultSet::columnNameForIndex(int columnIndex) const {
    const char* name = statement_ && statement_->statement() && columnIndex >= 0
                           ? sqlite3_column_name(statement_->statement(), columnIndex)
                           : nullptr;
    // A null name becomes an empty string, because a std::string must not be built from a null
    // pointer.
    return name ? name : "";
}

// Column reads on a closed set or a negative index give SQLite's empty values.
#define CLD_COLUMN_READY (statement_ && statement_->statement() && columnIndex >= 0)

// SQLite keeps only the low 32 bits of a larger integer, so 4294967297 reads as 1; use the 64-bit
// reader for such columns.
int CLDResultSet::intForColumnIndex(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    return CLD_COLUMN_READY ? sqlite3_column_int(statement_->statement(), columnIndex) : 0;
}

long CLDResultSet::longForColumnIndex(int columnIndex) const {
    return static_cast<long>(longLongIntForColumnIndex(columnIndex));
}

int64_t CLDResultSet::longLongIntForColumnIndex(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    return CLD_COLUMN_READY ? sqlite3_column_int64(statement_->statement(), columnIndex) : 0;
}

// The same 64 bits read as unsigned: a stored -1 comes back as 18446744073709551615.
uint64_t CLDResultSet::unsignedLongLongIntForColumnIndex(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    return static_cast<uint64_t>(longLongIntForColumnIndex(columnIndex));
}

// Follows SQLite's integer conversion, so 0.5 and the text "abc" both read as false.
bool CLDResultSet::boolForColumnIndex(int columnIndex) const {
    return intForColumnIndex(columnIndex) != 0;
}

double CLDResultSet::doubleForColumnIndex(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    return CLD_COLUMN_READY ? sqlite3_column_double(statement_->statement(), columnIndex) : 0.0;
}

// A closed set or a negative index counts as NULL. Readers that return early on this check can
// then use the statement without testing it again.
bool CLDResultSet::columnIndexIsNull(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    return !CLD_COLUMN_READY || sqlite3_column_type(statement_->statement(), columnIndex) == SQLITE_NULL;
}

std::optional<std::string> CLDResultSet::stringForColumnIndex(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    if (columnIndexIsNull(columnIndex))
        return std::nullopt;
    // The text is asked for before its size, because this call may convert the value to UTF-8 and
    // the size must be that of the converted text. Using the size also keeps zero bytes inside the
    // text.
    const auto* text = sqlite3_column_text(statement_->statement(), columnIndex);
    const int size = sqlite3_column_bytes(statement_->statement(), columnIndex);
    return text ? std::optional<std::string>(
                      std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)))
                : std::nullopt;
}

std::optional<platform::Date> CLDResultSet::dateForColumnIndex(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    if (columnIndexIsNull(columnIndex))
        return std::nullopt;
    if (parentDB_ && parentDB_->hasDateFormatter()) {
        const auto text = stringForColumnIndex(columnIndex);
        return text ? parentDB_->dateFromString(*text) : std::nullopt;
    }
    // An INTEGER column works too, as SQLite converts it: 86400 gives the start of 2 January 1970,
    // UTC.
    return platform::Date::fromUnixTime(doubleForColumnIndex(columnIndex));
}

std::optional<platform::Data> CLDResultSet::dataForColumnIndex(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    if (columnIndexIsNull(columnIndex))
        return std::nullopt;
    const auto* bytes =
        static_cast<const uint8_t*>(sqlite3_column_blob(statement_->statement(), columnIndex));
    const int size = sqlite3_column_bytes(statement_->statement(), columnIndex);
    if (!bytes || size <= 0)
        return std::nullopt;
    return platform::Data(bytes, bytes + size);
}

std::optional<std::span<const uint8_t>> CLDResultSet::dataNoCopyForColumnIndex(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    if (columnIndexIsNull(columnIndex))
        return std::nullopt;
    const auto* bytes =
        static_cast<const uint8_t*>(sqlite3_column_blob(statement_->statement(), columnIndex));
    const int size = sqlite3_column_bytes(statement_->statement(), columnIndex);
    // SQLite returns a null pointer for an empty BLOB, which gives an empty span here, while the
    // copying reader gives nullopt.
    return std::span<const uint8_t>(bytes, bytes ? static_cast<size_t>(size) : 0);
}

// The pointer belongs to SQLite; reading the same column as another type may convert the value and
// make it invalid.
const char* CLDResultSet::UTF8StringForColumnIndex(int columnIndex) const {
    if (columnIndexIsNull(columnIndex))
        return nullptr;
    return reinterpret_cast<const char*>(sqlite3_column_text(statement_->statement(), columnIndex));
}

Value CLDResultSet::objectForColumnIndex(int columnIndex) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    if (columnIndexIsNull(columnIndex))
        return Value::null();
    // The type is read before any value, since SQLite leaves it undefined once a column has been
    // converted.
    switch (sqlite3_column_type(statement_->statement(), columnIndex)) {
    case SQLITE_INTEGER:
        return Value(longLongIntForColumnIndex(columnIndex));
    case SQLITE_FLOAT:
        return Value(doubleForColumnIndex(columnIndex));
    case SQLITE_BLOB: {
        auto data = dataForColumnIndex(columnIndex);
        // dataForColumnIndex() gives nullopt for an empty BLOB; it is turned into empty data here
        // so that it stays distinct from NULL.
        return Value(data.value_or(platform::Data{}));
    }
    default:
        return Value(stringForColumnIndex(columnIndex).value_or(""));
    }
}

#undef CLD_COLUMN_READY

Value CLDResultSet::resultDictionary() const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    // sqlite3_data_count() is 0 when no row is current, even if the query has columns, so calling
    // this before the first step also gives nil.
    const int count = statement_ && statement_->statement() ? sqlite3_data_count(statement_->statement()) : 0;
    if (count <= 0) {
        Log::write("Warning: There seem to be no columns in this set.");
        return Value();
    }
    Value row = Value::makeDictionary();
    for (int i = 0; i < columnCount(); ++i)
        row.set(columnNameForIndex(i), objectForColumnIndex(i));
    return row;
}

Value CLDResultSet::resultDict() {
    const int count = statement_ && statement_->statement() ? sqlite3_data_count(statement_->statement()) : 0;
    if (count <= 0) {
        Log::write("Warning: There seem to be no columns in this set.");
        return Value();
    }
    Value row = Value::makeDictionary();
    // Goes through the name map, so columns whose names differ only in case give one entry,
    // holding the value of the last one.
    for (const auto& [name, index] : columnNameToIndexMap())
        row.set(name, objectForColumnIndex(index));
    return row;
}

void CLDResultSet::kvcMagic(const std::function<void(const std::string&, const Value&)>& setter) const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDResultSet");
    for (int i = 0; i < columnCount(); ++i) {
        // Values are passed as text whatever their type, so an INTEGER 42 reaches the setter as
        // "42".
        if (auto text = stringForColumnIndex(i))
            setter(columnNameForIndex(i), Value(*text));
    }
}
