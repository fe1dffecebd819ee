/*
 * Gives each tracking id rising hit numbers, kept with its client id as one SQLite row. The table
 * is created or checked when ANLSqlStore announces an opened database. nextHitNumberForTrackingId
 * either writes a number before giving it or, between holdHitNumbers and writeHeldHitNumbers,
 * counts in heldRecords_ and leaves the table behind. A held record may be newer than its row, so
 * lookups try it first. The methods that touch the database or the held records belong to one
 * sequence, checked by assertions.
 */
#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"

#include "Analytics/Storage/ANLSqlStore.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLStringUtil.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <limits>
#include <sqlite3.h>

namespace {

// The statements and columns below are never destroyed: the analytics thread
// reads them until the process ends, also while exit destroys static objects.
const std::string& selectSql() {
    static const auto* sql = new std::string(std::string("SELECT * FROM ") + ANLAnalyticsPropertiesStore::kTableName +
                                             " WHERE tid=?");
    return *sql;
}

const std::string& deleteSql() {
    static const auto* sql = new std::string(std::string("DELETE FROM ") + ANLAnalyticsPropertiesStore::kTableName);
    return *sql;
}

// SQLite owns the text and may free it at the next step or reset, so it is copied; NULL becomes an
// empty string.
std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

} // namespace

// The order matters: writeRecord binds by position from 1 and propertyRecordForTrackingId reads
// from 0, so hit_number is bound at 3 and read at 2. A column added here also needs a binding, and
// an existing table that lacks it fails hasValidPropertyColumns and is dropped with its numbers.
const std::vector<std::pair<std::string, std::string>>& ANLAnalyticsPropertiesStore::propertiesTableColumns() {
    static const auto* columns = new std::vector<std::pair<std::string, std::string>>{
        {"tid", "TEXT PRIMARY KEY NOT NULL"},
        {"cid", "TEXT NOT NULL"},
        {"hit_number", "INTEGER NOT NULL"},
        {"last_modified_time_since_1970", "REAL NOT NULL"},
        {"checked_iad_campaign", "INTEGER NOT NULL"},
    };
    return *columns;
}

std::string ANLAnalyticsPropertiesStore::buildPropertiesTableSchemaSql() {
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + kTableName + " (";
    for (const auto& [name, type] : propertiesTableColumns()) sql += "'" + name + "' " + type + ", ";
    sql.replace(sql.size() - 2, 2, ");");
    return sql;
}

// Puts one "?" per column, ending in "checked_iad_campaign) VALUES (?, ?, ?, ?, ?);". As tid is
// the primary key, REPLACE swaps an existing row for the new one instead of failing.
std::string ANLAnalyticsPropertiesStore::buildPropertiesTableUpsertSql() {
    std::string sql = std::string("INSERT OR REPLACE INTO ") + kTableName + " (";
    for (const auto& column : propertiesTableColumns()) sql += column.first + ", ";
    sql.replace(sql.size() - 2, 2, ") VALUES (");
    for (size_t i = 0; i < propertiesTableColumns().size(); ++i) sql += "?, ";
    sql.replace(sql.size() - 2, 2, ");");
    return sql;
}

std::shared_ptr<ANLAnalyticsPropertiesStore> ANLAnalyticsPropertiesStore::sharedInstance() {
    static const auto* store = new std::shared_ptr<ANLAnalyticsPropertiesStore>(make(ANLSqlStore::sharedInstance()));
    return *store;
}

std::shared_ptr<ANLAnalyticsPropertiesStore> ANLAnalyticsPropertiesStore::make(std::shared_ptr<ANLSqlStore> sqlStore) {
    if (!sqlStore) return nullptr;
    std::shared_ptr<ANLAnalyticsPropertiesStore> store(new ANLAnalyticsPropertiesStore(std::move(sqlStore)));
    // The notification center keeps the callback, so a strong pointer in it would keep the store
    // alive, and the destructor, which removes the observer, would not run.
    std::weak_ptr<ANLAnalyticsPropertiesStore> weak = store;
    store->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        ANLSqlStore::kDidOpenDatabaseNotification, store->sqlStore_, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->onOpenDatabase();
        });
    return store;
}

ANLAnalyticsPropertiesStore::ANLAnalyticsPropertiesStore(std::shared_ptr<ANLSqlStore> sqlStore)
    : sqlStore_(std::move(sqlStore)) {
    // Made wherever the SDK is set up, used on the analytics thread: it belongs to its first user.
    WT_DETACH_SEQUENCE(sequence_);
}

ANLAnalyticsPropertiesStore::~ANLAnalyticsPropertiesStore() {
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void ANLAnalyticsPropertiesStore::onOpenDatabase() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    // A disk in trouble says so itself, once.
    if (!createOrValidatePropertiesTable() && !sqlStore_->hasDiskTrouble()) ANL_LOG_ERROR("Failed to create table");
}

// Returns true when a usable table stands at the end. An invalid one is dropped with its rows, so
// an id without a held record starts again at 0.
bool ANLAnalyticsPropertiesStore::createOrValidatePropertiesTable() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    if (sqlStore_->tableExists(kTableName)) {
        if (hasValidPropertyColumns()) return true;
        ANL_LOG_ERROR(std::string("Columns of ") + kTableName + " table are not valid. Table will be dropped and created new.");
        sqlStore_->dropTableWithName(kTableName);
    }
    return createPropertiesTable();
}

// On failure the database is closed as well, and the error is logged here only when noteFailure
// returns false.
bool ANLAnalyticsPropertiesStore::createPropertiesTable() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    const int created = sqlStore_->executeSql(buildPropertiesTableSchemaSql());
    if (created == ANLSqlStore::kResultDone) {
        sqlStore_->noteWritten();
        return true;
    }
    if (!sqlStore_->noteFailure(created, "Failed to create properties database")) {
        ANL_LOG_ERROR("Failed to create properties database");
    }
    sqlStore_->closeDatabase();
    return false;
}

bool ANLAnalyticsPropertiesStore::hasValidPropertyColumns() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    sqlite3_stmt* statement = sqlStore_->prepareSql(std::string("PRAGMA table_info('") + kTableName + "');");
    if (!statement) {
        ANL_LOG_ERROR("Failed to construct 'table info' sql statement");
        return false;
    }
    std::vector<std::string> names;
    // A step that fails ends the reading as well as the end of the rows does.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (sqlite3_column_type(statement, 1) != SQLITE_NULL) names.push_back(columnText(statement, 1));
    }
    sqlite3_finalize(statement);
    if (names.empty()) {
        ANL_LOG_ERROR("No columns found in properties table");
        return false;
    }
    for (const auto& column : propertiesTableColumns()) {
        if (std::find(names.begin(), names.end(), column.first) == names.end()) {
            ANL_LOG_ERROR("Column not found in properties table");
            return false;
        }
    }
    return true;
}

uint64_t ANLAnalyticsPropertiesStore::trackerIdCount() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    return sqlStore_->rowCountForTableWithName(kTableName);
}

// Answers with the next number as text: "0" for a tracking id without a record, then "1", "2" and
// so on. Nothing is returned for empty ids, a record with a missing or negative number, the upper
// limit, or a number that had to be written and was not.
std::optional<std::string> ANLAnalyticsPropertiesStore::nextHitNumberForTrackingId(const std::string& trackingId,
                                                                                  const std::string& clientId) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    if (trackingId.empty() || clientId.empty()) {
        ANL_LOG_ERROR("Received empty tracking id or client id");
        return std::nullopt;
    }
    // Writes the first row at once, even while numbers are held; when a full table refuses it, no
    // number is given.
    auto startAtZero = [&]() -> std::optional<std::string> {
        std::optional<ANLPropertyRecord> fresh = createPropertyRecord(trackingId, clientId, 0, false);
        if (fresh && upsertPropertyRecord(*fresh)) return ANLStringUtil::intString(0);
        return std::nullopt;
    };
    // A held row is numbered in place; any other is read from the table.
    auto held = heldRecords_.find(trackingId);
    std::optional<ANLPropertyRecord> read;
    if (held == heldRecords_.end()) {
        read = propertyRecordForTrackingId(trackingId);
        if (!read) return startAtZero();
    }
    // Refers either to the local copy or into heldRecords_, so it must not be used once that entry
    // is erased or the table cleared.
    ANLPropertyRecord& record = read ? *read : held->second;
    if (record.cid.empty()) {
        ANL_LOG_ERROR("Record is missing client ID");
    } else if (record.cid != clientId) {
        // Hit numbers belong to one client id: a new one starts every tracking id again.
        clearPropertiesTable();
        // Only this id gets a row now; the others whose rows were cleared start at 0 on their own
        // next call.
        return startAtZero();
    }
    if (!record.hitNumber) {
        ANL_LOG_ERROR("Record is missing hit number");
        return std::nullopt;
    }
    // Copied out, because the record may be moved from or erased before the return below.
    const int64_t number = *record.hitNumber;
    if (number < 0) {
        ANL_LOG_ERROR("Record has negative hit number");
        return std::nullopt;
    }
    // Checked before adding: 2147483646 still gives 2147483647, the largest 32-bit value, and from
    // there no more numbers are given.
    if (number >= std::numeric_limits<int32_t>::max()) return std::nullopt;
    if (holdingHitNumbers_) {
        // With 7 in the table, the first call reads it and gives 8, the next finds the held record
        // and gives 9, and the table still says 7 until writeHeldHitNumbers.
        record.hitNumber = number + 1;
        if (read) heldRecords_.emplace(trackingId, std::move(*read));
    } else {
        // Written first: a number the table does not take is not given, and a held row keeps its own.
        ANLPropertyRecord next = record;
        next.hitNumber = number + 1;
        if (!writeRecord(next, false)) return std::nullopt;
        // A record held since a failed write is now older than its row; left here, a later
        // writeHeldHitNumbers would set the number back.
        heldRecords_.erase(trackingId);
    }
    return ANLStringUtil::intString(number + 1);
}

// Lasts until writeHeldHitNumbers; a process that ends in between leaves the older numbers in the
// table.
void ANLAnalyticsPropertiesStore::holdHitNumbers() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    holdingHitNumbers_ = true;
}

// Ends the holding even when writing fails. All held records then stay, also those already
// written, and are used in place of their rows until a later call here or a direct write of the
// same id succeeds.
bool ANLAnalyticsPropertiesStore::writeHeldHitNumbers() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    holdingHitNumbers_ = false;
    if (heldRecords_.empty()) return true;
    const bool grouped = heldRecords_.size() > 1 && sqlStore_->beginTransaction();
    // The loop below calls writeRecord before looking at this flag, so one failed row does not
    // stop the rest from being tried. writeRecord must not add or remove held records while the
    // map is walked.
    bool written = true;
    // Held rows were read from the table (or written to it) before: no new row, no check of the limit.
    for (auto& [trackingId, record] : heldRecords_) written = writeRecord(record, false) && written;
    if (grouped) written = sqlStore_->commitTransaction() && written;
    if (!written) {
        // A disk in trouble said so once; the numbers are tried again when it is.
        if (!sqlStore_->hasDiskTrouble()) {
            ANL_LOG_ERROR("Hit numbers of " + std::to_string(heldRecords_.size()) +
                          " tracking id(s) not written; kept in memory and tried again");
        }
        return false;
    }
    heldRecords_.clear();
    return true;
}

std::optional<ANLPropertyRecord> ANLAnalyticsPropertiesStore::createPropertyRecord(const std::string& trackingId,
                                                                                  const std::string& clientId,
                                                                                  int64_t hitNumber,
                                                                                  bool checkedIAdCampaign) {
    if (trackingId.empty() || clientId.empty()) return std::nullopt;
    // Builds the record in memory only; writeRecord stores its own time in place of this one.
    return ANLPropertyRecord{trackingId, clientId, hitNumber, platform::Clock::unixNow(), checkedIAdCampaign};
}

bool ANLAnalyticsPropertiesStore::upsertPropertyRecord(ANLPropertyRecord& record) { return writeRecord(record, true); }

// Inserts or replaces the row for the record's tracking id. With mayBeNew false the limit is not
// checked, so callers pass that only for a row already read or written. True means SQLite finished
// the statement; only then does the record take the new time.
bool ANLAnalyticsPropertiesStore::writeRecord(ANLPropertyRecord& record, bool mayBeNew) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    // A disk in trouble is not written before its next try.
    if (!sqlStore_->mayWrite() || !sqlStore_->ensureOpenDatabase()) return false;
    // A full table keeps serving the tracking ids it has; only a new one is refused.
    if (mayBeNew && isPropertiesTableFull() && !propertyRecordForTrackingId(record.tid)) {
        ANL_LOG_WARNING("Reached properties storage limit");
        return false;
    }
    const double now = platform::Clock::unixNow();
    // Never destroyed: read on any thread until the process ends.
    static const auto* sql = new std::string(buildPropertiesTableUpsertSql());
    sqlite3_stmt* statement = sqlStore_->statementForQuery(*sql);
    if (!statement) {
        ANL_LOG_ERROR("Failed to construct 'insert/update' sql statement");
        return false;
    }
    // The statement is reused between writes, and SQLite refuses to bind to one that has been
    // stepped and not reset.
    sqlite3_reset(statement);
    if (!record.hitNumber) {
        ANL_LOG_ERROR("Missing parameter hit_number for binding");
        sqlStore_->removeStatementForQuery(*sql);
        return false;
    }
    const bool bound = sqlite3_bind_text(statement, 1, record.tid.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                       sqlite3_bind_text(statement, 2, record.cid.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                       sqlite3_bind_int64(statement, 3, *record.hitNumber) == SQLITE_OK &&
                       sqlite3_bind_double(statement, 4, now) == SQLITE_OK &&
                       sqlite3_bind_int64(statement, 5, record.checkedIAdCampaign ? 1 : 0) == SQLITE_OK;
    if (!bound) {
        ANL_LOG_ERROR("Failed to bind parameter to sql statement");
        sqlStore_->removeStatementForQuery(*sql);
        return false;
    }
    const int stepped = sqlite3_step(statement);
    const bool done = stepped == SQLITE_DONE;
    if (done) {
        record.lastModifiedTimeSince1970 = now;
        sqlStore_->noteWritten();
    } else if (!sqlStore_->noteFailure(stepped, "Failed to insert/update hit number")) {
        ANL_LOG_ERROR("Failed to insert/update hit number: " + sqlStore_->errorMessage().value_or(""));
    }
    // A stepped statement left open can keep its transaction and locks alive, so it is reset on
    // success and failure alike.
    sqlite3_reset(statement);
    return done;
}

// Looks in the held records first, since the row may have an older number. An empty result stands
// for an absent row as well as for a database that could not be read.
std::optional<ANLPropertyRecord> ANLAnalyticsPropertiesStore::propertyRecordForTrackingId(const std::string& trackingId) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    if (trackingId.empty()) {
        ANL_LOG_ERROR("Received empty tracking id");
        return std::nullopt;
    }
    if (auto held = heldRecords_.find(trackingId); held != heldRecords_.end()) return held->second;
    if (!sqlStore_->ensureOpenDatabase()) return std::nullopt;
    sqlite3_stmt* statement = sqlStore_->statementForQuery(selectSql());
    if (!statement) {
        ANL_LOG_ERROR("Failed to construct 'select' sql statement");
        return std::nullopt;
    }
    sqlite3_reset(statement);
    if (sqlite3_bind_text(statement, 1, trackingId.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        ANL_LOG_ERROR("Failed to bind text '" + trackingId + "' to select statement");
        sqlStore_->removeStatementForQuery(selectSql());
        return std::nullopt;
    }
    std::optional<ANLPropertyRecord> record;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        // sqlite3_column_int64 turns NULL into 0, which is a valid hit number, so NULL is tested
        // first and kept as no number.
        record = ANLPropertyRecord{trackingId, columnText(statement, 1),
                                   sqlite3_column_type(statement, 2) == SQLITE_NULL
                                       ? std::nullopt
                                       : std::optional<int64_t>(sqlite3_column_int64(statement, 2)),
                                   sqlite3_column_double(statement, 3), sqlite3_column_int64(statement, 4) != 0};
    } else {
        ANL_LOG_INFO("Record for tracking id " + trackingId + " not found");
    }
    sqlite3_reset(statement);
    return record;
}

// Returns true only to the call that changed the flag; an id already flagged gives false, as does
// a missing record or a failed write.
bool ANLAnalyticsPropertiesStore::setCheckedIAdCampaignForTrackingId(const std::string& trackingId) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    std::optional<ANLPropertyRecord> record = propertyRecordForTrackingId(trackingId);
    if (!record) {
        ANL_LOG_ERROR("Attempted to set iAd flag for tracking ID with no record");
        return false;
    }
    if (record->checkedIAdCampaign) return false;
    record->checkedIAdCampaign = true;
    if (!writeRecord(*record, false)) return false;
    // The row just written holds the last number too.
    heldRecords_.erase(trackingId);
    return true;
}

bool ANLAnalyticsPropertiesStore::clearPropertiesTable() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
    // Emptied before the delete: a held record left behind would be put back into the table by the
    // next writeHeldHitNumbers.
    heldRecords_.clear();
    if (!sqlStore_->ensureOpenDatabase()) return false;
    sqlite3_stmt* statement = sqlStore_->statementForQuery(deleteSql());
    if (!statement) {
        ANL_LOG_ERROR("Failed to construct 'delete' sql statement");
        return false;
    }
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
}
