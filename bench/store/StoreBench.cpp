// Object-store benchmark: 100,000 small records (a URL, a date, a small
// integer) inserted, saved in one transaction and fetched back, through the
// object store against the same work done in the same run by
//   - a prepared-statement loop (the program a programmer would write on
//     SQLite itself), in-process like the store, timed by the CPU of this
//     process and the wall clock;
//   - the sqlite3 shell reading the work as SQL text, timed as a whole
//     process against the store's work as a whole process (this program
//     started again to do only that).
// All three use the store's own schema (read back from its file) and its
// journal settings. Goal: the store within 2x of either.

#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"
#include "platform/store/ObjectContext.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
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
constexpr int kRounds = 3;
constexpr const char* kThroughTheStore = "--through-the-store";

struct Cost {
    double cpu = 1e9;
    double wall = 1e9;
    void keepBest(double cpuSeconds, double wallSeconds) {
        cpu = std::min(cpu, cpuSeconds);
        wall = std::min(wall, wallSeconds);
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
// journal settings, read from its file.
struct StoreSettings {
    std::vector<std::string> schema;
    std::string pragmas;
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

// The yardstick a programmer would write: one prepared statement inserting
// every record in one transaction, then every row selected in the same order.
bool preparedStatementLoop(const std::string& path, const StoreSettings& settings) {
    removeDatabase(path);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, settings.pragmas.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const std::string& statement : settings.schema)
        ok = ok && sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Hit (url, timestamp, retries) VALUES (?, ?, ?)", -1, &insert,
                                  nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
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
    if (!ok || sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    sqlite3_stmt* select = nullptr;
    size_t rows = 0, bytes = 0;
    if (sqlite3_prepare_v2(db, "SELECT _pk, url, timestamp, retries FROM Hit ORDER BY timestamp", -1, &select, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            ++rows;
            bytes += size_t(sqlite3_column_bytes(select, 1)) + size_t(sqlite3_column_int(select, 3));
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows == static_cast<size_t>(kRecords) && bytes > 0;
}

// The shell's script: the same settings, table and indexes, every insert in
// one transaction, then every row selected in the same order.
std::string writeShellScript(const std::filesystem::path& directory, const StoreSettings& settings) {
    const std::string script = (directory / "records.sql").string();
    std::ofstream out(script);
    out << settings.pragmas << "\n";
    for (const std::string& statement : settings.schema)
        out << statement << ";\n";
    out << "BEGIN;\n";
    for (int i = 0; i < kRecords; ++i)
        out << "INSERT INTO Hit (url, timestamp, retries) VALUES ('" << urlOf(i) << "', " << 1'700'000'000 + i
            << ", " << i % 7 << ");\n";
    out << "COMMIT;\nSELECT _pk, url, timestamp, retries FROM Hit ORDER BY timestamp;\n";
    return script;
}

// Runs `work` in this process; its CPU (the whole process's) and wall time.
template <class Work> bool timeInProcess(Cost& cost, Work work) {
    const double cpu = bench::ownCpuSeconds(), wall = wallSeconds();
    if (!work())
        return false;
    cost.keepBest(bench::ownCpuSeconds() - cpu, wallSeconds() - wall);
    return true;
}

bool timeProcess(Cost& cost, const std::vector<std::string>& command) {
    const bench::ProcessCost process = bench::runProcess(command);
    if (!process.succeeded)
        return false;
    cost.keepBest(process.cpuSeconds, process.wallSeconds);
    return true;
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
        const bool ok = timeInProcess(store, [&] { return throughTheStore(storeFile); }) &&
                        timeInProcess(loop, [&] { return preparedStatementLoop(loopFile, settings); }) &&
                        timeProcess(storeProcess, {self, kThroughTheStore, storeFile}) &&
                        timeProcess(shell, {"bash", "-c", "sqlite3 \"$0\" < \"$1\"", shellFile, script});
        if (!ok) {
            std::printf("comparison skipped: a side failed (is the sqlite3 shell installed?)\n");
            std::filesystem::remove_all(directory);
            return;
        }
    }
    std::printf("  best of %d rounds; journal settings: %s\n", kRounds,
                settings.pragmas.empty() ? "the engine's defaults (rollback journal, synchronous=FULL)" : settings.pragmas.c_str());
    std::printf("  in-process:     object store      cpu %7.3f s  wall %7.3f s\n", store.cpu, store.wall);
    std::printf("                  prepared loop     cpu %7.3f s  wall %7.3f s\n", loop.cpu, loop.wall);
    std::printf("                  store / loop      cpu %5.2fx  wall %5.2fx  (goal: at most 2x)\n", store.cpu / loop.cpu,
                store.wall / loop.wall);
    std::printf("  whole process:  object store      cpu %7.3f s  wall %7.3f s\n", storeProcess.cpu, storeProcess.wall);
    std::printf("                  sqlite3 shell     cpu %7.3f s  wall %7.3f s\n", shell.cpu, shell.wall);
    std::printf("                  store / shell     cpu %5.2fx  wall %5.2fx  (goal: at most 2x); %s at the end\n",
                storeProcess.cpu / shell.cpu, storeProcess.wall / shell.wall, bench::machineLoad().c_str());
    bench::printRow({"object store: 100,000 records saved and fetched, CPU", bench::formatted("%.3f s", store.cpu),
                     bench::formatted("prepared-statement loop %.3f s", loop.cpu), bench::ratioText(store.cpu / loop.cpu),
                     "<= 2x", bench::Compared::InProcessLoops});
    bench::printRow({"object store: 100,000 records saved and fetched, CPU", bench::formatted("%.3f s", storeProcess.cpu),
                     bench::formatted("sqlite3 shell %.3f s", shell.cpu), bench::ratioText(storeProcess.cpu / shell.cpu),
                     "<= 2x", bench::Compared::WholeProcesses});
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
