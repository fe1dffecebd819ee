// Object-store benchmark: 100,000 small records (a URL, a date, a small
// integer) inserted, saved in one transaction and fetched back, through the
// object store against the same work done in the same run by
//   - a prepared-statement loop (the program a programmer would write on
//     SQLite itself), in-process like the store, timed by the CPU of this
//     process and the wall clock;
//   - the sqlite3 shell reading the work as SQL text, timed as a whole
//     process against the store's work as a whole process (this program
//     started again to do only that).
// All three ask the engine for the same work: the store's own schema (read
// back from its file) made in one transaction, its journal settings, its
// quick integrity check at every opening (the store's default), every record
// in one transaction, every row read back in the same order with each of its
// columns. The loop opens its connection as the store does (no mutex of the
// engine's own). The sides take turns, the first of each pair alternating from
// round to round; medians with their range. Goals: the store within 1.5x of
// the loop, within 2x of the shell.

#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"
#include "platform/store/ObjectContext.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform;

constexpr int kRecords = 100'000;
constexpr int kRounds = 9;
constexpr const char* kThroughTheStore = "--through-the-store";

// Every round's CPU and wall seconds of one side.
struct Cost {
    std::vector<double> cpus;
    std::vector<double> walls;
    void add(double cpuSeconds, double wallSeconds) {
        cpus.push_back(cpuSeconds);
        walls.push_back(wallSeconds);
    }
    double cpu() const { return bench::median(cpus); }
    double wall() const { return bench::median(walls); }
    // "0.431 s (0.420-0.470)": the median and the range of the rounds.
    static std::string text(const std::vector<double>& values) {
        const bench::Spread spread = bench::spreadOf(values);
        return bench::formatted("%.3f s (%.3f-%.3f)", spread.median, spread.least, spread.most);
    }
};

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ObjectModelPtr hitModel() {
    EntityDescription hit{"Hit",
                          "",
                          {{"url", AttributeType::String, true, false},
                           {"timestamp", AttributeType::Date, true, false},
                           {"retries", AttributeType::Integer16}}};
    return ObjectModel::make({hit});
}

std::string urlOf(int i) {
    return "http://collector.test/hit?n=" + std::to_string(i);
}

// Inserts and saves every record, then fetches them all through a new store
// and reads each value; false on any failure.
bool throughTheStore(const std::string& path) {
    std::filesystem::remove(path);
    {
        auto store = PersistentStore::open(path, hitModel());
        if (!store)
            return false;
        auto context = ObjectContext::make(store);
        for (int i = 0; i < kRecords; ++i) {
            auto hit = context->insertObject("Hit");
            if (!hit)
                return false;
            hit->setValueForKey(urlOf(i), "url");
            hit->setValueForKey(Date::fromUnixTime(1'700'000'000.0 + i), "timestamp");
            hit->setValueForKey(i % 7, "retries");
        }
        if (!context->save())
            return false;
    }
    auto store = PersistentStore::open(path, hitModel());
    if (!store)
        return false;
    auto context = ObjectContext::make(store);
    auto hits = context->fetch({"Hit", {}, {{"timestamp", true}}});
    if (!hits)
        return false;
    size_t bytes = 0;
    for (const auto& hit : *hits)
        bytes += hit->valueForKey("url").stringOr().size() +
                 static_cast<size_t>(hit->valueForKey("retries").integerValue());
    return hits->size() == static_cast<size_t>(kRecords) && bytes > 0;
}

// The schema the store made (the record table and its indexes) and its
// journal settings, read from its file; the store's default opening runs the
// engine's quick integrity check (StoreOptions::verifyIntegrity).
struct StoreSettings {
    std::vector<std::string> schema;
    std::string pragmas;
    bool verifyIntegrity = StoreOptions().verifyIntegrity;
};

StoreSettings settingsOf(const std::string& path) {
    StoreSettings settings;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE tbl_name = 'Hit' AND sql IS NOT NULL ORDER BY type DESC",
                           -1, &row, nullptr);
        while (row && sqlite3_step(row) == SQLITE_ROW)
            settings.schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
        sqlite3_finalize(row);
        sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &row, nullptr);
        const bool wal = row && sqlite3_step(row) == SQLITE_ROW &&
                         std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)), "wal") == 0;
        sqlite3_finalize(row);
        // The store asks for synchronous=NORMAL with its write-ahead log and
        // keeps the engine's defaults otherwise.
        settings.pragmas = wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;" : "";
    }
    sqlite3_close(db);
    return settings;
}

void removeDatabase(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path + suffix);
}

// Opens the file as the store's connection does, with the store's check.
bool openLikeTheStore(const std::string& path, const StoreSettings& settings, sqlite3** db) {
    const int opened =
        sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK)
        return false;
    if (!settings.verifyIntegrity)
        return true;
    sqlite3_stmt* check = nullptr;
    const bool ok = sqlite3_prepare_v2(*db, "PRAGMA quick_check(1)", -1, &check, nullptr) == SQLITE_OK &&
                    sqlite3_step(check) == SQLITE_ROW &&
                    std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
    sqlite3_finalize(check);
    return ok;
}

// The yardstick a programmer would write: the schema made in one transaction,
// one prepared statement inserting every record in one transaction, then every
// row selected in the same order and each of its columns read.
bool preparedStatementLoop(const std::string& path, const StoreSettings& settings) {
    removeDatabase(path);
    sqlite3* db = nullptr;
    bool ok = openLikeTheStore(path, settings, &db) &&
              sqlite3_exec(db, settings.pragmas.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const std::string& statement : settings.schema)
        ok = ok && sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Hit (url, timestamp, retries) VALUES (?, ?, ?)", -1, &insert,
                                  nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kRecords; ++i) {
        const std::string url = urlOf(i);
        sqlite3_bind_text(insert, 1, url.c_str(), int(url.size()), SQLITE_STATIC);
        sqlite3_bind_double(insert, 2, 1'700'000'000.0 + i);
        sqlite3_bind_int(insert, 3, i % 7);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    db = nullptr;
    if (!ok || !openLikeTheStore(path, settings, &db)) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* select = nullptr;
    size_t rows = 0, bytes = 0;
    double seconds = 0;
    int64_t keys = 0;
    if (sqlite3_prepare_v2(db, "SELECT _pk, url, timestamp, retries FROM Hit ORDER BY timestamp", -1, &select, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            ++rows;
            keys += sqlite3_column_int64(select, 0);
            const unsigned char* url = sqlite3_column_text(select, 1);
            bytes += (url ? size_t(sqlite3_column_bytes(select, 1)) : 0) + size_t(sqlite3_column_int(select, 3));
            seconds += sqlite3_column_double(select, 2);
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows == static_cast<size_t>(kRecords) && bytes > 0 && keys > 0 && seconds > 0;
}

// The shell's script: the same settings, table and indexes made in one
// transaction, every insert in one transaction, the store's check of the file
// at its second opening, then every row selected in the same order.
std::string writeShellScript(const std::filesystem::path& directory, const StoreSettings& settings) {
    const std::string script = (directory / "records.sql").string();
    std::ofstream out(script);
    out << settings.pragmas << "\nBEGIN IMMEDIATE;\n";
    for (const std::string& statement : settings.schema)
        out << statement << ";\n";
    out << "COMMIT;\nBEGIN IMMEDIATE;\n";
    for (int i = 0; i < kRecords; ++i)
        out << "INSERT INTO Hit (url, timestamp, retries) VALUES ('" << urlOf(i) << "', " << 1'700'000'000 + i
            << ", " << i % 7 << ");\n";
    out << "COMMIT;\n";
    if (settings.verifyIntegrity)
        out << "PRAGMA quick_check(1);\n";
    out << "SELECT _pk, url, timestamp, retries FROM Hit ORDER BY timestamp;\n";
    return script;
}

// Runs `work` in this process; its CPU (the whole process's) and wall time.
template <class Work> bool timeInProcess(Cost& cost, Work work) {
    const double cpu = bench::ownCpuSeconds(), wall = wallSeconds();
    if (!work())
        return false;
    cost.add(bench::ownCpuSeconds() - cpu, wallSeconds() - wall);
    return true;
}

bool timeProcess(Cost& cost, const std::vector<std::string>& command) {
    const bench::ProcessCost process = bench::runProcess(command);
    if (!process.succeeded)
        return false;
    cost.add(process.cpuSeconds, process.wallSeconds);
    return true;
}

// Runs the two in the order of the round: the first first on even rounds.
bool inTurn(int round, const std::function<bool()>& first, const std::function<bool()>& second) {
    return round % 2 == 0 ? first() && second() : second() && first();
}

void compare() {
    const auto directory = std::filesystem::temp_directory_path() / ("store-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::string storeFile = (directory / "store.sql").string();
    const std::string loopFile = (directory / "loop.sql").string();
    const std::string shellFile = (directory / "shell.sql").string();
    std::printf("%d records inserted in one transaction and fetched back; %s at the start\n", kRecords,
                bench::machineLoad().c_str());
    if (!throughTheStore(storeFile)) {
        std::printf("comparison skipped: the object store failed\n");
        return;
    }
    const StoreSettings settings = settingsOf(storeFile);
    const std::string script = writeShellScript(directory, settings);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    Cost store, loop, storeProcess, shell;
    for (int round = 0; round < kRounds; ++round) {
        removeDatabase(shellFile);
        const bool ok =
            inTurn(
                round, [&] { return timeInProcess(store, [&] { return throughTheStore(storeFile); }); },
                [&] { return timeInProcess(loop, [&] { return preparedStatementLoop(loopFile, settings); }); }) &&
            inTurn(
                round, [&] { return timeProcess(storeProcess, {self, kThroughTheStore, storeFile}); },
                [&] {
                    return timeProcess(shell, {"bash", "-c", "sqlite3 \"$0\" < \"$1\"", shellFile, script});
                });
        if (!ok) {
            std::printf("comparison skipped: a side failed (is the sqlite3 shell installed?)\n");
            std::filesystem::remove_all(directory);
            return;
        }
    }
    std::printf("  %d rounds, the sides alternated; medians (range); journal settings: %s; integrity check at "
                "every opening: %s\n",
                kRounds,
                settings.pragmas.empty() ? "the engine's defaults (rollback journal, synchronous=FULL)"
                                         : settings.pragmas.c_str(),
                settings.verifyIntegrity ? "yes" : "no");
    std::printf("  in-process:     object store      cpu %s  wall %s\n", Cost::text(store.cpus).c_str(),
                Cost::text(store.walls).c_str());
    std::printf("                  prepared loop     cpu %s  wall %s\n", Cost::text(loop.cpus).c_str(),
                Cost::text(loop.walls).c_str());
    std::printf("                  store / loop      cpu %5.2fx  wall %5.2fx  (goal: at most 1.5x)\n",
                store.cpu() / loop.cpu(), store.wall() / loop.wall());
    std::printf("  whole process:  object store      cpu %s  wall %s\n", Cost::text(storeProcess.cpus).c_str(),
                Cost::text(storeProcess.walls).c_str());
    std::printf("                  sqlite3 shell     cpu %s  wall %s\n", Cost::text(shell.cpus).c_str(),
                Cost::text(shell.walls).c_str());
    std::printf("                  store / shell     cpu %5.2fx  wall %5.2fx  (goal: at most 2x); %s at the end\n",
                storeProcess.cpu() / shell.cpu(), storeProcess.wall() / shell.wall(), bench::machineLoad().c_str());
    bench::printRow({"object store: 100,000 records saved and fetched, CPU", bench::formatted("%.3f s", store.cpu()),
                     bench::formatted("prepared-statement loop %.3f s", loop.cpu()),
                     bench::ratioText(store.cpu() / loop.cpu()), "<= 1.5x", bench::Compared::InProcessLoops});
    bench::printRow({"object store: 100,000 records saved and fetched, CPU",
                     bench::formatted("%.3f s", storeProcess.cpu()), bench::formatted("sqlite3 shell %.3f s", shell.cpu()),
                     bench::ratioText(storeProcess.cpu() / shell.cpu()), "<= 2x", bench::Compared::WholeProcesses});
    std::filesystem::remove_all(directory);
}

void BM_InsertAndSave1000(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() / "store-bench-small.sql").string();
    std::filesystem::remove(path);
    auto store = PersistentStore::open(path, hitModel());
    auto context = ObjectContext::make(store);
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto hit = context->insertObject("Hit");
            hit->setValueForKey(urlOf(n++), "url");
            hit->setValueForKey(Date::fromUnixTime(n), "timestamp");
        }
        benchmark::DoNotOptimize(context->save());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    context.reset();
    store.reset();
    std::filesystem::remove(path);
}
BENCHMARK(BM_InsertAndSave1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Started again by the comparison: only the store's work, as a whole process.
    if (argc == 3 && std::strcmp(argv[1], kThroughTheStore) == 0)
        return throughTheStore(argv[2]) ? 0 : 1;
    compare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
