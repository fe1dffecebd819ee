#pragma once
// A small wrapper around one SQLite database file in the Library directory:
// opened on first use, checked with a quick integrity check, deleted and
// recreated when the file is damaged or no database (never for a passing
// failure such as a lock or a full disk), with prepared statements cached by
// their SQL text. Every successful opening posts
// "ANLSqlStoreDidOpenDatabaseNotification" (with the store as its object) on
// the opening thread before the opening returns.
//
// A store bound to a run loop refuses (with an error line) to be used from any
// other thread: the shared store belongs to the analytics thread.
//
// A disk that cannot take the database (full, read-only, failing) is trouble
// of the disk (ANLStoreTrouble): said once when it starts and once when it
// ends; meanwhile the closed database is not opened again, and writes are not
// tried, until the next try is due.

#include "Analytics/Storage/ANLStoreTrouble.h"

#include "platform/foundation/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {
class RunLoop;
}

class ANLSqlStore : public platform::Object {
public:
    static constexpr const char* kDidOpenDatabaseNotification = "ANLSqlStoreDidOpenDatabaseNotification";
    // SQLite's result codes the callers look at.
    static constexpr int kResultError = 1;
    static constexpr int kResultRow = 100;
    static constexpr int kResultDone = 101;

    // "analytics-aux-v4.sql" in the Library directory, bound to the analytics thread.
    static std::shared_ptr<ANLSqlStore> sharedInstance();
    static std::string databaseDirectoryPath();

    // Null, with an error line, for an empty name or directory. Not opened yet.
    static std::shared_ptr<ANLSqlStore> make(const std::string& databaseName,
                                             const std::string& directory = databaseDirectoryPath());
    ~ANLSqlStore() override;

    const std::string& databaseName() const { return databaseName_; }
    const std::string& databasePath() const { return databasePath_; }
    bool isOpen() const { return database_ != nullptr; }
    // The connection's last error message; nothing while closed.
    std::optional<std::string> errorMessage() const;

    // Only this loop's thread may use the store (none: any one thread at a time).
    void setOwnerRunLoop(std::shared_ptr<platform::RunLoop> loop) { owner_ = std::move(loop); }
    // True on the owning thread (or without an owner); otherwise an error line and false.
    bool onOwnerThread() const;

    // False, with a line unless the disk's trouble says it, when the database cannot be opened.
    bool ensureOpenDatabase();

    // A statement failed with the SQLite result code: true when it is trouble of
    // the disk, which starts (one warning) or goes on.
    bool noteFailure(int resultCode, const std::string& what);
    // A write was taken: the disk's trouble, if any, ends (one warning).
    void noteWritten();
    // Whether the disk may be written now (no trouble, or its next try is due).
    bool mayWrite() const { return trouble_.mayTry(); }
    bool hasDiskTrouble() const { return trouble_.active(); }
    unsigned failedDiskTries() const { return trouble_.failures(); }
    // The closing error's message, if any.
    std::optional<std::string> closeDatabase();
    bool closeAndDeleteDatabase();

    bool tableExists(const std::string& table);
    bool dropTableWithName(const std::string& table);
    uint64_t rowCountForTableWithName(const std::string& table);

    // Cached statements, reset before they are handed out again by their owner.
    sqlite3_stmt* statementForQuery(const std::string& sql);
    void removeStatementForQuery(const std::string& sql);
    void finalizeAndClearStatements();
    // An uncached statement (the caller finalizes it); null on failure.
    sqlite3_stmt* prepareSql(const std::string& sql);
    // Prepares, steps once and finalizes; SQLite's result code.
    int executeSql(const std::string& sql);

    // Groups the writes that follow into one transaction (a no-op when one is open).
    bool beginTransaction();
    bool commitTransaction();

private:
    enum class OpenResult { Open, Damaged, Failed };

    ANLSqlStore(std::string databaseName, std::string databasePath);
    OpenResult openAndValidateDatabase();
    bool clearImmutableMark() const;
    // An error line for the failure, unless it is trouble of the disk (said once).
    void failedWith(int resultCode, const std::string& what);

    const std::string databaseName_;
    const std::string databasePath_;
    std::shared_ptr<platform::RunLoop> owner_;
    sqlite3* database_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statementCache_;
    bool inTransaction_ = false;
    ANLStoreTrouble trouble_;
};
