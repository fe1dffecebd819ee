#pragma once
// One prepared SQLite statement of a CLDDatabase: its query text, how often
// it ran, and whether a result set is reading through it. The handle is
// owned: finalized by close() and on destruction.

#include "platform/foundation/Object.h"

#include <cstdint>
#include <string>

struct sqlite3_stmt;

class CLDStatement : public platform::Object {
public:
    explicit CLDStatement(sqlite3_stmt* statement = nullptr) : statement_(statement) {}
    ~CLDStatement() override;
    CLDStatement(const CLDStatement&) = delete;
    CLDStatement& operator=(const CLDStatement&) = delete;

    const std::string& query() const { return query_; }
    void setQuery(std::string query) { query_ = std::move(query); }
    int32_t useCount() const { return useCount_; }
    void setUseCount(int32_t count) { useCount_ = count; }
    bool inUse() const { return inUse_; }
    void setInUse(bool inUse) { inUse_ = inUse; }
    sqlite3_stmt* statement() const { return statement_; }

    // Finalizes and forgets the handle; no longer in use.
    void close();
    // Resets the handle (its bindings stay); no longer in use.
    void reset();

    // "<object> <useCount> hit(s) for query <query>".
    std::string description() const override;

private:
    std::string query_;
    int32_t useCount_ = 0;
    bool inUse_ = false;
    sqlite3_stmt* statement_;
};

using CLDStatementPtr = std::shared_ptr<CLDStatement>;
