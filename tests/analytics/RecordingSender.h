#pragma once
// Test doubles for the analytics SDK: a dispatcher that records what trackers
// queue and what the entry point forwards, and a logger that records lines.

#include "Analytics/Tracking/ANLDispatchSender.h"
#include "Analytics/Tracking/ANLIdentityStore.h"
#include "Analytics/Tracking/ANLLogger.h"
#include "Analytics/Tracking/ANLTrackerModel.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class RecordingSender : public ANLDispatchSender {
public:
    void queueDispatch(const ANLParameters& hit) override {
        std::lock_guard lock(mutex);
        hits.push_back(hit);
    }
    // Builds the model's dictionary at once, as the dispatcher does on its thread
    // (or keeps the model for the test to build later).
    void queueModel(std::shared_ptr<ANLTrackerModel> model) override {
        if (onModel) onModel();
        if (keepModels) {
            std::lock_guard lock(mutex);
            models.push_back(std::move(model));
            return;
        }
        queueDispatch(model->buildDictionary());
    }
    std::shared_ptr<ANLIdentityStore> dataStore() override { return store; }
    std::string clientId() override { return store->clientId(); }
    double dispatchInterval() override { return interval; }
    void setDispatchInterval(double seconds) override { interval = seconds; }
    void dispatch() override { ++dispatchCount; }
    void dispatchWithCompletionHandler(std::function<void(ANLDispatchOutcome)> handler) override {
        ++dispatchCount;
        handler(ANLDispatchOutcome::NoData);
    }
    void optOutChanged(bool value) override {
        optOut = value;
        if (onOptOut) onOptOut(value);
    }

    std::vector<ANLParameters> takeHits() {
        std::lock_guard lock(mutex);
        return std::exchange(hits, {});
    }

    std::mutex mutex;
    std::vector<ANLParameters> hits;
    bool keepModels = false;
    // Runs in queueModel before the model is taken (set before hits flow).
    std::function<void()> onModel;
    std::vector<std::shared_ptr<ANLTrackerModel>> models;
    std::shared_ptr<ANLMemoryIdentityStore> store = std::make_shared<ANLMemoryIdentityStore>();
    double interval = 120.0;
    int dispatchCount = 0;
    // The last opt-out the entry point told; the hook runs after it is kept (set before the sender is handed out).
    bool optOut = false;
    std::function<void(bool)> onOptOut;
};

class RecordingLogger : public ANLLogger {
public:
    void verbose(const std::string& m) override { record(ANLLogLevel::Verbose, m); }
    void info(const std::string& m) override { record(ANLLogLevel::Info, m); }
    void warning(const std::string& m) override { record(ANLLogLevel::Warning, m); }
    void error(const std::string& m) override { record(ANLLogLevel::Error, m); }
    ANLLogLevel logLevel() const override { return ANLLogLevel::Verbose; }
    void setLogLevel(ANLLogLevel) override {}

    // Whether a line at `level` ends with `text`.
    bool has(ANLLogLevel level, const std::string& text) const {
        for (const auto& [l, m] : lines()) {
            if (l == level && m.size() >= text.size() && m.compare(m.size() - text.size(), text.size(), text) == 0) {
                return true;
            }
        }
        return false;
    }

    // A copy of the lines so far: the SDK's threads may log while a test reads.
    std::vector<std::pair<ANLLogLevel, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void record(ANLLogLevel level, const std::string& m) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(level, m);
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<ANLLogLevel, std::string>> lines_;
};
