// Single-value queries and schema questions of CLDDatabase.

#include "CLDCore/DB/CLDDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

using platform::Value;

namespace {

// Folds one byte at a time through unsigned char, because std::tolower is undefined for a negative
// char, which a byte of 0x80 or above can be.
std::string loweredName(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Wraps the text as an SQL string literal and doubles each single quote inside it, so it's becomes
// 'it''s'.
std::string quotedLiteral(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

} // namespace

// The result set positioned on the first row, or null when there is none.
CLDResultSetPtr CLDDatabase::singleValueQuery(const std::string& sql, const std::vector<Value>& arguments) {
    // A failed query and a query without rows both end as null here, so the single-value methods
    // answer both with the same fallback.
    auto resultSet = executeQueryWithArgumentsInArray(sql, arguments);
    if (!resultSet || !resultSet->next())
        return nullptr;
    // The set is handed over still open on its first row; the caller has to read the value before
    // closing it.
    return resultSet;
}

// Reads column 0 of the first row with `read`, then closes the set; `fallback` without a row.
#define CLD_SINGLE_VALUE(read, fallback)                                                                     \
    auto resultSet = singleValueQuery(sql, arguments);                                                       \
    if (!resultSet)                                                                                          \
        return fallback;                                                                                     \
    auto value = resultSet->read(0);                                                                         \
    resultSet->close();                                                                                      \
    resultSet->setParentDB(nullptr);                                                                         \
    return value;

// Gives nullopt when the query fails or finds no row; later rows are never looked at.
std::optional<std::string> CLDDatabase::stringForQuery(const std::string& sql,
                                                       const std::vector<Value>& arguments) {
    CLD_SINGLE_VALUE(stringForColumnIndex, std::nullopt)
}
// The fallback 0 looks the same as a stored 0, so a caller that must tell a missing row from a
// zero needs another query form.
int CLDDatabase::intForQuery(const std::string& sql, const std::vector<Value>& arguments) {
    CLD_SINGLE_VALUE(intForColumnIndex, 0)
}
long CLDDatabase::longForQuery(const std::string& sql, const std::vector<Value>& arguments) {
    CLD_SINGLE_VALUE(longForColumnIndex, 0L)
}
// A failed query or an empty result reads as false, just like a stored 0.
bool CLDDatabase::boolForQuery(const std::string& sql, const std::vector<Value>& arguments) {
    CLD_SINGLE_VALUE(boolForColumnIndex, false)
}
// Falls back to 0.0, which cannot be told from a stored zero.
double CLDDatabase::doubleForQuery(const std::string& sql,
                                   const std::vector<Value>& arguments){CLD_SINGLE_VALUE(
    doubleForColumnIndex,
    0.0)} std::optional<platform::Data> CLDDatabase::dataForQuery(const std::string& sql,
                                                                  const std::vector<Value>& arguments){
    CLD_SINGLE_VALUE(dataForColumnIndex, std::nullopt)} std::optional<platform::Date> CLDDatabase::
    dateForQuery(const std::string& sql, const std::vector<Value>& arguments) {
    CLD_SINGLE_VALUE(dateForColumnIndex, std::nullopt)
}

#undef CLD_SINGLE_VALUE

// Both sides are lowered, so "Users" finds a table created as "USERS". Views do not count because
// of the type test, and temporary tables are not found because SQLite lists those in
// sqlite_temp_master.
bool CLDDatabase::tableExists(const std::string& tableName) {
    auto resultSet = executeQuery(
        "select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?", loweredName(tableName));
    if (!resultSet)
        return false;
    const bool found = resultSet->next();
    resultSet->close();
    return found;
}

// Joins the main and the temporary schema. With type in descending order, a table's triggers come
// before the table's own row and its indexes after it. The caller gets an open result set and has
// to close it.
CLDResultSetPtr CLDDatabase::getSchema() {
    return executeQuery(
        "SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL "
        "SELECT * FROM sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' ORDER BY "
        "tbl_name, type DESC, name");
}

CLDResultSetPtr CLDDatabase::getTableSchema(const std::string& tableName) {
    // The name is a quoted literal: a quote in it cannot end the pragma.
    return executeQuery("pragma table_info(" + quotedLiteral(tableName) + ")");
}

bool CLDDatabase::columnExists(const std::string& columnName, const std::string& tableName) {
    // SQLite answers table_info for an unknown table with no rows rather than an error, so a
    // missing table ends as false just like a missing column.
    auto resultSet = getTableSchema(loweredName(tableName));
    if (!resultSet)
        return false;
    const std::string wanted = loweredName(columnName);
    bool found = false;
    // Testing found first stops the loop at the match without stepping to another row.
    while (!found && resultSet->next())
        found = loweredName(resultSet->stringForColumn("name").value_or("")) == wanted;
    resultSet->close();
    return found;
}

uint32_t CLDDatabase::applicationID() {
    auto resultSet = executeQuery("pragma application_id");
    uint32_t value = 0;
    // SQLite keeps this header field as a signed 32-bit number; the cast brings the upper half
    // back, so a stored -1 reads as 4294967295.
    if (resultSet && resultSet->next())
        value = static_cast<uint32_t>(resultSet->longLongIntForColumnIndex(0));
    if (resultSet)
        resultSet->close();
    return value;
}

// The cast to int32_t matches SQLite's signed field: 4294967295 is written as -1, and
// applicationID() turns it back.
void CLDDatabase::setApplicationID(uint32_t applicationID) {
    // The value is a formatted number, never caller text.
    auto resultSet =
        executeQuery("pragma application_id=" + std::to_string(static_cast<int32_t>(applicationID)));
    if (resultSet) {
        resultSet->next();
        resultSet->close();
    }
}

// Gives 0 when the query fails, which is also the user_version of a new database file.
uint32_t CLDDatabase::userVersion() {
    auto resultSet = executeQuery("pragma user_version");
    uint32_t value = 0;
    if (resultSet && resultSet->next())
        value = static_cast<uint32_t>(resultSet->longLongIntForColumnIndex(0));
    if (resultSet)
        resultSet->close();
    return value;
}

void CLDDatabase::setUserVersion(uint32_t version) {
    auto resultSet = executeQuery("pragma user_version = " + std::to_string(static_cast<int32_t>(version)));
    if (resultSet) {
        resultSet->next();
        resultSet->close();
    }
}

// Compiles the first statement of the text without running it, apart from the statement cache. On
// a closed database it answers false and leaves *error untouched.
bool CLDDatabase::validateSQL(const std::string& sql, platform::ErrorPtr* error) {
    if (!databaseExists())
        return false;
    sqlite3_stmt* statement = nullptr;
    const bool ok = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
    // The code and message belong to the connection's latest call, so they are read before
    // anything else uses the connection.
    if (!ok && error)
        *error = platform::Error::withDescription(platform::kFoundationErrorDomain, lastErrorCode(),
                                                  lastErrorMessage());
    // After a failed prepare, or for an empty text, the statement is null, and finalizing null
    // does nothing.
    sqlite3_finalize(statement);
    return ok;
}
