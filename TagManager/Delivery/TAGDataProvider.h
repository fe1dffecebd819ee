#pragma once
// The tag manager's queue of hit URLs in "TM.sql" in the Library directory.
// Every read and write runs on the worker thread "TAGThread" (checked in
// debug builds); the public operations post their work there and return
// (inline when called on it).
// Each save first drops hits stored 30 days ago or earlier and the oldest
// beyond 2000, counting unsaved ones.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Date.h"
#include "platform/runloop/SequenceAffinity.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class ManagedObject;
class ObjectContext;
} // namespace platform

// One stored hit; read and changed on the worker thread only.
class TAGHit {
public:
    explicit TAGHit(std::shared_ptr<platform::ManagedObject> object) : object_(std::move(object)) {}
    std::string dispatchURL() const;
    std::optional<platform::Date> timestamp() const;
    // When a request for it first failed, and last failed.
    std::optional<platform::Date> dispatchTime() const;
    std::optional<platform::Date> lastDispatchTime() const;
    const std::shared_ptr<platform::ManagedObject>& object() const { return object_; }

private:
    std::shared_ptr<platform::ManagedObject> object_;
};

using TAGHitList = std::vector<TAGHit>;

// Posted by the application layer when it is about to resign active or end.
inline constexpr const char* kTAGApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kTAGApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

class TAGDataProvider : public std::enable_shared_from_this<TAGDataProvider> {
public:
    static constexpr uint32_t kDefaultMaxHitCount = 2000;
    static constexpr double kDefaultMaxHitAge = 2592000.0; // 30 days
    static constexpr double kRecentAttemptInterval = 120.0;

    // Opens "TM.sql" (or the file at `path`) on the worker thread.
    static std::shared_ptr<TAGDataProvider> create(std::string path = {});
    ~TAGDataProvider();

    void addHitWithURLString(const std::string& url);
    // The completion runs on the worker thread, after hasHits was set; it gets
    // nullopt when the fetch failed.
    void fetchHitsWithLimit(uint32_t limit, std::function<void(std::optional<TAGHitList>)> completion);
    void fetchNotRecentlyAttemptedHitsWithLimit(uint32_t limit,
                                                std::function<void(std::optional<TAGHitList>)> completion);
    void deleteHits(const TAGHitList& hits);
    void updateFailedHits(const TAGHitList& hits);
    // Saves pending changes and waits for it (the application resigning or ending).
    void onExit();
    // Waits until the work posted so far has run.
    void waitUntilIdle();

    // Whether the queue may hold hits: false until the store is open.
    bool hasHits() const { return hasHits_.load(); }
    // Heard on the worker thread whenever hasHits changes.
    void setHasHitsObserver(std::function<void(bool)> observer);

    uint32_t maxHitCount() const { return maxHitCount_.load(); }
    void setMaxHitCount(uint32_t count) { maxHitCount_ = count; }
    double maxHitAge() const { return maxHitAge_.load(); }
    void setMaxHitAge(double seconds) { maxHitAge_ = seconds; }
    const std::string& path() const { return path_; }

private:
    explicit TAGDataProvider(std::string path);
    void open();
    void save();
    bool deleteExcessHits();
    std::optional<size_t> hitCount();
    void setHasHits(bool value) WT_EXCLUDES(observerLock_);
    void fetch(uint32_t limit, std::optional<platform::Date> lastDispatchedBefore,
               std::function<void(std::optional<TAGHitList>)> completion);
    // Runs the body on the worker thread with this provider alive, dropping whatever it throws.
    void onWorker(std::function<void(TAGDataProvider&)> body, bool wait = false);

    const std::string path_;
    WT_SEQUENCE_AFFINITY(workerSequence_);
    std::shared_ptr<platform::ObjectContext> context_ WT_GUARDED_BY(workerSequence_); // worker thread only
    std::atomic<bool> hasHits_{false};
    std::atomic<uint32_t> maxHitCount_{kDefaultMaxHitCount};
    std::atomic<double> maxHitAge_{kDefaultMaxHitAge};
    platform::Mutex observerLock_;
    std::function<void(bool)> hasHitsObserver_ WT_GUARDED_BY(observerLock_);
    std::vector<uint64_t> exitObservers_ WT_GUARDED_BY(observerLock_);
};
