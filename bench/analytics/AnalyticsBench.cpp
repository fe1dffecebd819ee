// Analytics throughput, whole path against yardsticks measured in the same run:
//   send -> stored     hits handed to the dispatcher as a tracker hands them
//                      (model copies), built, numbered and stored; against
//                      plain SQLite inserts of rows of the same size, one
//                      transaction per row (what storing each hit durably
//                      costs without grouping) and all rows in one transaction.
//   stored -> delivered  the stored hits sent to the loopback collector in
//                      gzip batches; against the same requests posted
//                      straight through the URL session.
// Goal: at least 5,000 hits/s stored, sustained, and every hit delivered.

#include "Analytics/Library/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Library/ANLBatchingDispatcher.h"
#include "Analytics/Library/ANLDataStore.h"
#include "Analytics/Library/ANLLogger.h"
#include "Analytics/Library/ANL.h"
#include "Analytics/Library/ANLSqlStore.h"
#include "Analytics/Library/ANLTrackerModel.h"

#include "analytics/Collector.h"

#include "platform/http/URLSession.h"
#include "platform/runloop/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <sqlite3.h>
#include <string>

namespace {

constexpr int kHits = 20'000;
constexpr int kYardstickRows = 2'000;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string scratch() {
    char pattern[] = "/tmp/analytics-bench-XXXXXX";
    return ::mkdtemp(pattern) ? pattern : "/tmp";
}

// Rows of the stored hits' size, one transaction each or all in one; rows per second.
double sqliteRowsPerSecond(const std::string& path, size_t rowBytes, bool oneTransaction) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE hit (timestamp REAL, parameters BLOB)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO hit VALUES (?, ?)", -1, &insert, nullptr);
    const std::string blob(rowBytes, 'x');
    const double start = now();
    if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kYardstickRows; ++i) {
        sqlite3_bind_double(insert, 1, i);
        sqlite3_bind_blob(insert, 2, blob.data(), int(blob.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double rate = kYardstickRows / (now() - start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return rate;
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

} // namespace

int main() {
    ANL::sharedInstance().setLogger(nullptr); // lines are not what is measured
    Collector collector;
    const std::string directory = scratch();
    auto store = ANLDataStore::make(directory);
    store->setMaxHitCount(0); // every hit stays, so that every one can be counted
    auto properties = ANLAnalyticsPropertiesStore::make(ANLSqlStore::make("analytics-aux-v4.sql", directory));
    auto dispatcher = ANLBatchingDispatcher::make(
        store, properties, ANLBatchingDispatcher::Endpoints::withBases(collector.base(), collector.base()));
    dispatcher->setDispatchInterval(0);
    dispatcher->setCompletionQueue(platform::DispatchQueue::global());

    // send -> stored
    auto model = std::make_shared<ANLTrackerModel>(store);
    model->set("&tid", platform::Value("UA-BENCH-1"));
    const double sendStart = now();
    for (int i = 0; i < kHits; ++i) {
        dispatcher->queueModel(model->copyWithOverride({{"&t", platform::Value("event")},
                                                        {"&ec", platform::Value("bench")},
                                                        {"&ea", platform::Value("hit" + std::to_string(i))}}));
    }
    int64_t stored = 0;
    // Counting takes the analytics thread's time too: look now and then, not constantly.
    while ((stored = store->hitCount(nullptr)) < kHits && now() - sendStart < 300) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double storedRate = stored / (now() - sendStart);
    const std::optional<ANLHitRecords> sample = store->fetchHitsWithLimit(20, nullptr);
    const size_t rowBytes = std::filesystem::file_size(directory + "/analytics-v3.sql") / size_t(std::max<int64_t>(stored, 1));
    const double perRowCommit = sqliteRowsPerSecond(directory + "/yardstick.sql", rowBytes, false);
    const double oneCommit = sqliteRowsPerSecond(directory + "/yardstick.sql", rowBytes, true);

    // stored -> delivered
    std::vector<platform::URLRequest> requests;
    if (sample && sample->size() == 20) {
        const std::string payload = dispatcher->buildPayload(*sample);
        requests.assign(kHits / 20, dispatcher->requestBuilder().requestPostUrl(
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
    const double rawRequests = sessionRequestsPerSecond(requests);

    std::printf("analytics: %d hits\n", kHits);
    std::printf("  send -> stored      %8.0f hits/s  (%lld stored)\n", storedRate, static_cast<long long>(stored));
    std::printf("    yardstick: SQLite, one commit per row  %8.0f rows/s  -> ratio %.1fx\n", perRowCommit,
                storedRate / perRowCommit);
    std::printf("    yardstick: SQLite, all rows in one commit %8.0f rows/s  -> ratio %.2fx\n", oneCommit,
                storedRate / oneCommit);
    std::printf("  stored -> delivered %8.0f hits/s  (%zu received, %zu distinct, %lld left in the store)\n",
                deliveredRate, received.size(), distinct.size(), static_cast<long long>(store->hitCount(nullptr)));
    std::printf("    yardstick: the same gzip batches straight through the URL session %8.0f hits/s -> ratio %.2fx\n",
                rawRequests * 20, deliveredRate / (rawRequests * 20));
    const bool lost = distinct.size() != size_t(kHits);
    std::printf("  goal: >= 5000 hits/s stored: %s; no hit lost: %s\n", storedRate >= 5000 ? "met" : "NOT met",
                lost ? "NOT met" : "met");
    std::filesystem::remove_all(directory);
    return 0;
}
