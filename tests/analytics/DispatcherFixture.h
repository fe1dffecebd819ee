/*
 * Builds the path a hit takes in these tests: the tracker hands it to the dispatcher, which keeps
 * it in the store until a dispatch sends it to the collector. The test thread starts the work,
 * then waits: counts and timer checks let the analytics thread finish first, and an outcome comes
 * back through a promise filled on another thread. makeDispatcher() runs before each test and can
 * run again after closeStores() over the same directory, so a test can look at what outlives a
 * restart.
 */
#pragma once
// A dispatcher over fresh stores in a scratch directory, sending to a
// collector server, with its outcomes reported on a global queue.

#include "Analytics/Dispatch/ANLBatchingDispatcher.h"
#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Storage/ANLDataStore.h"
#include "Analytics/Storage/ANLSqlStore.h"
#include "Analytics/Tracking/ANLTrackerImpl.h"

#include "analytics/Collector.h"

#include "platform/runloop/DispatchQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

class ScratchDirectory {
public:
    ScratchDirectory() {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/analytics-store-XXXXXX";
        path_ = ::mkdtemp(pattern) ? pattern : "";
    }
    ~ScratchDirectory() {
        // The overload taking an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class DispatcherFixture : public ::testing::Test {
protected:
    void SetUp() override { makeDispatcher(); }
    // The tracker goes before the dispatcher it was made with, and the wait lets work already
    // queued on the analytics thread finish before the members are destroyed.
    void TearDown() override {
        tracker.reset();
        dispatcher.reset();
        ANLBatchingDispatcher::waitForAnalyticsThread();
    }

    // Everything over the store let go and its files closed, as when the
    // process ends; makeDispatcher() opens them again as the next start does.
    void closeStores() {
        tracker.reset();
        dispatcher.reset();
        properties.reset();
        sqlStore.reset();
        store.reset();
        ANLBatchingDispatcher::waitForAnalyticsThread();
    }

    void makeDispatcher(ANLTrackerSource trackers = nullptr) {
        store = ANLDataStore::make(directory.path());
        sqlStore = ANLSqlStore::make("analytics-aux-v4.sql", directory.path());
        properties = ANLAnalyticsPropertiesStore::make(sqlStore);
        dispatcher = ANLBatchingDispatcher::make(
            store, properties, ANLBatchingDispatcher::Endpoints::withBases(collector.base(), collector.base()),
            std::move(trackers));
        // dispatchOnce() blocks the test thread, so the outcome has to be delivered on some other
        // thread.
        dispatcher->setCompletionQueue(platform::DispatchQueue::global());
        // With no interval there is no periodic dispatch, so hits stay stored until a test asks
        // for them to be sent.
        dispatcher->setDispatchInterval(0);
        tracker = ANLTrackerImpl::trackerWithDispatcher(dispatcher, "test");
        tracker->anlSet("&tid", std::string(kTrackingId));
    }

    // One dispatch and its outcome (waits at most 20 s).
    ANLDispatchOutcome dispatchOnce() {
        // Shared with the handler, so the promise still exists if the outcome arrives after the
        // wait below has given up.
        auto outcome = std::make_shared<std::promise<ANLDispatchOutcome>>();
        std::future<ANLDispatchOutcome> result = outcome->get_future();
        dispatcher->dispatchWithCompletionHandler([outcome](ANLDispatchOutcome o) { outcome->set_value(o); });
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no outcome";
            return ANLDispatchOutcome::NoData;
        }
        return result.get();
    }

    // Dispatches until nothing is left or a dispatch fails (at most `rounds` times).
    ANLDispatchOutcome dispatchAll(int rounds = 50) {
        ANLDispatchOutcome outcome = ANLDispatchOutcome::NoData;
        for (int i = 0; i < rounds && (outcome = dispatchOnce()) == ANLDispatchOutcome::Good;) ++i;
        return outcome;
    }

    int64_t storedHits() {
        ANLBatchingDispatcher::waitForAnalyticsThread();
        return store->hitCount(nullptr);
    }

    void sendEvents(int count, const std::string& label = "e") {
        for (int i = 0; i < count; ++i) {
            tracker->send({{"&t", platform::Value("event")}, {"&ec", platform::Value("c")},
                           {"&ea", platform::Value(label + std::to_string(i))}});
        }
    }

    bool hasTimer() {
        ANLBatchingDispatcher::waitForAnalyticsThread();
        return dispatcher->hasTimer();
    }

    static constexpr const char* kTrackingId = "UA-TEST-1";

    // Members are destroyed in reverse order: the stores go before the directory holding their
    // files, and the collector outlasts the dispatcher that sends to it.
    Collector collector;
    ScratchDirectory directory;
    std::shared_ptr<ANLDataStore> store;
    std::shared_ptr<ANLSqlStore> sqlStore;
    std::shared_ptr<ANLAnalyticsPropertiesStore> properties;
    std::shared_ptr<ANLBatchingDispatcher> dispatcher;
    std::shared_ptr<ANLTrackerImpl> tracker;
};
