/*
 * Ends or rewinds a prepared SQLite statement; close() nulls the handle, so repeating it, or
 * destroying the object afterwards, does not finalize twice.
 */
#include "CLDCore/DB/CLDStatement.h"

#include <sqlite3.h>

CLDStatement::~CLDStatement() {
    close();
}

void CLDStatement::close() {
    if (statement_) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
    inUse_ = false;
}

void CLDStatement::reset() {
    if (statement_)
        sqlite3_reset(statement_);
    inUse_ = false;
}

std::string CLDStatement::description() const {
    return Object::description() + " " + std::to_string(useCount_) + " hit(s) for query " + query_;
}
