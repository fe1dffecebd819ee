/*
 * Builds a manager around one data layer, keeps the open containers by id, and ties pushes to
 * tags. A push reaches the two listeners registered in build(): one has the open containers
 * evaluate their tags for the event, the other picks a referrer out of a pushed URL. The manager's
 * lock guards the container map, the server address and the analytics hook; containers are loaded
 * and evaluated after it is released, while a preview refreshes them under it. A separate lock
 * guards the pointer to the shared manager.
 */
#include "TagManager/Container/TAGManager.h"

#include "TagManager/Container/TAGAutoEventTracking.h"
#include "TagManager/Container/TAGContainer.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/DataLayer/TAGDataLayerPersistentStoreImpl.h"
#include "TagManager/Delivery/TAGDispatcher.h"
#include "TagManager/Loading/TAGPreviewManager.h"
#include "TagManager/Runtime/TAGClickReferrerUtil.h"
#include "TagManager/Util/TAGLog.h"

#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLDispatchSender.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/DispatchQueue.h"

namespace {

platform::Mutex& sharedLock() {
    // Made on the first call, which C++ keeps thread-safe, so it can be used even during static
    // initialisation.
    static platform::Mutex lock;
    return lock;
}

std::shared_ptr<TAGManager>& shared() WT_REQUIRES(sharedLock()) {
    // Never destroyed: read on any thread until the process ends.
    static auto* manager = new std::shared_ptr<TAGManager>;
    return *manager;
}

// Runs every open container's tags when an update holds "event". Holds the
// manager weakly: the manager owns the data layer that owns the listener.
class ManagerListener : public TAGDataLayerListener {
public:
    explicit ManagerListener(std::weak_ptr<TAGManager> manager) : manager_(std::move(manager)) {}
    void changed(const platform::Value& update) override {
        // Listeners get the update as it was pushed, with dotted keys not yet split, so "event"
        // counts only as a top-level key.
        const platform::Value event = update.isDictionary() ? update.get(platform::Value("event")) : platform::Value();
        if (event.isNil()) return;
        // Nothing happens once the manager is gone; otherwise the locked pointer keeps it alive
        // while the tags run.
        if (auto manager = manager_.lock()) manager->refreshTagsInAllContainers(event.description());
    }

private:
    std::weak_ptr<TAGManager> manager_;
};

// Keeps the "referrer" of a URL pushed under "tm.url".
class ClickReferrerListener : public TAGDataLayerListener {
public:
    void changed(const platform::Value& update) override {
        if (!update.isDictionary()) return;
        // Both spellings are tried because the update arrives as pushed: {"tm.url": u} is found by
        // this lookup, {"tm": {"url": u}} by the one below.
        platform::Value url = update.get(platform::Value("tm.url"));
        if (url.isNil()) {
            const platform::Value tm = update.get(platform::Value("tm"));
            if (!tm.isDictionary()) return;
            url = tm.get(platform::Value("url"));
        }
        const std::string* text = url.asString();
        if (!text) return;
        const std::optional<platform::URL> parsed = platform::URL::parse(*text);
        const std::optional<std::string> query = parsed ? parsed->query() : std::nullopt;
        // Text that does not parse as a URL, and a URL without a query, both end here without a
        // log.
        if (!query) return;
        const platform::Value components = TAGClickReferrerUtil::parseComponentsFromQueryParameters(*query);
        const platform::Value referrer = components.isDictionary() ? components.get(platform::Value("referrer"))
                                                                   : platform::Value();
        if (const std::string* value = referrer.asString()) TAGClickReferrerUtil::addClickReferrer(*value);
    }
};

} // namespace

std::shared_ptr<TAGManager> TAGManager::build(std::shared_ptr<TAGDataLayerPersistentStore> store,
                                              std::shared_ptr<TAGDispatcher> dispatcher) {
    std::shared_ptr<TAGManager> manager(new TAGManager());
    // create() also starts restoring the saved values, so the store must be settled by now.
    manager->dataLayer_ = TAGDataLayer::create(store ? std::move(store) : std::make_shared<TAGDataLayerPersistentStoreImpl>());
    manager->dispatcher_ = std::move(dispatcher);
    // The manager must be in a shared pointer already, as the listener takes a weak one from it.
    manager->dataLayer_->registerListener(std::make_shared<ManagerListener>(manager));
    manager->dataLayer_->registerListener(std::make_shared<ClickReferrerListener>());
    TAGAutoEventTracking::setDataLayer(manager->dataLayer_);
    return manager;
}

std::shared_ptr<TAGManager> TAGManager::instance() {
    platform::MutexLock guard(sharedLock());
    // Built under the lock, so two threads that come first together get the same manager. Nothing
    // that build() calls may therefore call instance().
    if (!shared()) shared() = build(nullptr, nullptr);
    return shared();
}

std::shared_ptr<TAGManager> TAGManager::createSharedInstance(std::shared_ptr<TAGDataLayerPersistentStore> store,
                                                             std::shared_ptr<TAGDispatcher> dispatcher) {
    std::shared_ptr<TAGManager> manager = build(std::move(store), std::move(dispatcher));
    platform::MutexLock guard(sharedLock());
    // Only the pointer is replaced: a previous manager lives on as long as somebody holds it.
    shared() = manager;
    return manager;
}

void TAGManager::clearManagerInstance() {
    platform::MutexLock guard(sharedLock());
    // The next instance() call builds a new manager with a new data layer.
    shared().reset();
}

// Set once before the manager is shared: read without the manager's lock,
// which containers must not take while holding their own.
std::shared_ptr<TAGDispatcher> TAGManager::dispatcher() const {
    // The fallback is looked up at each call and not stored, so dispatcher_ stays as build() left
    // it.
    return dispatcher_ ? dispatcher_ : TAGDispatcher::instance();
}

std::shared_ptr<TAGHitSender> TAGManager::hitSender() const { return dispatcher(); }

std::shared_ptr<TAGContainer> TAGManager::openContainerById(const std::string& containerId,
                                                            std::shared_ptr<TAGContainerCallback> callback) {
    std::shared_ptr<TAGContainer> container;
    {
        platform::MutexLock guard(lock_);
        // The check and the insertion share one lock, so of two threads opening the same id one
        // gets the container and the other null. The refused call's callback is dropped unused.
        if (containers_.count(containerId)) {
            TAGLog::error("Container id: " + containerId + " has already been opened");
            return nullptr;
        }
        container = TAGContainer::create(containerId, shared_from_this());
        // Set before loadWithCallback, so that the load starts with the address in place.
        if (serverAddress_) container->setCtfeServerAddress(serverAddress_);
        containers_[containerId] = container;
    }
    // Outside the lock, so a callback may call the manager. The container is in the map by now, so
    // getContainerById can return it before it has loaded.
    container->loadWithCallback(std::move(callback));
    return container;
}

std::shared_ptr<TAGContainer> TAGManager::getContainerById(const std::string& containerId) const {
    platform::MutexLock guard(lock_);
    auto found = containers_.find(containerId);
    return found == containers_.end() ? nullptr : found->second;
}

void TAGManager::removeContainerById(const std::string& containerId) {
    // Drops the map's reference; the id can then be opened again, even while others still hold the
    // old container.
    platform::MutexLock guard(lock_);
    containers_.erase(containerId);
}

std::vector<std::shared_ptr<TAGContainer>> TAGManager::containers() const {
    platform::MutexLock guard(lock_);
    std::vector<std::shared_ptr<TAGContainer>> open;
    // A copy, in id order, which callers can walk without the lock and which keeps the containers
    // alive meanwhile.
    for (const auto& entry : containers_) open.push_back(entry.second);
    return open;
}

bool TAGManager::previewWithUrl(const std::string& url) {
    platform::MutexLock guard(lock_);
    try {
        TAGPreviewManager& preview = TAGPreviewManager::instance();
        if (!preview.generatePreviewDataForUrl(url)) return false;
        const std::string id = preview.containerId().value_or("");
        // Mode 0 touches at most the container the link names.
        if (preview.previewMode() == 0) {
            if (auto found = containers_.find(id); found != containers_.end()) {
                found->second->setCtfeUrlPathAndQuery(preview.ctfeUrlPath());
                found->second->refresh();
            }
        } else {
            // In other modes the rest are looked at too: with A open without a path and B holding
            // one from an earlier preview, a link for A sets and refreshes A, then clears and
            // refreshes B. A container that has no path and is not named is left alone.
            for (const auto& [key, container] : containers_) {
                if (key == id) {
                    container->setCtfeUrlPathAndQuery(preview.ctfeUrlPath());
                    container->refresh();
                } else if (container->ctfeUrlPathAndQuery()) {
                    container->setCtfeUrlPathAndQuery(std::nullopt);
                    container->refresh();
                }
            }
        }
        // True says the link was accepted, even if its container is not open and nothing was
        // refreshed.
        return true;
    } catch (const std::exception& exception) {
        // Containers changed before the throw keep their change.
        TAGLog::error(std::string("Calling previewWithUrl threw an exception: ") + exception.what());
        return false;
    }
}

void TAGManager::refreshTagsInAllContainers(const std::string& eventName) {
    // Walks a copy, so tags run without the manager's lock and may open or remove containers; one
    // removed meanwhile still gets this event.
    for (const auto& container : containers()) container->evaluateTags(eventName);
}

void TAGManager::setAnalyticsDispatch(AnalyticsDispatch dispatch) {
    platform::MutexLock guard(lock_);
    // An empty function brings back the default, chosen at the next dispatch with a handler.
    analyticsDispatch_ = std::move(dispatch);
}

void TAGManager::dispatch() {
    dispatcher()->dispatch();
    ANL::sharedInstance().dispatch();
}

void TAGManager::dispatchWithCompletionHandler(std::function<void(ANLDispatchOutcome)> handler) {
    // Without a handler both queues are told to dispatch, whereas with one the tag manager's own
    // waits for analytics to answer NoData.
    if (!handler) {
        dispatch();
        return;
    }
    AnalyticsDispatch analytics;
    {
        platform::MutexLock guard(lock_);
        // Copied so that the hook runs without the lock and may call the manager.
        analytics = analyticsDispatch_;
    }
    if (!analytics) {
        analytics = [](std::function<void(ANLDispatchOutcome)> done) {
            // Without a dispatcher analytics would never answer.
            const std::shared_ptr<ANLDispatchSender> sender = ANL::sharedInstance().dispatcher();
            if (sender) sender->dispatchWithCompletionHandler(std::move(done));
            else done(ANLDispatchOutcome::NoData);
        };
    }
    // Told on the main queue, as the tag manager's own dispatcher answers:
    // never inside this call, never on a thread the tag manager's work needs.
    std::shared_ptr<TAGDispatcher> own = dispatcher();
    // The dispatcher is captured by value, so the answer may come after the manager is gone. On
    // NoData the handler passes to the tag manager's dispatcher, which then reports; any other
    // outcome goes to the handler and leaves that queue unasked.
    analytics([own, handler](ANLDispatchOutcome outcome) {
        if (outcome == ANLDispatchOutcome::NoData) own->dispatchWithCallback(handler);
        else platform::DispatchQueue::main()->async([handler, outcome] { handler(outcome); });
    });
}

// Read from the tag manager's dispatcher alone; setDispatchInterval hands both the same value.
double TAGManager::dispatchInterval() const { return dispatcher()->dispatchInterval(); }

void TAGManager::setDispatchInterval(double seconds) {
    dispatcher()->setDispatchInterval(seconds);
    ANL::sharedInstance().setDispatchInterval(seconds);
}

std::shared_ptr<TAGLogger> TAGManager::logger() const { return TAGLog::logger(); }

// The logger belongs to TAGLog and not to this manager, so replacing the manager does not bring
// back the old one.
void TAGManager::setLogger(std::shared_ptr<TAGLogger> logger) { TAGLog::setLogger(std::move(logger)); }

std::optional<std::string> TAGManager::ctfeServerAddress() const {
    platform::MutexLock guard(lock_);
    return serverAddress_;
}

void TAGManager::setCtfeServerAddress(std::optional<std::string> address) {
    platform::MutexLock guard(lock_);
    // Used for containers opened from now on; those already open are not told.
    serverAddress_ = std::move(address);
}
