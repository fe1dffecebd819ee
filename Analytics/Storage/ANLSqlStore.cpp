#include "Analytics/Storage/ANLSqlStore.h"

#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLShared.h"

#include "platform/foundation/Directories.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PrivateDatabaseFile.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Result codes after which the file itself is at fault: nothing but a fresh file helps.
bool isDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

std::string ANLSqlStore::databaseDirectoryPath() { return platform::Directories::library(); }

std::shared_ptr<ANLSqlStore> ANLSqlStore::sharedInstance() {
    static const auto* store = [] {
        auto* made = new std::shared_ptr<ANLSqlStore>(make("analytics-aux-v4.sql"));
        if (*made) (*made)->setOwnerRunLoop(anl::sharedThread()->runLoop());
        return made;
    }();
    return *store;
}

std::shared_ptr<ANLSqlStore> ANLSqlStore::make(const std::string& databaseName, const std::string& directory) {
    if (databaseName.empty()) {
        ANL_LOG_ERROR("Received empty database name");
        return nullptr;
    }
    if (directory.empty()) {
        ANL_LOG_ERROR("Received empty database path");
        return nullptr;
    }
    return std::shared_ptr<ANLSqlStore>(new ANLSqlStore(databaseName, directory + "/" + databaseName));
}

ANLSqlStore::ANLSqlStore(std::string databaseName, std::string databasePath)
    : databaseName_(std::move(databaseName)), databasePath_(std::move(databasePath)), trouble_("Database " + databasePath_) {}

bool ANLSqlStore::noteFailure(int resultCode, const std::string& what) {
    // While the disk is in trouble, whatever fails with it (a log index it cannot map) is part of it.
    if (!trouble_.active() && !ANLStoreTrouble::isDiskResult(resultCode)) return false;
    trouble_.failed(what + ": " + sqlite3_errstr(resultCode), "hits go out without their hit numbers meanwhile");
    return true;
}

void ANLSqlStore::noteWritten() { trouble_.succeeded(); }

void ANLSqlStore::failedWith(int resultCode, const std::string& what) {
    if (!noteFailure(resultCode, what)) ANL_LOG_ERROR(what);
}

ANLSqlStore::~ANLSqlStore() { closeDatabase(); }

bool ANLSqlStore::onOwnerThread() const {
    if (!owner_ || owner_->isCurrent()) return true;
    ANL_LOG_ERROR("Database " + databaseName_ + " used off its thread; refused");
    return false;
}

std::optional<std::string> ANLSqlStore::errorMessage() const {
    if (!database_) return std::nullopt;
    return std::string(sqlite3_errmsg(database_));
}

bool ANLSqlStore::clearImmutableMark() const {
    // Without the file flag's privilege, a file the owner may not write stands for an immutable one.
    struct stat info {};
    if (::stat(databasePath_.c_str(), &info) != 0) return false;
    if (info.st_mode & S_IWUSR) return true;
    return ::chmod(databasePath_.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool ANLSqlStore::ensureOpenDatabase() {
    if (!onOwnerThread()) return false;
    if (database_) {
        // A file deleted under the open connection is made again; within a
        // transaction it was looked at when the transaction began.
        if (inTransaction_ || fileExists(databasePath_)) return true;
        closeDatabase();
    }
    // A disk in trouble is left alone until its next try.
    if (!trouble_.mayTry()) return false;
    switch (openAndValidateDatabase()) {
    case OpenResult::Open: return true;
    case OpenResult::Failed: return false; // a passing failure: the file stays for the next try
    case OpenResult::Damaged: break;
    }
    return closeAndDeleteDatabase() && openAndValidateDatabase() == OpenResult::Open;
}

ANLSqlStore::OpenResult ANLSqlStore::openAndValidateDatabase() {
    if (fileExists(databasePath_)) {
        struct stat info {};
        if (::stat(databasePath_.c_str(), &info) != 0) {
            ANL_LOG_ERROR(std::string("Failed to read database file attributes: ") + std::strerror(errno));
            return OpenResult::Failed;
        }
        if (!clearImmutableMark()) {
            ANL_LOG_ERROR(std::string("Failed to unlock database file: ") + std::strerror(errno));
            return OpenResult::Failed;
        }
    }
    // Hit numbers sit beside the client id: only the user may read the file and its journals.
    platform::preparePrivateDatabaseFile(databasePath_);
    const int opened = sqlite3_open_v2(databasePath_.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                       nullptr);
    if (opened != SQLITE_OK) {
        failedWith(opened, "Failed to open database");
        closeDatabase();
        return isDamage(opened) ? OpenResult::Damaged : OpenResult::Failed;
    }
    // Short: a file held by someone else is reported and tried again at the next operation, and
    // every caller of the analytics thread waits behind this wait.
    sqlite3_busy_timeout(database_, 250);
    // Every hit writes its number: commits go to a write-ahead log rather than waiting for the disk.
    sqlite3_exec(database_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // The log and its index stay when the database closes: opened again on a full disk, it needs no
    // new file to read the hit numbers.
    int keep = 1;
    sqlite3_file_control(database_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    sqlite3_stmt* check = nullptr;
    const int prepared = sqlite3_prepare_v2(database_, "PRAGMA quick_check", -1, &check, nullptr);
    if (prepared != SQLITE_OK) {
        failedWith(prepared, "Failed to construct 'quick check' sql statement");
        sqlite3_finalize(check);
        closeDatabase();
        return isDamage(prepared) ? OpenResult::Damaged : OpenResult::Failed;
    }
    const int stepped = sqlite3_step(check);
    const bool ok = stepped == SQLITE_ROW && sqlite3_column_count(check) == 1 &&
                    sqlite3_column_text(check, 0) &&
                    std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
    sqlite3_finalize(check);
    if (!ok) {
        if (stepped != SQLITE_ROW) failedWith(stepped, "Failed to check the database");
        closeDatabase();
        // A row other than "ok" is the check's verdict on the file; busy, locked,
        // out of memory or a full disk are passing and leave the file alone.
        return stepped == SQLITE_ROW || isDamage(stepped) ? OpenResult::Damaged : OpenResult::Failed;
    }
    platform::NotificationCenter::defaultCenter().post(kDidOpenDatabaseNotification,
                                                       std::static_pointer_cast<platform::Object>(shared_from_this()));
    // An observer that could not prepare the database (its tables) has closed it again.
    return database_ ? OpenResult::Open : OpenResult::Failed;
}

std::optional<std::string> ANLSqlStore::closeDatabase() {
    if (!database_) return std::nullopt;
    finalizeAndClearStatements();
    std::optional<std::string> failure;
    if (sqlite3_close(database_) != SQLITE_OK) {
        failure = sqlite3_errmsg(database_);
        ANL_LOG_ERROR("Failed to close database: " + *failure);
        sqlite3_close_v2(database_);
    }
    database_ = nullptr;
    inTransaction_ = false;
    return failure;
}

bool ANLSqlStore::closeAndDeleteDatabase() {
    closeDatabase();
    if (!fileExists(databasePath_)) return true;
    clearImmutableMark();
    if (::unlink(databasePath_.c_str()) != 0) {
        ANL_LOG_ERROR(std::string("Failed to delete database: ") + std::strerror(errno));
        return false;
    }
    // A journal left beside a new file of the same name would be replayed into it.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((databasePath_ + suffix).c_str());
    return true;
}

bool ANLSqlStore::tableExists(const std::string& table) {
    if (table.empty()) return false;
    if (!ensureOpenDatabase()) return false;
    sqlite3_stmt* statement = statementForQuery("SELECT name FROM sqlite_master WHERE type='table' AND name=?");
    if (!statement) {
        ANL_LOG_ERROR("Failed to construct 'table exists' sql statement");
        return false;
    }
    sqlite3_reset(statement);
    if (sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        ANL_LOG_ERROR("Failed to bind 'tableName' parameter");
        return false;
    }
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_reset(statement);
    return found;
}

bool ANLSqlStore::dropTableWithName(const std::string& table) {
    if (table.empty()) {
        ANL_LOG_ERROR("Received empty table name");
        return false;
    }
    if (!ensureOpenDatabase()) return false;
    if (!tableExists(table)) return true;
    // The name is one of the SDK's own table names, never outside text.
    const std::string sql = "DROP TABLE " + table;
    sqlite3_stmt* statement = statementForQuery(sql);
    if (!statement) {
        ANL_LOG_ERROR("Failed to construct 'drop table' sql statement");
        return false;
    }
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    // A dropped table's statements are stale.
    finalizeAndClearStatements();
    return done;
}

uint64_t ANLSqlStore::rowCountForTableWithName(const std::string& table) {
    if (table.empty()) {
        ANL_LOG_ERROR("Received empty table name");
        return 0;
    }
    if (!ensureOpenDatabase()) return 0;
    if (!tableExists(table)) {
        ANL_LOG_ERROR("Table does not exist: " + table);
        return 0;
    }
    sqlite3_stmt* statement = statementForQuery("SELECT count(*) from " + table + ";");
    if (!statement) {
        ANL_LOG_ERROR("Failed to construct 'count' sql statement");
        return 0;
    }
    uint64_t count = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        count = uint64_t(sqlite3_column_int64(statement, 0));
    } else {
        ANL_LOG_ERROR("Failed to count rows from database: " + errorMessage().value_or(""));
    }
    sqlite3_reset(statement);
    return count;
}

sqlite3_stmt* ANLSqlStore::statementForQuery(const std::string& sql) {
    if (auto cached = statementCache_.find(sql); cached != statementCache_.end()) return cached->second;
    if (!ensureOpenDatabase()) return nullptr;
    sqlite3_stmt* statement = prepareSql(sql);
    if (statement) statementCache_[sql] = statement;
    return statement;
}

void ANLSqlStore::removeStatementForQuery(const std::string& sql) {
    if (auto cached = statementCache_.find(sql); cached != statementCache_.end()) {
        sqlite3_finalize(cached->second);
        statementCache_.erase(cached);
    }
}

void ANLSqlStore::finalizeAndClearStatements() {
    for (auto& [sql, statement] : statementCache_) sqlite3_finalize(statement);
    statementCache_.clear();
}

sqlite3_stmt* ANLSqlStore::prepareSql(const std::string& sql) {
    if (!database_) return nullptr;
    if (sql.empty()) {
        ANL_LOG_ERROR("Received empty sql string");
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
        ANL_LOG_ERROR("Failed to prepare sql statement: " + errorMessage().value_or(""));
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

int ANLSqlStore::executeSql(const std::string& sql) {
    if (!ensureOpenDatabase()) return SQLITE_ERROR;
    if (sql.empty()) {
        ANL_LOG_ERROR("Received empty sql string");
        return SQLITE_OK;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
        ANL_LOG_ERROR("Failed to construct sql statement: " + errorMessage().value_or(""));
        sqlite3_finalize(statement);
        return SQLITE_ERROR;
    }
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return result;
}

bool ANLSqlStore::beginTransaction() {
    if (inTransaction_) return true;
    inTransaction_ = executeSql("BEGIN IMMEDIATE") == SQLITE_DONE;
    return inTransaction_;
}

bool ANLSqlStore::commitTransaction() {
    if (!inTransaction_ || !database_) return false;
    inTransaction_ = false;
    const int committed = executeSql("COMMIT");
    if (committed == SQLITE_DONE) return true;
    if (!noteFailure(committed, "Failed to commit")) ANL_LOG_ERROR("Failed to commit: " + errorMessage().value_or(""));
    executeSql("ROLLBACK");
    return false;
}
