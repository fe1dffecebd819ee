#pragma once
// A forward-only cursor over the rows of a query run by a CLDDatabase, with
// typed column access by index (from 0) or by name (case-insensitive).
//
// A result set is open from its creation until it passes the last row, fails
// a step, is closed or is destroyed; while open it holds its database and its
// statement (which no other result set then uses), and the database lists
// it. Not thread-safe: one thread at a time, like its database.

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

class CLDDatabase;
class CLDStatement;

class CLDResultSet : public platform::Object {
public:
    // Marks the statement in use.
    static std::shared_ptr<CLDResultSet> resultSetWithStatement(std::shared_ptr<CLDStatement> statement,
                                                                std::shared_ptr<CLDDatabase> parentDatabase);
    ~CLDResultSet() override;

    // Steps to the next row: true when there is one; false at the end (the
    // set closes) or on a failure (logged, the error in *error, the set closes).
    bool next() { return nextWithError(nullptr); }
    bool nextWithError(platform::ErrorPtr* error);
    // The last step gave a row.
    bool hasAnotherRow() const;
    void close();

    int columnCount() const;
    // -1, with a warning logged, for a name that is no column.
    int columnIndexForName(const std::string& columnName);
    std::string columnNameForIndex(int columnIndex) const;
    // Lower-cased column names to their indexes; built on first use.
    const std::map<std::string, int>& columnNameToIndexMap();

    int intForColumnIndex(int columnIndex) const;
    int intForColumn(const std::string& columnName) {
        return intForColumnIndex(columnIndexForName(columnName));
    }
    long longForColumnIndex(int columnIndex) const;
    long longForColumn(const std::string& columnName) {
        return longForColumnIndex(columnIndexForName(columnName));
    }
    int64_t longLongIntForColumnIndex(int columnIndex) const;
    int64_t longLongIntForColumn(const std::string& columnName) {
        return longLongIntForColumnIndex(columnIndexForName(columnName));
    }
    uint64_t unsignedLongLongIntForColumnIndex(int columnIndex) const;
    uint64_t unsignedLongLongIntForColumn(const std::string& columnName) {
        return unsignedLongLongIntForColumnIndex(columnIndexForName(columnName));
    }
    bool boolForColumnIndex(int columnIndex) const;
    bool boolForColumn(const std::string& columnName) {
        return boolForColumnIndex(columnIndexForName(columnName));
    }
    double doubleForColumnIndex(int columnIndex) const;
    double doubleForColumn(const std::string& columnName) {
        return doubleForColumnIndex(columnIndexForName(columnName));
    }
    // nullopt for NULL or a negative index.
    std::optional<std::string> stringForColumnIndex(int columnIndex) const;
    std::optional<std::string> stringForColumn(const std::string& columnName) {
        return stringForColumnIndex(columnIndexForName(columnName));
    }
    // The parent's date formatter applied to the text when it has one, else
    // the REAL value as seconds since 1970; nullopt for NULL or a negative index.
    std::optional<platform::Date> dateForColumnIndex(int columnIndex) const;
    std::optional<platform::Date> dateForColumn(const std::string& columnName) {
        return dateForColumnIndex(columnIndexForName(columnName));
    }
    // A copy of the bytes; nullopt for NULL, a negative index or an empty BLOB.
    std::optional<platform::Data> dataForColumnIndex(int columnIndex) const;
    std::optional<platform::Data> dataForColumn(const std::string& columnName) {
        return dataForColumnIndex(columnIndexForName(columnName));
    }
    // SQLite's own bytes and text, valid until the next step or close;
    // nullopt / null for NULL or a negative index.
    std::optional<std::span<const uint8_t>> dataNoCopyForColumnIndex(int columnIndex) const;
    std::optional<std::span<const uint8_t>> dataNoCopyForColumn(const std::string& columnName) {
        return dataNoCopyForColumnIndex(columnIndexForName(columnName));
    }
    const char* UTF8StringForColumnIndex(int columnIndex) const;
    const char* UTF8StringForColumnName(const std::string& columnName) {
        return UTF8StringForColumnIndex(columnIndexForName(columnName));
    }
    bool columnIndexIsNull(int columnIndex) const;
    bool columnIsNull(const std::string& columnName) {
        return columnIndexIsNull(columnIndexForName(columnName));
    }
    // INTEGER as an integer, REAL as a real, BLOB as data, anything else as a
    // string; NULL (and a negative index) as the null placeholder.
    platform::Value objectForColumnIndex(int columnIndex) const;
    platform::Value objectForColumnName(const std::string& columnName) {
        return objectForColumnIndex(columnIndexForName(columnName));
    }
    platform::Value operator[](int columnIndex) const { return objectForColumnIndex(columnIndex); }
    platform::Value operator[](const std::string& columnName) { return objectForColumnName(columnName); }

    // Column name to value for the current row (nil, with a warning, when
    // there are no columns); resultDict keys by the lower-cased names.
    platform::Value resultDictionary() const;
    platform::Value resultDict();
    // Calls the setter with (column name, text) for every column that is not NULL.
    void
    kvcMagic(const std::function<void(const std::string& key, const platform::Value& text)>& setter) const;

    const std::string& query() const { return query_; }
    void setQuery(std::string query) { query_ = std::move(query); }
    const std::shared_ptr<CLDStatement>& statement() const { return statement_; }
    const std::shared_ptr<CLDDatabase>& parentDB() const { return parentDB_; }
    // For the database: forgets the parent without telling it.
    void setParentDB(std::shared_ptr<CLDDatabase> parent) { parentDB_ = std::move(parent); }

private:
    std::shared_ptr<CLDDatabase> parentDB_;
    std::shared_ptr<CLDStatement> statement_;
    std::string query_;
    std::optional<std::map<std::string, int>> columnNameToIndexMap_;
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};

using CLDResultSetPtr = std::shared_ptr<CLDResultSet>;
