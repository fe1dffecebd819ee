#pragma once
// The analytics SDK's one process-wide entry point: trackers by name, the
// default tracker, the logger every SDK line goes through, the one
// dispatcher, the dry-run, opt-out and exception-reporting switches, and the
// SDK's own run-loop thread "ANLThread".

#include "platform/foundation/Mutex.h"
#include "Analytics/Tracking/ANLDispatchSender.h"
#include "Analytics/Tracking/ANLShared.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ANLTracker;
namespace platform {
class Thread;
}

class ANL {
public:
    // Makes the dispatcher, given the instance's own trackers by tracking id.
    using DispatcherFactory = std::function<std::shared_ptr<ANLDispatchSender>(ANLTrackerSource trackers)>;

    // User-defaults key of the date of the installation's first start.
    static constexpr const char* kFirstInitTimeStampKey = anl::kFirstInitTimeStampKey;

    // The one instance, made on first use (safely under concurrent first calls).
    static ANL& sharedInstance();
    // The shared instance's logger.
    static std::shared_ptr<ANLLogger> sharedLogger();
    // The SDK's own thread "ANLThread" with its run loop, started on first use
    // and running until the process ends. The dispatcher, the stores and the
    // connections do their work there.
    static std::shared_ptr<platform::Thread> thread();
    // How the dispatcher is made, now and whenever it must be made again; by
    // default the batching dispatcher over the stores in the Library directory.
    // Without a factory (null) there is no dispatcher, and no tracker can be made.
    static void setDispatcherFactory(DispatcherFactory factory);
    static DispatcherFactory defaultDispatcherFactory();

    ANL(const ANL&) = delete;
    ANL& operator=(const ANL&) = delete;

    // The tracker stored under the trimmed name, or a new one whose "&tid" is
    // the tracking id; the first tracker made becomes the default. Null (with
    // an error line) for a blank name or when no dispatcher can be made.
    std::shared_ptr<ANLTracker> trackerWithName(const std::string& name, const std::string& trackingId);
    std::shared_ptr<ANLTracker> trackerWithTrackingId(const std::string& trackingId);
    void removeTrackerByName(const std::string& name);
    // The default tracker is not owned: it is gone once nothing else holds it.
    std::shared_ptr<ANLTracker> defaultTracker();
    void setDefaultTracker(const std::shared_ptr<ANLTracker>& tracker);
    std::map<std::string, std::shared_ptr<ANLTracker>> trackers();

    // The dispatcher, made on first need; null (with an error line) when it cannot be made.
    std::shared_ptr<ANLDispatchSender> dispatcher() WT_EXCLUDES(mutex_);
    // Forwarded to the dispatcher (no effect, and "" or 0, without one).
    std::string clientId() WT_EXCLUDES(mutex_);
    double dispatchInterval() WT_EXCLUDES(mutex_);
    void setDispatchInterval(double seconds) WT_EXCLUDES(mutex_);
    void dispatch() WT_EXCLUDES(mutex_);
    void dispatchWithCompletionHandler(std::function<void(ANLDispatchOutcome)> handler) WT_EXCLUDES(mutex_);

    bool trackUncaughtExceptions();
    void setTrackUncaughtExceptions(bool track);
    bool dryRun();
    void setDryRun(bool dryRun);
    bool optOut();
    void setOptOut(bool optOut) WT_EXCLUDES(mutex_);

    std::shared_ptr<ANLLogger> logger();
    // Replaces the logger (a null logger silences the SDK).
    void setLogger(std::shared_ptr<ANLLogger> logger);

    // Stops periodic dispatch and drops the trackers, the default tracker and
    // the dispatcher, waits until everything already queued on the analytics
    // thread has run, then deletes the hit store files ("analytics-v2.sql",
    // "analytics-v3.sql" in the Library directory). The logger and the
    // switches keep their values.
    void reset() WT_EXCLUDES(mutex_);

private:
    ANL();

    // The dispatcher, made (outside the lock) if there is none yet.
    std::shared_ptr<ANLDispatchSender> makeDispatcher() WT_EXCLUDES(mutex_);
    // Tells the dispatcher the opt-out switch, outside the lock.
    void tellOptOut(const std::shared_ptr<ANLDispatchSender>& sender, bool optOut) WT_EXCLUDES(mutex_);

    platform::Mutex mutex_;
    bool trackUncaughtExceptions_ WT_GUARDED_BY(mutex_) = false;
    bool dryRun_ WT_GUARDED_BY(mutex_) = false;
    bool optOut_ WT_GUARDED_BY(mutex_) = false;
    std::shared_ptr<ANLDispatchSender> dispatcher_ WT_GUARDED_BY(mutex_);
    std::map<std::string, std::shared_ptr<ANLTracker>> trackers_ WT_GUARDED_BY(mutex_);
    std::weak_ptr<ANLTracker> defaultTracker_ WT_GUARDED_BY(mutex_);
};
