/*
 * Keeps keychain items in one SQLite table and finds, adds, replaces, updates and removes them,
 * answering with kKeychain status codes. Every operation opens its own Connection, which creates
 * the file if needed and checks it before use, so a path change takes effect with the next
 * operation. Changes go through inTransaction, which commits only when the work reports success;
 * copyMatching reads with a single SELECT. Queries become a Where, whose SQL text and list of
 * binders must stay in step. The path override is the only state shared in memory and is guarded
 * by pathMutex.
 */
#include "platform/security/KeychainItemStore.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

platform::Mutex& pathMutex() {
    static platform::Mutex mutex;
    return mutex;
}
// Hands out a reference to the shared value, so the lock must be held for as long as the reference
// is used, not just for the call.
std::optional<std::string>& pathOverride() WT_REQUIRES(pathMutex()) {
    // Never destroyed: read on any thread until the process ends.
    static auto* path = new std::optional<std::string>;
    return *path;
}

// The store's one table. A file is taken as a store only when it holds
// exactly what this makes (see expectedSchema): a change here needs a
// migration of older files.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " class INTEGER NOT NULL, service TEXT NOT NULL, access_group TEXT NOT NULL,"
    " server TEXT NOT NULL, port INTEGER NOT NULL, protocol INTEGER NOT NULL, auth_type INTEGER NOT NULL,"
    " account TEXT NOT NULL, data BLOB NOT NULL, generic BLOB, label TEXT, comment TEXT,"
    " accessible INTEGER NOT NULL, synchronizable INTEGER NOT NULL,"
    " UNIQUE (class, service, access_group, server, port, protocol, auth_type, account))";

// The definitions of every object of the database (tables, indexes,
// triggers, views), in name order, into `rows`; SQLite's result code.
int schemaOf(sqlite3* db, std::vector<std::string>* rows) {
    // IFNULL matters for the index SQLite makes by itself for the UNIQUE rule: it has no SQL text,
    // and joining NULL to a string would turn the whole row into NULL. The fixed name order lets
    // two schemas be compared as plain vectors.
    return sqlite3_exec(
        db, "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->emplace_back(values[0] ? values[0] : "");
            return 0;
        },
        rows, nullptr);
}

// What kSchema makes of an empty database.
const std::vector<std::string>& expectedSchema() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* expected = new std::vector<std::string>([] {
        sqlite3* db = nullptr;
        std::vector<std::string> schema;
        // The reference schema is built in memory by the same SQLite library that reads the file,
        // so objects SQLite adds on its own, such as sqlite_sequence for AUTOINCREMENT, appear on
        // both sides of the comparison.
        const bool built = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                           sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                           schemaOf(db, &schema) == SQLITE_OK;
        sqlite3_close_v2(db);
        // Throwing here leaves the static uninitialised, so the next call tries again.
        if (!built) throw std::runtime_error("the keychain store's schema does not build");
        return schema;
    }());
    return *expected;
}

// Moves a damaged file to "<path>.corrupt-<unix seconds>" (then "-2", "-3",
// ... after it while such a file exists), never over an earlier one; the
// name it took, or nothing with errno set.
std::optional<std::string> moveAside(const std::string& path) {
    const std::string base = path + ".corrupt-" + std::to_string(static_cast<int64_t>(Clock::unixNow()));
    for (int number = 1; number <= 1000; ++number) {
        // The names run "items.sqlite.corrupt-1700000000", then the same with "-2", "-3" and so on
        // up to "-1000". Only a taken name moves the loop on; another error ends it.
        const std::string aside = number == 1 ? base : base + "-" + std::to_string(number);
        // A new link fails where the name is taken, so nothing is replaced.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            // For a moment the file has both names. If the old one cannot be removed, the new link
            // is taken back, so a failed move leaves the file where it was.
            if (::unlink(path.c_str()) == 0) return aside;
            // Saved because the unlink that follows may overwrite errno, which the caller puts in
            // its log line.
            const int failure = errno;
            ::unlink(aside.c_str());
            errno = failure;
            return std::nullopt;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

// One connection for one operation; closed when it goes.
class Connection {
public:
    ~Connection() {
        if (db_) sqlite3_close_v2(db_);
    }
    // Usable only after open has returned kKeychainSuccess; null before that.
    sqlite3* get() const { return db_; }

    // Opens (making the directory and file with owner-only modes) and checks
    // the store; a file that is not a usable store is moved aside once.
    int32_t open(const std::string& path) {
        // The first pass may find a damaged file and move it away, and the second then starts with
        // an empty one. If the second pass also ends in kKeychainDecode, the operation fails with
        // kKeychainIO instead of looping on.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int32_t status = tryOpen(path);
            // Only kKeychainDecode condemns the file. A locked or unreadable store gives
            // kKeychainIO and stays in place, since its contents may be perfectly good.
            if (status != kKeychainDecode) return status;
            // The connection is closed before the file moves, and db_ is cleared so that the
            // destructor cannot close the same handle twice.
            if (db_) sqlite3_close_v2(db_);
            db_ = nullptr;
            const auto aside = moveAside(path);
            if (!aside) {
                Log::writeFormat("Keychain store %s is damaged and cannot be moved aside: %s", path.c_str(),
                                 std::strerror(errno));
                return kKeychainIO;
            }
            std::error_code error;
            // SQLite finds these files by name alone. A journal left behind would be taken for
            // that of the new, empty store, so they follow the damaged file. Often none exists,
            // hence the ignored error.
            for (const char* suffix : {"-journal", "-wal", "-shm"})
                std::filesystem::rename(path + suffix, *aside + suffix, error);
            Log::writeFormat("Keychain store %s is damaged; moved aside to %s and started empty", path.c_str(),
                             aside->c_str());
        }
        return kKeychainIO;
    }

private:
    // The file is only read until it proves to be the store or an empty
    // database: a file of another program is moved aside as it was, its
    // tables and its mode untouched.
    int32_t tryOpen(const std::string& path) {
        const std::filesystem::path file(path);
        if (file.has_parent_path() && !std::filesystem::exists(file.parent_path()) &&
            !FileManager::createDirectory(file.parent_path().string(), true, nullptr, 0700))
            return kKeychainIO;
        // The file is created here and not by SQLite, so that it has owner-only mode from its
        // first moment. The open below leaves out SQLITE_OPEN_CREATE for the same reason. The
        // descriptor is kept for the later fchmod.
        const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return kKeychainIO;
        struct FileCloser {
            int fd;
            ~FileCloser() { ::close(fd); }
        } closer{fd};
        // SQLite may set db_ even when the open fails; the handle is then closed by open or by the
        // destructor.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
            return kKeychainIO;
        // Waits up to five seconds for a lock held by another connection before reporting busy. It
        // has to be set before the first read, which can already meet such a lock.
        sqlite3_busy_timeout(db_, 5000);
        std::vector<std::string> schema;
        // SQLite reads the file only when a first statement needs it, so a file that is no
        // database shows up here and not at sqlite3_open_v2.
        const int read = schemaOf(db_, &schema);
        if (read == SQLITE_NOTADB || read == SQLITE_CORRUPT) return kKeychainDecode;
        if (read != SQLITE_OK) return kKeychainIO;
        if (schema.empty()) {
            // A new file (or an empty database): the store is made in it.
            const int code = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
            if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return kKeychainDecode;
            if (code != SQLITE_OK) return kKeychainIO;
            schema.clear();
            // Read back instead of assumed: another process may have put something into the empty
            // file in the meantime, and IF NOT EXISTS would pass over an "items" table of a
            // different shape.
            if (schemaOf(db_, &schema) != SQLITE_OK) return kKeychainIO;
        }
        // Anything else than exactly the store's objects (another "items",
        // other tables, a trigger or an index of its own) is another program's.
        if (schema != expectedSchema()) return kKeychainDecode;
        // The store's own file is its owner's only, whatever its mode was.
        if (::fchmod(fd, 0600) != 0) return kKeychainIO;
        std::string check;
        // A healthy database answers with the single row "ok". The argument 1 stops the check at
        // the first problem, as one is enough to condemn the file.
        const int checked = sqlite3_exec(
            db_, "PRAGMA quick_check(1)",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &check, nullptr);
        if (checked == SQLITE_NOTADB || checked == SQLITE_CORRUPT || (checked == SQLITE_OK && check != "ok"))
            return kKeychainDecode;
        return checked == SQLITE_OK ? kKeychainSuccess : kKeychainIO;
    }

    // Owned; set by tryOpen and closed by open or the destructor.
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    // A failed prepare leaves stmt_ null, which sqlite3_finalize accepts. Callers check ok()
    // before they bind or step.
    Statement(sqlite3* db, const std::string& sql) { ok_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string need not outlive
    // it. The length is passed, so embedded zero bytes are kept.
    void bind(int index, const std::string& text) { sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT); }
    void bind(int index, int64_t number) { sqlite3_bind_int64(stmt_, index, number); }
    void bind(int index, const Data& bytes) {
        // An empty Data may have a null pointer, and SQLite would store that as NULL, which the
        // data column forbids. The "" literal gives a valid pointer with length 0 and so an empty
        // blob.
        sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : static_cast<const void*>(bytes.data()), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    // An unset optional is stored as NULL, a set but empty one as an empty value. copyMatching
    // relies on that difference to give back the same item.
    template <class T> void bind(int index, const std::optional<T>& value) {
        if (value) bind(index, *value);
        else sqlite3_bind_null(stmt_, index);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// " WHERE class = ? AND ..." for the set attributes, and their binder.
struct Where {
    std::string sql;
    // Entry k fills the (k+1)th placeholder of sql, so text and binder must be added together.
    // Each binder holds its own copy of the value and does not depend on the query staying alive.
    std::vector<std::function<void(Statement&, int)>> binds;
};
// The class is always compared, other attributes only when set; an unset one matches any value.
// With service and port set the text is " WHERE class = ? AND service = ? AND port = ?" and there
// are three binders in that order. Values travel only through placeholders, while the column names
// are literals from the calls below.
Where whereOf(const KeychainQuery& query) {
    Where where;
    where.sql = " WHERE class = ?";
    where.binds.push_back([c = static_cast<int64_t>(query.itemClass)](Statement& s, int i) { s.bind(i, c); });
    auto text = [&](const char* column, const std::optional<std::string>& value) {
        if (!value) return;
        where.sql += std::string(" AND ") + column + " = ?";
        where.binds.push_back([v = *value](Statement& s, int i) { s.bind(i, v); });
    };
    auto number = [&](const char* column, const std::optional<int32_t>& value) {
        if (!value) return;
        where.sql += std::string(" AND ") + column + " = ?";
        where.binds.push_back([v = static_cast<int64_t>(*value)](Statement& s, int i) { s.bind(i, v); });
    };
    text("service", query.service);
    text("access_group", query.accessGroup);
    text("server", query.server);
    number("port", query.port);
    number("protocol", query.protocol);
    number("auth_type", query.authenticationType);
    text("account", query.account);
    return where;
}

// For statements that return no rows; a row would count as kKeychainIO. A plain INSERT that meets
// the UNIQUE rule ends in SQLITE_CONSTRAINT and so becomes kKeychainDuplicateItem.
int32_t stepDone(Statement& statement) {
    const int code = sqlite3_step(statement.get());
    if (code == SQLITE_DONE) return kKeychainSuccess;
    if (code == SQLITE_CONSTRAINT) return kKeychainDuplicateItem;
    return kKeychainIO;
}

bool knownClass(KeychainItemClass itemClass) {
    return itemClass == KeychainItemClass::GenericPassword || itemClass == KeychainItemClass::InternetPassword;
}

// With `replace`, a row with the same UNIQUE key is deleted and a new one inserted. The item
// thereby gets a new id and moves to the end of copyMatching's order.
int32_t insert(sqlite3* db, const KeychainItem& item, bool replace) {
    if (!knownClass(item.itemClass)) return kKeychainParam;
    Statement statement(db, std::string(replace ? "INSERT OR REPLACE" : "INSERT") +
                                " INTO items (class, service, access_group, server, port, protocol, auth_type, account,"
                                " data, generic, label, comment, accessible, synchronizable)"
                                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!statement.ok()) return kKeychainIO;
    // Placeholders count from 1 and follow the column list above. A new column has to be added to
    // the list, the VALUES marks and these calls alike, and to the SELECT in copyMatching, whose
    // columns count from 0.
    statement.bind(1, static_cast<int64_t>(item.itemClass));
    statement.bind(2, item.service);
    statement.bind(3, item.accessGroup);
    statement.bind(4, item.server);
    statement.bind(5, static_cast<int64_t>(item.port));
    statement.bind(6, static_cast<int64_t>(item.protocol));
    statement.bind(7, static_cast<int64_t>(item.authenticationType));
    statement.bind(8, item.account);
    statement.bind(9, item.data);
    statement.bind(10, item.generic);
    statement.bind(11, item.label);
    statement.bind(12, item.comment);
    statement.bind(13, static_cast<int64_t>(item.accessible));
    statement.bind(14, static_cast<int64_t>(item.synchronizable));
    return stepDone(statement);
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    // The text is fetched before its size, because sqlite3_column_text may convert the value and
    // sqlite3_column_bytes then reports the length of the converted form.
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}
Data columnData(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
    // SQLite returns a null pointer for an empty blob as well as for NULL, so both become an empty
    // Data here. Callers that must tell them apart look at the column type first.
    return bytes ? Data(bytes, bytes + sqlite3_column_bytes(statement, column)) : Data();
}

// Runs the work inside one immediate transaction on a fresh connection.
template <class Work> int32_t inTransaction(Work&& work) {
    Connection connection;
    if (const int32_t status = connection.open(KeychainItemStore::path()); status != kKeychainSuccess) return status;
    // IMMEDIATE takes the write lock at the start. A plain BEGIN would take it at the first write,
    // and a transaction that had read before that could then fail as busy halfway through.
    if (sqlite3_exec(connection.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return kKeychainIO;
    // The work must finalise its statements before it returns, which its local Statement objects
    // do, so that none is still open at COMMIT or ROLLBACK. If it throws, closing the connection
    // undoes the transaction.
    const int32_t status = work(connection.get());
    if (status != kKeychainSuccess) {
        sqlite3_exec(connection.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return status;
    }
    return sqlite3_exec(connection.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? kKeychainSuccess : kKeychainIO;
}

} // namespace

// The override wins, then a non-empty environment variable, then the default file in the library
// directory. The override is copied while the lock is held, so a later change cannot touch the
// returned string.
std::string KeychainItemStore::path() {
    {
        platform::MutexLock lock(pathMutex());
        if (pathOverride()) return *pathOverride();
    }
    if (const char* variable = std::getenv(kPathVariable); variable && *variable) return variable;
    return Directories::library() + "/Keychains/items.sqlite";
}

void KeychainItemStore::setPathOverride(std::optional<std::string> path) {
    platform::MutexLock lock(pathMutex());
    pathOverride() = std::move(path);
}

// Matches are appended to `items` in id order, without clearing what is there. A null `items` only
// asks whether a match exists. When a read fails halfway, rows already appended stay in the vector
// although the status is kKeychainIO.
int32_t KeychainItemStore::copyMatching(const KeychainQuery& query, std::vector<KeychainItem>* items) {
    Connection connection;
    if (const int32_t status = connection.open(path()); status != kKeychainSuccess) return status;
    const Where where = whereOf(query);
    Statement statement(connection.get(),
                        "SELECT class, service, access_group, server, port, protocol, auth_type, account, data, generic,"
                        " label, comment, accessible, synchronizable FROM items" +
                            where.sql + " ORDER BY id");
    if (!statement.ok()) return kKeychainIO;
    for (size_t i = 0; i < where.binds.size(); ++i) where.binds[i](statement, static_cast<int>(i + 1));
    size_t found = 0;
    int code;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        ++found;
        if (!items) continue;
        sqlite3_stmt* row = statement.get();
        KeychainItem item;
        item.itemClass = static_cast<KeychainItemClass>(sqlite3_column_int(row, 0));
        item.service = columnText(row, 1);
        item.accessGroup = columnText(row, 2);
        item.server = columnText(row, 3);
        item.port = sqlite3_column_int(row, 4);
        item.protocol = sqlite3_column_int(row, 5);
        item.authenticationType = sqlite3_column_int(row, 6);
        item.account = columnText(row, 7);
        item.data = columnData(row, 8);
        // The type is checked because columnData returns an empty Data for NULL too, and an absent
        // attribute must stay unset.
        if (sqlite3_column_type(row, 9) != SQLITE_NULL) item.generic = columnData(row, 9);
        if (sqlite3_column_type(row, 10) != SQLITE_NULL) item.label = columnText(row, 10);
        if (sqlite3_column_type(row, 11) != SQLITE_NULL) item.comment = columnText(row, 11);
        item.accessible = sqlite3_column_int(row, 12);
        item.synchronizable = sqlite3_column_int(row, 13) != 0;
        items->push_back(std::move(item));
    }
    // The loop also ends on an error, so only SQLITE_DONE proves that every match was seen.
    if (code != SQLITE_DONE) return kKeychainIO;
    return found ? kKeychainSuccess : kKeychainItemNotFound;
}

int32_t KeychainItemStore::add(const KeychainItem& item) {
    // A generic password needs at least a service or an account; one of the two is enough.
    if (item.account.empty() && item.itemClass == KeychainItemClass::GenericPassword && item.service.empty()) return kKeychainParam;
    return inTransaction([&](sqlite3* db) { return insert(db, item, false); });
}

// One transaction covers both lists, so a failure at any entry undoes them all. Removals run after
// the inserts and therefore also delete a newly written item that they match. A removal that
// matches nothing is no error here, unlike in remove.
int32_t KeychainItemStore::replaceItems(const std::vector<KeychainItem>& items, const std::vector<KeychainQuery>& removals) {
    return inTransaction([&](sqlite3* db) -> int32_t {
        for (const auto& item : items)
            if (const int32_t status = insert(db, item, true); status != kKeychainSuccess) return status;
        for (const auto& query : removals) {
            const Where where = whereOf(query);
            Statement statement(db, "DELETE FROM items" + where.sql);
            if (!statement.ok()) return kKeychainIO;
            for (size_t i = 0; i < where.binds.size(); ++i) where.binds[i](statement, static_cast<int>(i + 1));
            if (const int32_t status = stepDone(statement); status != kKeychainSuccess) return status;
        }
        return kKeychainSuccess;
    });
}

int32_t KeychainItemStore::update(const KeychainQuery& query, const KeychainUpdate& changes) {
    return inTransaction([&](sqlite3* db) -> int32_t {
        std::string sets;
        std::vector<std::function<void(Statement&, int)>> binds;
        // Adds one column to the SET list together with its binder; a change that is not set
        // leaves its column out of the statement.
        auto set = [&](const char* column, auto value) {
            if (!value) return;
            sets += std::string(sets.empty() ? "" : ", ") + column + " = ?";
            binds.push_back([v = *value](Statement& s, int i) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int32_t> || std::is_same_v<std::decay_t<decltype(v)>, bool>)
                    s.bind(i, static_cast<int64_t>(v));
                else
                    s.bind(i, v);
            });
        };
        set("data", changes.data);
        set("generic", changes.generic);
        set("label", changes.label);
        set("comment", changes.comment);
        set("accessible", changes.accessible);
        set("synchronizable", changes.synchronizable);
        const Where where = whereOf(query);
        // With no changes given, assigning class to itself keeps the SQL valid and alters nothing,
        // yet matching rows are still counted, so the caller learns whether the item exists.
        if (sets.empty()) sets = "class = class";
        Statement statement(db, "UPDATE items SET " + sets + where.sql);
        if (!statement.ok()) return kKeychainIO;
        int index = 1;
        // SET placeholders come before those of WHERE in the text, so one running index serves
        // both. For a new label and accessible value on a query by class and service, the SET
        // values take 1 and 2 and the WHERE values 3 and 4.
        for (auto& bind : binds) bind(statement, index++);
        for (auto& bind : where.binds) bind(statement, index++);
        if (const int32_t status = stepDone(statement); status != kKeychainSuccess) return status;
        // sqlite3_changes counts the rows the UPDATE matched, even where the new values equal the
        // old ones.
        return sqlite3_changes(db) > 0 ? kKeychainSuccess : kKeychainItemNotFound;
    });
}

// Deletes every match, not just the first. A query with only its class set removes all items of
// that class.
int32_t KeychainItemStore::remove(const KeychainQuery& query) {
    return inTransaction([&](sqlite3* db) -> int32_t {
        const Where where = whereOf(query);
        Statement statement(db, "DELETE FROM items" + where.sql);
        if (!statement.ok()) return kKeychainIO;
        for (size_t i = 0; i < where.binds.size(); ++i) where.binds[i](statement, static_cast<int>(i + 1));
        if (const int32_t status = stepDone(statement); status != kKeychainSuccess) return status;
        return sqlite3_changes(db) > 0 ? kKeychainSuccess : kKeychainItemNotFound;
    });
}

} // namespace platform
