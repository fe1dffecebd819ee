// Analytics throughput, whole path against yardsticks measured in the same run:
//   send -> stored     hits handed to the dispatcher as a tracker hands them
//                      (model copies), built, numbered and stored; against
//                      the same rows (read back from the store's file)
//                      inserted into a table of the same schema by one
//                      prepared statement, one transaction per burst the
//                      dispatcher stored (its bursts are counted from its
//                      "Saved hit(s)" lines), with the store's own journal
//                      settings (write-ahead log, synchronous=NORMAL). The
//                      analytics thread's CPU per stored hit is set against
//                      the yardstick thread's CPU per row.
//   stored -> delivered  the stored hits sent to the loopback collector in
//                      gzip batches; against the same requests posted
//                      straight through the URL session.
// Each at 1,000, 20,000 and 100,000 hits, a fresh store and collector for
// each; what the collector received is read back page by page and every hit
// looked for.
// Goals (at 20,000 hits): at least 5,000 hits/s stored, the analytics
// thread's CPU per hit within 3x of the yardstick's per row, and every hit
// delivered (at every size).

#include "Analytics/Dispatch/ANLBatchRequest.h"
#include "Analytics/Dispatch/ANLBatchingDispatcher.h"
#include "Analytics/Entry/ANL.h"
#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Storage/ANLDataStore.h"
#include "Analytics/Storage/ANLSqlStore.h"
#include "Analytics/Tracking/ANLLogger.h"
#include "Analytics/Tracking/ANLTrackerModel.h"

#include "analytics/Collector.h"
#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"

#include "platform/http/URLSession.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <set>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// The goals are read at 20,000 hits; 1,000 shows what opening the store costs per hit, 100,000 that
// nothing is lost at a size where the collector's record no longer fits in one answer.
constexpr int kHitCounts[] = {1'000, 20'000, 100'000};
constexpr int kGoalHits = 20'000;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double threadCpuSeconds() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
}

// What the analytics thread has used so far, read on that thread: its CPU
// time, the kernel's part of it, and the page faults it took (memory first
// touched, or a file's pages mapped).
struct ThreadUse {
    double cpuSeconds = 0, systemSeconds = 0;
    long faults = 0;
    ThreadUse operator-(const ThreadUse& before) const {
        return {cpuSeconds - before.cpuSeconds, systemSeconds - before.systemSeconds, faults - before.faults};
    }
};

ThreadUse analyticsThreadUse() {
    ThreadUse use;
    ANL::thread()->runLoop()->performAndWait([&] {
        use.cpuSeconds = threadCpuSeconds();
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        use.systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
        use.faults = usage.ru_minflt + usage.ru_majflt;
    });
    return use;
}

std::string scratch() {
    char pattern[] = "/tmp/analytics-bench-XXXXXX";
    return ::mkdtemp(pattern) ? pattern : "/tmp";
}

// Keeps the sizes of the bursts the dispatcher stored (its verbose line per
// stored burst); every other line is dropped.
class BurstCounter : public ANLLogger {
public:
    void verbose(const std::string& message) override {
        static const std::string marker = "Saved hit(s): ";
        const size_t at = message.find(marker);
        if (at == std::string::npos) return;
        std::lock_guard lock(mutex_);
        bursts_.push_back(std::stoi(message.substr(at + marker.size())));
    }
    void info(const std::string&) override {}
    void warning(const std::string&) override {}
    void error(const std::string&) override {}
    ANLLogLevel logLevel() const override { return ANLLogLevel::Verbose; }
    void setLogLevel(ANLLogLevel) override {}
    std::vector<int> bursts() const {
        std::lock_guard lock(mutex_);
        return bursts_;
    }
    int hits() const {
        std::lock_guard lock(mutex_);
        return std::accumulate(bursts_.begin(), bursts_.end(), 0);
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> bursts_;
};

// The stored hits' table as the store made it: its schema and every row.
class StoredRows {
public:
    static constexpr const char* kTable = "ANLHit";

    explicit StoredRows(const std::string& path) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            each(db, std::string("SELECT sql FROM sqlite_master WHERE tbl_name = '") + kTable + "' AND sql IS NOT NULL",
                 [&](sqlite3_stmt* row) { schema_.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0))); });
            each(db, std::string("SELECT name FROM pragma_table_info('") + kTable + "') WHERE pk = 0",
                 [&](sqlite3_stmt* row) { columns_.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0))); });
            std::string names;
            for (const std::string& column : columns_) names += (names.empty() ? "\"" : ", \"") + column + "\"";
            each(db, "SELECT " + names + " FROM \"" + kTable + "\" ORDER BY rowid", [&](sqlite3_stmt* row) {
                for (int column = 0; column < int(columns_.size()); ++column)
                    values_.push_back(sqlite3_value_dup(sqlite3_column_value(row, column)));
            });
        }
        sqlite3_close(db);
    }
    ~StoredRows() {
        for (sqlite3_value* value : values_) sqlite3_value_free(value);
    }
    StoredRows(const StoredRows&) = delete;
    StoredRows& operator=(const StoredRows&) = delete;

    size_t rows() const { return columns_.empty() ? 0 : values_.size() / columns_.size(); }
    const std::vector<std::string>& schema() const { return schema_; }
    std::string insertStatement() const {
        std::string names, places;
        for (const std::string& column : columns_) {
            names += (names.empty() ? "\"" : ", \"") + column + "\"";
            places += places.empty() ? "?" : ", ?";
        }
        return std::string("INSERT INTO \"") + kTable + "\" (" + names + ") VALUES (" + places + ")";
    }
    void bind(sqlite3_stmt* insert, size_t row) const {
        for (size_t column = 0; column < columns_.size(); ++column)
            sqlite3_bind_value(insert, int(column) + 1, values_[row * columns_.size() + column]);
    }

private:
    template <class Each> static void each(sqlite3* db, const std::string& sql, Each&& handle) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return;
        while (sqlite3_step(statement) == SQLITE_ROW) handle(statement);
        sqlite3_finalize(statement);
    }

    std::vector<std::string> schema_;
    std::vector<std::string> columns_;
    std::vector<sqlite3_value*> values_;
};

struct YardstickCost {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    size_t rows = 0;
};

// The yardstick: the stored rows inserted again into a fresh file of the same
// schema and journal settings, by one prepared statement, one transaction per
// burst (in the bursts' order and sizes). Never inlined, so that callgrind's
// --toggle-collect can name it (bench/README.md counts it that way).
[[gnu::noinline]] YardstickCost preparedStatementBursts(const StoredRows& stored, const std::vector<int>& bursts, const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
    sqlite3* db = nullptr;
    YardstickCost cost;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return cost;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    for (const std::string& statement : stored.schema()) sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, stored.insertStatement().c_str(), -1, &insert, nullptr);
    const double cpu = threadCpuSeconds(), wall = now();
    size_t row = 0;
    bool failed = !insert;
    for (const int burst : bursts) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < burst && row < stored.rows() && !failed; ++i, ++row) {
            stored.bind(insert, row);
            failed = sqlite3_step(insert) != SQLITE_DONE;
            sqlite3_reset(insert);
        }
        failed = failed || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK;
    }
    cost.cpuSeconds = threadCpuSeconds() - cpu;
    cost.wallSeconds = now() - wall;
    cost.rows = failed ? 0 : row;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return cost;
}

// The same requests straight through a URL session, one after another; requests per second.
double sessionRequestsPerSecond(const std::vector<platform::URLRequest>& requests) {
    auto session = platform::URLSession::create(platform::URLSessionConfiguration::ephemeralConfiguration());
    const double start = now();
    for (const platform::URLRequest& request : requests) {
        auto task = session->dataTask(request);
        task->resume();
        while (task->state() != platform::URLSessionTaskState::Completed) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return double(requests.size()) / (now() - start);
}

void measure(int hitCount) {
    // The dispatcher's line per stored burst is counted; nothing is written.
    auto bursts = std::make_shared<BurstCounter>();
    ANL::sharedInstance().setLogger(bursts);
    Collector collector;
    const std::string directory = scratch();
    auto store = ANLDataStore::make(directory);
    store->setMaxHitCount(0); // every hit stays, so that every one can be counted
    auto properties = ANLAnalyticsPropertiesStore::make(ANLSqlStore::make("analytics-aux-v4.sql", directory));
    auto dispatcher = ANLBatchingDispatcher::make(
        store, properties, ANLBatchingDispatcher::Endpoints::withBases(collector.base(), collector.base()));
    dispatcher->setDispatchInterval(0);
    dispatcher->setCompletionQueue(platform::DispatchQueue::global());
    std::printf("analytics: %d hits; %s at the start\n", hitCount, bench::machineLoad().c_str());
    const std::string size = bench::formatted(" (%d hits)", hitCount);
    const bool goals = hitCount == kGoalHits;

    // send -> stored
    auto model = std::make_shared<ANLTrackerModel>(store);
    model->set("&tid", platform::Value("UA-BENCH-1"));
    const ThreadUse threadBefore = analyticsThreadUse();
    const double sendStart = now();
    for (int i = 0; i < hitCount; ++i) {
        dispatcher->queueModel(model->copyWithOverride({{"&t", platform::Value("event")},
                                                        {"&ec", platform::Value("bench")},
                                                        {"&ea", platform::Value("hit" + std::to_string(i))}}));
    }
    // Stored once the dispatcher's lines account for every hit: the analytics thread is not asked
    // to count while it stores (a count is work of its own on that thread), only once afterwards.
    while (bursts->hits() < hitCount && now() - sendStart < 300) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double storeSeconds = now() - sendStart;
    const ThreadUse threadUse = analyticsThreadUse() - threadBefore;
    const double threadCpu = threadUse.cpuSeconds;
    const int64_t stored = store->hitCount(nullptr);
    const double threadCpuPerHit = threadCpu / double(std::max<int64_t>(stored, 1));
    const double storedRate = double(stored) / storeSeconds;
    ANL::sharedInstance().setLogger(nullptr); // delivery's lines are not what is measured

    const StoredRows rows(directory + "/analytics-v3.sql");
    const std::vector<int> burstSizes = bursts->bursts();
    const YardstickCost yardstick = preparedStatementBursts(rows, burstSizes, directory + "/yardstick.sql");
    const double yardstickCpuPerRow = yardstick.cpuSeconds / double(std::max<size_t>(yardstick.rows, 1));
    const double yardstickWallPerRow = yardstick.wallSeconds / double(std::max<size_t>(yardstick.rows, 1));
    const std::optional<ANLHitRecords> sample = store->fetchHitsWithLimit(20, nullptr);

    // stored -> delivered
    std::vector<platform::URLRequest> requests;
    if (sample && sample->size() == 20) {
        const std::string payload = ANLBatchRequest::payload(*sample, ANLDispatchSettings{}.maxHitSize, nullptr);
        requests.assign(hitCount / 20, dispatcher->requestBuilder().requestPostUrl(
                                        collector.base() + "/batch", payload, ANLRequestBuilder::Gzip));
    }
    const double deliverStart = now();
    std::atomic<bool> done{false};
    std::function<void()> next = [&] {
        dispatcher->dispatchWithCompletionHandler([&](ANLDispatchOutcome outcome) {
            if (outcome == ANLDispatchOutcome::Good) next();
            else done = true;
        });
    };
    next();
    while (!done && now() - deliverStart < 600) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double deliverSeconds = now() - deliverStart;
    const std::vector<Collector::Hit> received = collector.hits();
    std::set<std::string> distinct;
    for (const Collector::Hit& hit : received) distinct.insert(Collector::value(hit, "ea"));
    const double deliveredRate = double(received.size()) / deliverSeconds;
    const double rawRate = sessionRequestsPerSecond(requests) * 20;

    const int largest = burstSizes.empty() ? 0 : *std::max_element(burstSizes.begin(), burstSizes.end());
    std::printf("  send -> stored      %8.0f hits/s  (%lld stored in %zu bursts, the largest %d hits)\n", storedRate,
                static_cast<long long>(stored), burstSizes.size(), largest);
    std::printf("    analytics thread CPU per stored hit %7.2f us (%.2f us of it in the kernel; %.2f page faults)\n",
                threadCpuPerHit * 1e6, threadUse.systemSeconds / double(std::max<int64_t>(stored, 1)) * 1e6,
                double(threadUse.faults) / double(std::max<int64_t>(stored, 1)));
    if (yardstick.rows == size_t(stored)) {
        std::printf("    yardstick: the same %zu rows by one prepared statement, one transaction per burst, WAL with "
                    "synchronous=NORMAL: %.2f us CPU per row, %8.0f rows/s\n",
                    yardstick.rows, yardstickCpuPerRow * 1e6, 1 / yardstickWallPerRow);
        std::printf("    analytics thread CPU per hit / yardstick CPU per row: %.2fx%s\n",
                    threadCpuPerHit / yardstickCpuPerRow, goals ? " (goal <= 3x)" : "");
    } else {
        std::printf("    yardstick failed: %zu of %lld rows inserted (%zu read back, %zu bursts)\n", yardstick.rows,
                    static_cast<long long>(stored), rows.rows(), burstSizes.size());
    }
    std::printf("  stored -> delivered %8.0f hits/s  (%zu received, %zu distinct, %lld left in the store)\n",
                deliveredRate, received.size(), distinct.size(), static_cast<long long>(store->hitCount(nullptr)));
    std::printf("    yardstick: the same gzip batches straight through the URL session %8.0f hits/s -> ratio %.2fx\n",
                rawRate, rawRate > 0 ? deliveredRate / rawRate : 0.0);
    const bool lost = distinct.size() != size_t(hitCount);
    if (goals) std::printf("  goal: >= 5000 hits/s stored: %s; ", storedRate >= 5000 ? "met" : "NOT met");
    std::printf("  no hit lost: %s; %s at the end\n", lost ? "NOT met" : "met", bench::machineLoad().c_str());
    if (yardstick.rows == size_t(stored)) {
        bench::printRow({"analytics: hits stored, CPU per hit (analytics thread)" + size,
                         bench::formatted("%.1f us", threadCpuPerHit * 1e6),
                         bench::formatted("prepared statement, a transaction per burst %.1f us/row", yardstickCpuPerRow * 1e6),
                         bench::ratioText(threadCpuPerHit / yardstickCpuPerRow), goals ? "<= 3x" : "",
                         bench::Compared::InProcessLoops});
        bench::printRow({"analytics: hits stored, wall per hit" + size,
                         bench::formatted("%.1f us (%.0f hits/s)", 1e6 / storedRate, storedRate),
                         bench::formatted("prepared statement %.1f us/row", yardstickWallPerRow * 1e6),
                         bench::ratioText(yardstickWallPerRow > 0 ? 1 / storedRate / yardstickWallPerRow : 0),
                         goals ? ">= 5000 hits/s" : "", bench::Compared::InProcessLoops});
    }
    if (deliveredRate > 0 && rawRate > 0)
        bench::printRow({"analytics: stored hits delivered, wall per hit" + size,
                         bench::formatted("%.1f us (%.0f hits/s)", 1e6 / deliveredRate, deliveredRate),
                         bench::formatted("same batches through the URL session %.1f us", 1e6 / rawRate),
                         bench::ratioText(rawRate / deliveredRate), lost ? "every hit (NOT met)" : "every hit (met)",
                         bench::Compared::InProcessLoops});
    std::filesystem::remove_all(directory);
}

} // namespace

// Hit counts named on the command line are measured alone (to profile one).
int main(int argc, char** argv) {
    if (argc > 1)
        for (int i = 1; i < argc; ++i) measure(std::stoi(argv[i]));
    else
        for (const int hits : kHitCounts) measure(hits);
    return 0;
}
