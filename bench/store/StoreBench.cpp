// Object-store benchmark: 100,000 small records (a URL, a date, a small
// integer) inserted, saved in one transaction and fetched back, through the
// object store against the same work done by the sqlite3 shell in one
// transaction, in the same run. Each side is timed by the CPU time it used
// (the shell's whole process, parsing its SQL text included) and by the wall
// clock. Goal: the store within 2x of the shell.

#include "platform/store/ObjectContext.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

using namespace platform;

constexpr int kRecords = 100'000;
constexpr int kRounds = 3;

struct Cost {
    double cpu = 1e9;
    double wall = 1e9;
};

double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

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
bool throughTheStore(const std::string& path, size_t* fetched) {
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
    *fetched = hits->size();
    return bytes > 0;
}

// The shell's script: the same table and indexes, every insert in one
// transaction, then every row selected in the same order.
std::string writeShellScript(const std::filesystem::path& directory) {
    const std::string script = (directory / "records.sql").string();
    std::ofstream out(script);
    out << "CREATE TABLE Hit (_pk INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT, timestamp REAL, retries "
           "INTEGER);\n"
           "CREATE INDEX hit_url ON Hit (url);\nCREATE INDEX hit_timestamp ON Hit (timestamp);\nBEGIN;\n";
    for (int i = 0; i < kRecords; ++i)
        out << "INSERT INTO Hit (url, timestamp, retries) VALUES ('" << urlOf(i) << "', " << 1'700'000'000 + i
            << ", " << i % 7 << ");\n";
    out << "COMMIT;\nSELECT _pk, url, timestamp, retries FROM Hit ORDER BY timestamp;\n";
    return script;
}

void compareWithTheShell() {
    const auto directory = std::filesystem::temp_directory_path() / "store-bench";
    std::filesystem::create_directories(directory);
    const std::string script = writeShellScript(directory);
    const std::string shellFile = (directory / "shell.sql").string();
    const std::string storeFile = (directory / "store.sql").string();

    Cost shell, store;
    size_t fetched = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(shellFile);
        double cpu = cpuSeconds(RUSAGE_CHILDREN), wall = wallSeconds();
        if (std::system(("sqlite3 '" + shellFile + "' < '" + script + "' > /dev/null").c_str()) != 0) {
            std::printf("comparison skipped: the sqlite3 shell failed\n");
            return;
        }
        shell.cpu = std::min(shell.cpu, cpuSeconds(RUSAGE_CHILDREN) - cpu);
        shell.wall = std::min(shell.wall, wallSeconds() - wall);

        cpu = cpuSeconds(RUSAGE_SELF), wall = wallSeconds();
        if (!throughTheStore(storeFile, &fetched) || fetched != static_cast<size_t>(kRecords)) {
            std::printf("comparison skipped: the object store failed\n");
            return;
        }
        store.cpu = std::min(store.cpu, cpuSeconds(RUSAGE_SELF) - cpu);
        store.wall = std::min(store.wall, wallSeconds() - wall);
    }
    std::printf("%d records inserted in one transaction and fetched back (best of %d)\n", kRecords, kRounds);
    std::printf("  sqlite3 shell   cpu %7.3f s  wall %7.3f s\n", shell.cpu, shell.wall);
    std::printf("  object store    cpu %7.3f s  wall %7.3f s\n", store.cpu, store.wall);
    std::printf("  store / shell   cpu %5.2fx  wall %5.2fx  (goal: at most 2x)\n", store.cpu / shell.cpu,
                store.wall / shell.wall);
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
    compareWithTheShell();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
