#pragma once
// The tag manager's entry point: the one data layer (over the SQLite store),
// the open containers by id, preview links, the event listener that runs every
// open container's tags when a pushed update holds "event", the click-referrer
// listener, and dispatch of both hit queues (the tag manager's and analytics').
//
// Locking: the manager's lock may be held while a container's is taken
// (preview); a container never calls into the manager while holding its own.

#include "platform/foundation/Mutex.h"
#include "Analytics/Tracking/ANLDispatchSender.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TAGContainer;
class TAGContainerCallback;
class TAGDataLayer;
class TAGDataLayerPersistentStore;
class TAGDispatcher;
class TAGHitSender;
class TAGLogger;

class TAGManager : public std::enable_shared_from_this<TAGManager> {
public:
    static constexpr int32_t kRefreshModeStandard = 0;
    static constexpr int32_t kRefreshModeDefaultContainer = 1;

    // The shared manager, made on first use.
    static std::shared_ptr<TAGManager> instance();
    // A fresh manager with a fresh data layer that becomes the shared one.
    // Tests may give their own store, dispatcher and analytics dispatch.
    static std::shared_ptr<TAGManager> createSharedInstance(std::shared_ptr<TAGDataLayerPersistentStore> store = nullptr,
                                                            std::shared_ptr<TAGDispatcher> dispatcher = nullptr);
    static void clearManagerInstance();

    // Null (logged) when the id is open already. The container loads on the
    // calling thread's run loop.
    std::shared_ptr<TAGContainer> openContainerById(const std::string& containerId,
                                                    std::shared_ptr<TAGContainerCallback> callback)
        WT_EXCLUDES(lock_);
    std::shared_ptr<TAGContainer> getContainerById(const std::string& containerId) const;
    void removeContainerById(const std::string& containerId);
    bool previewWithUrl(const std::string& url);
    void refreshTagsInAllContainers(const std::string& eventName) WT_EXCLUDES(lock_);

    void dispatch() WT_EXCLUDES(lock_);
    // Analytics first; the tag manager's own queue only when analytics had
    // nothing to send (or has no dispatcher). The handler is told once, on a
    // later turn of the main queue, whichever of the two answered.
    void dispatchWithCompletionHandler(std::function<void(ANLDispatchOutcome)> handler) WT_EXCLUDES(lock_);
    double dispatchInterval() const;
    void setDispatchInterval(double seconds);

    std::shared_ptr<TAGLogger> logger() const;
    void setLogger(std::shared_ptr<TAGLogger> logger);
    int32_t refreshMode() const { return refreshMode_.load(); }
    void setRefreshMode(int32_t mode) { refreshMode_ = mode; }
    std::optional<std::string> ctfeServerAddress() const;
    void setCtfeServerAddress(std::optional<std::string> address);
    const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }
    std::shared_ptr<TAGDispatcher> dispatcher() const;
    // Where pixel tags send their hits.
    std::shared_ptr<TAGHitSender> hitSender() const;
    std::vector<std::shared_ptr<TAGContainer>> containers() const;

    // How analytics is asked to dispatch (the shared analytics instance by default).
    using AnalyticsDispatch = std::function<void(std::function<void(ANLDispatchOutcome)>)>;
    void setAnalyticsDispatch(AnalyticsDispatch dispatch);

private:
    TAGManager() = default;
    static std::shared_ptr<TAGManager> build(std::shared_ptr<TAGDataLayerPersistentStore> store,
                                             std::shared_ptr<TAGDispatcher> dispatcher);

    mutable platform::Mutex lock_;
    std::atomic<int32_t> refreshMode_{kRefreshModeStandard};
    std::shared_ptr<TAGDataLayer> dataLayer_;
    std::shared_ptr<TAGDispatcher> dispatcher_; // set before the manager is shared
    std::map<std::string, std::shared_ptr<TAGContainer>> containers_ WT_GUARDED_BY(lock_);
    std::optional<std::string> serverAddress_ WT_GUARDED_BY(lock_);
    AnalyticsDispatch analyticsDispatch_;
};
