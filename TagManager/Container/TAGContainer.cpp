/*
 * Answers key lookups and fires tags from a runtime built on one container's resource, and keeps
 * that resource fresh. create() builds the first runtime from a default resource found by the
 * storage, or from an empty one. loadWithCallback() then starts a disk load, and its outcome
 * schedules the network load that follows; every accepted resource brings a new runtime. Apart
 * from a few atomics the changing state is guarded by the container's monitor, which methods
 * ending in Locked expect to be held. close() drops runtime, storage, scheduler and callbacks, and
 * lookups then return their defaults.
 */
#include "TagManager/Container/TAGContainer.h"

#include "TagManager/Container/TAGManager.h"
#include "TagManager/Format/TAGMessageDescription.h"
#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Loading/TAGPreviewManager.h"
#include "TagManager/Loading/TAGResourceLoader.h"
#include "TagManager/Loading/TAGResourceStorage.h"
#include "TagManager/Runtime/TAGCustomFunctionCall.h"
#include "TagManager/Runtime/TAGRuntime.h"
#include "TagManager/Util/TAGLog.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Exception.h"

#include "resourcewithmetadata.pb.h"

#include <cmath>

namespace {

std::string reasonOf(const std::exception& exception) {
    // A platform exception carries its text in reason(); other exceptions only offer what().
    if (const auto* named = dynamic_cast<const platform::Exception*>(&exception)) return named->reason();
    return exception.what();
}

} // namespace

// Both load callbacks hold the container weakly (the container owns them,
// through its storage and scheduler) and the container callback strongly until
// the container closes them. The container's work runs under its monitor; the
// application's callback is told after the monitor is let go, so that it may
// use the container (or close it) from there.
class TAGContainer::DiskLoadCallback : public TAGLoadCallback {
public:
    DiskLoadCallback(std::shared_ptr<TAGContainerCallback> callback, std::weak_ptr<TAGContainer> container)
        : callback_(std::move(callback)), container_(std::move(container)) {}

    void close() {
        // TAGContainer::close() calls this with its monitor held, so the lock order is monitor
        // first, then lock_. No method here may take the monitor while holding lock_. After this,
        // targets() returns two nulls and later load events come to nothing.
        platform::MutexLock guard(lock_);
        callback_.reset();
        container_.reset();
    }
    static int32_t failureToRefreshFailure(int32_t failure) {
        switch (failure) {
        case kTAGLoadFailureNotAvailable: return kTAGRefreshFailureNoSavedContainer;
        case kTAGLoadFailureIOError: return kTAGRefreshFailureIOError;
        case kTAGLoadFailureServerError: return kTAGRefreshFailureServerError;
        default: return kTAGRefreshFailureUnknownError;
        }
    }

    void startLoad() override {
        report([](TAGContainerCallback& callback, TAGContainer& container) {
            callback.containerRefreshBegin(container, kTAGRefreshTypeSaved);
        });
    }
    using TAGLoadCallback::onSuccess;
    void onSuccess(tagp::TAGPRecordWithEncodedResource& loaded) override {
        // The strong reference is declared outside the block that takes the monitor, so the
        // container, and the mutex in it, outlive the guard.
        std::shared_ptr<TAGContainer> container = targets().first;
        if (!container) return;
        {
            platform::MutexLock monitor(container->lock_);
            // Check and apply share one hold of the monitor, so a fetched resource cannot be
            // applied between them.
            if (container->isDefault()) container->applySavedLocked(loaded);
        }
        report([](TAGContainerCallback& callback, TAGContainer& container) {
            callback.containerRefreshSuccess(container, kTAGRefreshTypeSaved);
        });
    }
    void onFailure(int32_t failure) override {
        report([failure](TAGContainerCallback& callback, TAGContainer& container) {
            callback.containerRefreshFailure(container, failureToRefreshFailure(failure), kTAGRefreshTypeSaved);
        });
        // The targets are read again because the application may have closed the container in the
        // callback just made; the container is then null and no load is scheduled. Otherwise a
        // container that is still default asks the service without delay, as the disk had nothing
        // to offer.
        if (std::shared_ptr<TAGContainer> container = targets().first) {
            platform::MutexLock monitor(container->lock_);
            if (container->isDefault()) container->loadAfterDelayLocked(0);
        }
    }

protected:
    std::pair<std::shared_ptr<TAGContainer>, std::shared_ptr<TAGContainerCallback>> targets() {
        // Copies both under lock_ and lets it go before returning, which leaves the caller free to
        // take the monitor. The container is null once it is destroyed or closed; the callback may
        // be null on its own, and loading then goes on without reports.
        platform::MutexLock guard(lock_);
        return {container_.lock(), callback_};
    }
    // Tells the application's callback, with no lock of the library held.
    template <class Tell> void report(Tell tell) {
        auto [container, callback] = targets();
        if (container && callback) tell(*callback, *container);
    }

    platform::Mutex lock_;
    std::shared_ptr<TAGContainerCallback> callback_ WT_GUARDED_BY(lock_);
    std::weak_ptr<TAGContainer> container_ WT_GUARDED_BY(lock_);
};

// Adds the network side to the disk callback, sharing its targets, close() and report(). A fetch
// is applied and the next one scheduled in one hold of the monitor, and the application is told
// afterwards.
class TAGContainer::NetworkLoadCallback : public TAGContainer::DiskLoadCallback {
public:
    using DiskLoadCallback::DiskLoadCallback;

    // Hides the base version rather than overriding it: each class's onFailure() uses the mapping
    // of its own class. The same "not available" code thus means no saved container there and no
    // network here.
    static int32_t failureToRefreshFailure(int32_t failure) {
        switch (failure) {
        case kTAGLoadFailureNotAvailable: return kTAGRefreshFailureNoNetwork;
        case kTAGLoadFailureIOError: return kTAGRefreshFailureNetworkError;
        case kTAGLoadFailureServerError: return kTAGRefreshFailureServerError;
        default: return kTAGRefreshFailureUnknownError;
        }
    }

    void startLoad() override {
        report([](TAGContainerCallback& callback, TAGContainer& container) {
            callback.containerRefreshBegin(container, kTAGRefreshTypeNetwork);
        });
    }
    using DiskLoadCallback::onSuccess;
    void onSuccess(tagp::TAGPSupplementedEncodedResource& fetched) override {
        std::shared_ptr<TAGContainer> container = targets().first;
        if (!container) return;
        // Together these two flags choose who reports. Applied and saving: the saved-callback
        // below does. Applied but not saving, as in a preview: this method does at once. Not
        // applied: the failure path does.
        bool applied = false;
        bool saving = false;
        {
            platform::MutexLock monitor(container->lock_);
            // The refresh is done once its saved copy is on disk: a process that ends as soon as it
            // hears of it keeps the copy. The copy is written in the background and says so here.
            applied = container->applyFetchedLocked(fetched, &saving, [weak = std::weak_ptr<TAGContainer>(container)](bool) {
                // The weak reference keeps a pending disk write from holding the container alive.
                // The write's result flag is ignored, so a failed save still reports the refresh
                // as successful, because the fetched resource is already in use.
                std::shared_ptr<TAGContainer> saved = weak.lock();
                if (!saved) return;
                std::shared_ptr<NetworkLoadCallback> callback;
                {
                    platform::MutexLock monitor(saved->lock_);
                    // Looked up again rather than captured: close() resets networkLoadCallback_,
                    // so a write that ends after close() reports nothing. The copy lets
                    // reportSuccess() run after the monitor is released.
                    callback = saved->networkLoadCallback_;
                }
                if (callback) callback->reportSuccess();
            });
            // Runs after applyFetchedLocked() has stored the new fingerprint, so the next request
            // carries that one and not the previous one.
            if (applied) container->loadAfterDelayLocked(kRefreshPeriodOnSuccess);
        }
        if (applied && !saving) {
            reportSuccess();
        } else if (!applied) {
            // Nothing usable came: a server failure, retried in an hour.
            onFailure(kTAGLoadFailureServerError);
        }
    }
    void reportSuccess() {
        report([](TAGContainerCallback& callback, TAGContainer& container) {
            callback.containerRefreshSuccess(container, kTAGRefreshTypeNetwork);
        });
    }
    void onFailure(int32_t failure) override {
        std::shared_ptr<TAGContainer> container = targets().first;
        if (!container) return;
        {
            // The retry is scheduled before the application hears of the failure. If it closes the
            // container from the callback, the scheduler is closed with the retry already in it;
            // in the opposite order the retry would be decided on after the close.
            platform::MutexLock monitor(container->lock_);
            container->loadAfterDelayLocked(kRefreshPeriodOnFailure);
        }
        report([failure](TAGContainerCallback& callback, TAGContainer& container) {
            callback.containerRefreshFailure(container, failureToRefreshFailure(failure), kTAGRefreshTypeNetwork);
        });
    }
};

// Passes a tag call from the runtime to the handler registered under its name. The handler is
// looked up at each call, so registrations made after the runtime was built count, and they
// survive a change of runtime. A missing handler or container is skipped silently, and the result
// is an empty string in every case.
class TAGContainer::TagHandlerAdapter : public TAGCustomEvaluator {
public:
    explicit TagHandlerAdapter(std::weak_ptr<TAGContainer> container) : container_(std::move(container)) {}
    platform::Value evaluate(const std::string& name, const platform::Value& parameters) override {
        if (auto container = container_.lock())
            if (auto handler = container->functionCallTagHandlerForTag(name)) handler->execute(name, parameters);
        return platform::Value("");
    }

private:
    std::weak_ptr<TAGContainer> container_;
};

// The macro counterpart: the handler's own value is returned, and a default-constructed Value when
// the container is gone or no handler has that name.
class TAGContainer::MacroHandlerAdapter : public TAGCustomEvaluator {
public:
    explicit MacroHandlerAdapter(std::weak_ptr<TAGContainer> container) : container_(std::move(container)) {}
    platform::Value evaluate(const std::string& name, const platform::Value& parameters) override {
        // The strong reference keeps the container alive while the handler runs. The lookup
        // releases the monitor before returning, so a handler may call back into the container.
        if (auto container = container_.lock())
            if (auto handler = container->functionCallMacroHandlerForMacro(name))
                return handler->valueForMacro(name, parameters);
        return platform::Value();
    }

private:
    std::weak_ptr<TAGContainer> container_;
};

std::shared_ptr<TAGContainer> TAGContainer::create(std::string containerId, std::shared_ptr<TAGManager> manager,
                                                   std::shared_ptr<TAGResourceStorage> storage) {
    // Must come before the next statement, which moves containerId away.
    if (!storage) storage = TAGResourceStorageImpl::create(containerId);
    std::shared_ptr<TAGContainer> container(new TAGContainer(std::move(containerId), manager, std::move(storage)));
    platform::MutexLock guard(container->lock_);
    // Cannot be done in the constructor: the runtime's adapters are made from weak_from_this(),
    // which is empty until a shared_ptr owns the container.
    container->createInitialContainerLocked();
    return container;
}

// Without a manager the data layer and hit sender stay null. lastLoaded_ starts as an empty
// message rather than null, so fingerprint() is readable at once and is empty until a saved or
// fetched resource is applied.
TAGContainer::TAGContainer(std::string containerId, const std::shared_ptr<TAGManager>& manager,
                           std::shared_ptr<TAGResourceStorage> storage)
    : containerId_(std::move(containerId)), manager_(manager),
      dataLayer_(manager ? manager->dataLayer() : nullptr), hitSender_(manager ? manager->hitSender() : nullptr),
      storage_(std::move(storage)), lastLoaded_(std::make_unique<tagp::TAGPSupplementedResource>()) {}

TAGContainer::~TAGContainer() {
    // Covers a container that is dropped without close(); after close() scheduler_ is already
    // null.
    if (scheduler_) scheduler_->close();
}

double TAGContainer::currentTimeInMilliseconds() { return platform::Clock::unixNow() * 1000.0; }

std::shared_ptr<TAGRuntime> TAGContainer::runtime() const {
    // Callers get their own reference and evaluate without the monitor. That matters because the
    // handler adapters take the monitor during evaluation, and because a refresh or close() may
    // replace runtime_ while an evaluation is still using the old one.
    platform::MutexLock guard(lock_);
    return runtime_;
}

std::shared_ptr<TAGManager> TAGContainer::tagManager() const {
    platform::MutexLock guard(lock_);
    return manager_.lock();
}

bool TAGContainer::isClosed() const { return runtime() == nullptr; }

std::string TAGContainer::resourceVersion() const {
    platform::MutexLock guard(lock_);
    return resourceVersion_;
}

std::string TAGContainer::fingerprint() const {
    platform::MutexLock guard(lock_);
    return lastLoaded_->fingerprint();
}

bool TAGContainer::isDefaultContainerRefreshModeLocked() const {
    // The refresh mode is the manager's atomic: no lock of the manager is taken.
    std::shared_ptr<TAGManager> manager = manager_.lock();
    return manager && manager->refreshMode() == TAGManager::kRefreshModeDefaultContainer;
}

// Tries the binary file, then the plist, then the JSON file, and falls back to an empty resource,
// so a new container can always be evaluated. lastLoadedResource_ and the fingerprint are left
// unset: the default is not written to disk as a saved copy, and the first request names no
// version.
void TAGContainer::createInitialContainerLocked() {
    // An invalid binary makes the setup return false, and the search continues with the plist. The
    // partial serialization does not insist on required fields, which leaves judging the resource
    // to expandResource().
    if (auto binary = storage_->loadResourceFromContainerFile(containerId_)) {
        if (setupEvaluatorsWithResourceLocked(std::make_shared<const std::string>(binary->SerializePartialAsString())))
            return;
    }
    for (auto load : {&TAGResourceStorage::loadExpandedResourceFromPlistFile,
                      &TAGResourceStorage::loadExpandedResourceFromJsonFile}) {
        if (TAGExpandedResourcePtr expanded = ((*storage_).*load)(containerId_)) {
            setupEvaluatorsWithExpandedResourceLocked(std::move(expanded));
            return;
        }
    }
    TAGLog::error("No default container found; creating an empty container.");
    setupEvaluatorsWithExpandedResourceLocked(TAGExpandedResource::builder()->build());
}

bool TAGContainer::setupEvaluatorsWithResourceLocked(const std::shared_ptr<const std::string>& encoding) {
    try {
        // expandResource() is evaluated before the callee changes anything, so a resource it
        // rejects leaves the current runtime and version in place. Only the invalid-resource
        // exception becomes false; others pass to the caller.
        setupEvaluatorsWithExpandedResourceLocked(TAGResourceUtil::expandResource(encoding));
        return true;
    } catch (const platform::Exception& exception) {
        if (exception.name() != TAGResourceUtil::kInvalidResourceException) throw;
        TAGLog::error("Not loading resource: " + TAGMessageDescription::ofEncoding<tagp::TAGPResource>(*encoding) +
                      " because it is invalid: " + exception.reason());
        return false;
    }
}

void TAGContainer::setupEvaluatorsWithExpandedResourceLocked(TAGExpandedResourcePtr resource) {
    resourceVersion_ = resource->version();
    // The adapters refer to the container weakly, since the container owns the runtime and a
    // strong reference back could keep both alive for good. The new runtime knows no supplementals
    // yet, so setSupplementalsLocked() has to follow this call, not precede it.
    runtime_ = TAGRuntime::create(resource, dataLayer_, std::make_shared<MacroHandlerAdapter>(weak_from_this()),
                                  std::make_shared<TagHandlerAdapter>(weak_from_this()), hitSender_);
}

void TAGContainer::setSupplementalsLocked(const std::vector<tagp::TAGPSupplemental>& supplementals) {
    if (runtime_) runtime_->setSupplementals(supplementals);
}

// Shared body of the four typed getters. The fallback is returned in three cases: the container is
// closed, the value does not convert to Result, or the evaluation throws a standard exception. The
// reference is kept in `current`, so a concurrent close() does not disturb a lookup that has
// begun.
template <class Result> Result TAGContainer::evaluate(const std::string& key, const char* getter, Result fallback) {
    std::shared_ptr<TAGRuntime> current = runtime();
    if (!current) {
        // Said once: readers on many threads would otherwise flood the log with the same line.
        if (!closedReadReported_.exchange(true)) {
            TAGLog::error(std::string(getter) + " called for closed container (further reads of it give their defaults unreported)");
        }
        return fallback;
    }
    try {
        const TAGPValuePtr value = current->evaluateMacroReference(key).object;
        if constexpr (std::is_same_v<Result, bool>) return TAGTypes::valueToBoolean(value).value_or(fallback);
        else if constexpr (std::is_same_v<Result, double>) return TAGTypes::valueToDouble(value).value_or(fallback);
        else if constexpr (std::is_same_v<Result, int64_t>) return TAGTypes::valueToInt64(value).value_or(fallback);
        else return TAGTypes::valueToString(value).value_or(fallback);
    } catch (const std::exception& exception) {
        TAGLog::error(std::string("Calling ") + getter + " threw an exception: " + reasonOf(exception) +
                      " Returning default value.");
        return fallback;
    }
}

bool TAGContainer::booleanForKey(const std::string& key) { return evaluate<bool>(key, "booleanForKey", false); }
double TAGContainer::doubleForKey(const std::string& key) { return evaluate<double>(key, "doubleForKey", 0.0); }
int64_t TAGContainer::int64ForKey(const std::string& key) { return evaluate<int64_t>(key, "int64ForKey", 0); }
std::string TAGContainer::stringForKey(const std::string& key) {
    return evaluate<std::string>(key, "stringForKey", std::string());
}

void TAGContainer::evaluateTags(const std::string& eventName) {
    if (auto current = runtime()) current->evaluateTags(eventName);
}

void TAGContainer::registerFunctionCallTagHandler(std::shared_ptr<TAGFunctionCallTagHandler> handler,
                                                  const std::string& tag) {
    platform::MutexLock guard(lock_);
    // A second registration under the same name replaces the first. Registering null has the
    // effect of removing the handler, since the adapters treat a null result as none.
    tagHandlers_[tag] = std::move(handler);
}

void TAGContainer::registerFunctionCallMacroHandler(std::shared_ptr<TAGFunctionCallMacroHandler> handler,
                                                    const std::string& macro) {
    platform::MutexLock guard(lock_);
    macroHandlers_[macro] = std::move(handler);
}

std::shared_ptr<TAGFunctionCallTagHandler> TAGContainer::functionCallTagHandlerForTag(const std::string& tag) const {
    platform::MutexLock guard(lock_);
    auto found = tagHandlers_.find(tag);
    return found == tagHandlers_.end() ? nullptr : found->second;
}

std::shared_ptr<TAGFunctionCallMacroHandler> TAGContainer::functionCallMacroHandlerForMacro(
    const std::string& macro) const {
    platform::MutexLock guard(lock_);
    auto found = macroHandlers_.find(macro);
    return found == macroHandlers_.end() ? nullptr : found->second;
}

void TAGContainer::setCtfeServerAddress(std::optional<std::string> address) {
    platform::MutexLock guard(lock_);
    // Remembered as well as passed on, because the scheduler may not exist yet;
    // startLoadingLocked() hands the stored address to the one it installs. The copy has to be
    // taken before the move below.
    serverAddress_ = address;
    if (scheduler_) scheduler_->setCtfeServerAddress(std::move(address));
}

std::optional<std::string> TAGContainer::ctfeServerAddress() const {
    platform::MutexLock guard(lock_);
    return serverAddress_;
}

void TAGContainer::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
    platform::MutexLock guard(lock_);
    pathAndQuery_ = pathAndQuery;
    if (scheduler_) scheduler_->setCtfeUrlPathAndQuery(std::move(pathAndQuery));
}

std::optional<std::string> TAGContainer::ctfeUrlPathAndQuery() const {
    platform::MutexLock guard(lock_);
    return pathAndQuery_;
}

void TAGContainer::loadWithCallback(std::shared_ptr<TAGContainerCallback> callback,
                                    std::shared_ptr<TAGResourceLoaderScheduler> scheduler) {
    WT_ASSERT_ON_SEQUENCE(loadingSequence_, "TAGContainer");
    std::shared_ptr<TAGResourceStorage> storage;
    {
        platform::MutexLock guard(lock_);
        storage = startLoadingLocked(std::move(callback), std::move(scheduler));
    }
    // Outside the monitor: the load reports to the callbacks, which take it.
    if (storage) storage->loadResourceFromDiskInBackground();
    else TAGLog::info("Container is in DEFAULT_CONTAINER mode. Use default container.");
}

std::shared_ptr<TAGResourceStorage> TAGContainer::startLoadingLocked(std::shared_ptr<TAGContainerCallback> callback,
                                                                     std::shared_ptr<TAGResourceLoaderScheduler> scheduler) {
    // diskLoadCallback_ doubles as the mark that loading has started. It is set before the
    // default-mode return below, so a second load raises in that mode too.
    if (diskLoadCallback_)
        platform::Exception::raise("ContainerAlreadyLoadedException", "Container already loaded: container Id:" + containerId_);
    diskLoadCallback_ = std::make_shared<DiskLoadCallback>(callback, weak_from_this());
    // Null tells loadWithCallback() to start nothing. No scheduler is installed either, so later
    // calls of loadAfterDelayLocked() have no effect.
    if (isDefaultContainerRefreshModeLocked()) return nullptr;
    storage_->setLoadCallback(diskLoadCallback_);
    if (!scheduler) scheduler = std::make_shared<TAGResourceLoaderScheduler>(containerId_);
    networkLoadCallback_ = std::make_shared<NetworkLoadCallback>(callback, weak_from_this());
    scheduler->setLoadCallback(networkLoadCallback_);
    if (TAGPreviewManager::instance().isPreviewingContainer(containerId_)) {
        // A preview overwrites the stored path, so it takes precedence over one set earlier and
        // ctfeUrlPathAndQuery() returns it from here on.
        pathAndQuery_ = TAGPreviewManager::instance().ctfeUrlPath();
        scheduler->setCtfeUrlPathAndQuery(pathAndQuery_);
    } else if (pathAndQuery_) {
        scheduler->setCtfeUrlPathAndQuery(pathAndQuery_);
    }
    if (serverAddress_) scheduler->setCtfeServerAddress(serverAddress_);
    // Installed last, once callback, path and address are in place, because loadAfterDelayLocked()
    // starts using the scheduler as soon as this is set.
    scheduler_ = std::move(scheduler);
    return storage_;
}

void TAGContainer::applySavedLocked(tagp::TAGPRecordWithEncodedResource& record) {
    const bool supplemented = record.has_supplemented_resource();
    // A record comes in two forms, with the resource inside a supplemented resource or directly in
    // the record. The bytes are moved out, not copied, so the record's resource must not be read
    // after the next statement.
    std::string& resource =
        supplemented ? *record.mutable_supplemented_resource()->mutable_resource() : *record.mutable_resource();
    auto encoding = std::make_shared<const std::string>(std::move(resource));
    if (!setupEvaluatorsWithResourceLocked(encoding)) {
        // The default still serves, so the container stays default: it keeps
        // no fingerprint of the rejected copy (the service would answer "no
        // change" to it) and asks the service at once, as without a copy.
        TAGLog::warning("The saved container was rejected; the default container stays in use.");
        loadAfterDelayLocked(0);
        return;
    }
    lastLoadedResource_ = std::move(encoding);
    if (supplemented) {
        *lastLoaded_->mutable_supplemental() = record.supplemented_resource().supplemental();
        lastLoaded_->set_fingerprint(record.supplemented_resource().fingerprint());
    } else {
        lastLoaded_->clear_supplemental();
        // The plain form brings no fingerprint of its own, so the version that the setup has just
        // read from the resource stands in for it.
        lastLoaded_->set_fingerprint(resourceVersion_);
    }
    if (lastLoaded_->supplemental_size() > 0)
        setSupplementalsLocked({lastLoaded_->supplemental().begin(), lastLoaded_->supplemental().end()});
    TAGLog::verbose("Setting refresh time to saved time: " + std::to_string(record.time_stamp()));
    lastRefreshTime_ = static_cast<double>(record.time_stamp());
    // The saved copy uses up what is left of its period P. Saved a quarter of P ago, it waits 0.75
    // P; saved 2 P ago, the result is -P and the load is immediate. A time stamp in the future,
    // after the clock was set back, would give more than P and is cut to P.
    const double delay = std::min(kRefreshPeriodOnSuccess,
                                  lastRefreshTime_.load() + kRefreshPeriodOnSuccess - currentTimeInMilliseconds());
    loadAfterDelayLocked(std::max(0.0, delay));
}

bool TAGContainer::applyFetchedLocked(tagp::TAGPSupplementedEncodedResource& fetched, bool* saving,
                                      std::function<void(bool)> saved) {
    if (fetched.has_resource()) {
        // An invalid resource is a failed fetch: not applied, not saved, and the
        // fingerprint stays, so the service is not told we hold it.
        auto encoding = std::make_shared<const std::string>(std::move(*fetched.mutable_resource()));
        if (!setupEvaluatorsWithResourceLocked(encoding)) return false;
        lastLoadedResource_ = std::move(encoding);
    } else if (!lastLoadedResource_) {
        return false;
    }
    if (fetched.supplemental_size() > 0) {
        setSupplementalsLocked({fetched.supplemental().begin(), fetched.supplemental().end()});
        *lastLoaded_->mutable_supplemental() = fetched.supplemental();
    }
    lastRefreshTime_ = currentTimeInMilliseconds();
    lastLoaded_->set_fingerprint(fetched.fingerprint().empty() ? resourceVersion_ : fetched.fingerprint());
    TAGLog::verbose("Setting refresh time to current time: " + std::to_string(lastRefreshTime_.load()));
    // A previewed resource is used but not written, so it does not replace the saved copy.
    // `saving` then keeps the caller's false, and the caller reports success itself.
    if (!TAGPreviewManager::instance().isPreviewingContainer(containerId_)) *saving = saveResourceToDiskLocked(std::move(saved));
    return true;
}

// Limits how often refresh() gets through, by tokens earned over time. The first call has no
// earlier time to measure from and just spends a token. refresh() stores the time of accepted
// calls only, so refused calls do not postpone the next token.
bool TAGContainer::useAvailableTokenWithCurrentTime(double now) {
    if (lastRefreshMethodCalledTime_.load() == 0) {
        --numTokens_;
        return true;
    }
    const double elapsed = now - lastRefreshMethodCalledTime_.load();
    if (elapsed < kMinimumRefreshPeriodInBurstMode) return false;
    if (numTokens_.load() < kMaximumTokenCount) {
        // Only whole periods count. With no tokens left and 2.5 periods elapsed, floor(2.5) = 2
        // are earned, up to the maximum; one is spent below and one remains. The odd half is lost,
        // as the accepted call restarts the measurement.
        const double earned = std::floor(elapsed / kMinimumRefreshPeriod);
        numTokens_ = static_cast<uint32_t>(std::min<double>(kMaximumTokenCount, numTokens_.load() + earned));
    }
    if (numTokens_.load() == 0) return false;
    --numTokens_;
    return true;
}

void TAGContainer::refresh() {
    WT_ASSERT_ON_SEQUENCE(loadingSequence_, "TAGContainer");
    platform::MutexLock guard(lock_);
    try {
        if (!runtime_) {
            TAGLog::warning("refresh called for closed container");
            return;
        }
        // Tested before the token is taken, so requests ignored in this mode do not use up the
        // allowance.
        if (isDefaultContainerRefreshModeLocked()) {
            TAGLog::warning("Container is in DEFAULT_CONTAINER mode. Refresh request is ignored.");
            return;
        }
        const double now = currentTimeInMilliseconds();
        if (useAvailableTokenWithCurrentTime(now)) {
            TAGLog::verbose("Container refresh requested.");
            loadAfterDelayLocked(0);
            lastRefreshMethodCalledTime_ = now;
        } else {
            TAGLog::verbose("Container refresh was called too often. Ignored.");
        }
    } catch (const std::exception& exception) {
        TAGLog::error("Calling refresh threw an exception: " + reasonOf(exception));
    }
}

void TAGContainer::loadAfterDelayLocked(double delayMillis) {
    if (isDefaultContainerRefreshModeLocked() || !scheduler_) return;
    const std::string& fingerprint = lastLoaded_->fingerprint();
    // No fingerprint is passed as nullopt, not as an empty string, so that the scheduler can tell
    // that nothing is held yet.
    scheduler_->loadAfterDelay(delayMillis, fingerprint.empty() ? std::nullopt : std::optional<std::string>(fingerprint));
}

// Returns whether a write was started. On false, `saved` is dropped without being called and the
// caller has to report by itself. The record is encoded here, under the monitor, so time stamp,
// fingerprint and resource belong together even if another refresh follows before the write.
bool TAGContainer::saveResourceToDiskLocked(std::function<void(bool)> saved) {
    TAGLog::verbose("Saving resource to disk with timestamp of " + std::to_string(lastRefreshTime_.load()));
    if (!storage_ || !lastLoadedResource_) return false;
    storage_->saveResourceToDiskInBackground(TAGResourceStorageImpl::encodeRecord(
        static_cast<int64_t>(lastRefreshTime_.load()), *lastLoaded_, *lastLoadedResource_), std::move(saved));
    return true;
}

// May be called again: the second call finds the members empty and manager_ reset, and does
// nothing more. Evaluations under way finish on their own reference to the runtime.
void TAGContainer::close() {
    std::shared_ptr<TAGManager> manager;
    {
        platform::MutexLock guard(lock_);
        try {
            if (scheduler_) scheduler_->close();
            scheduler_.reset();
            storage_.reset();
            // The callbacks are emptied and not just released, because the storage or scheduler
            // may still hold them for a load in progress, whose result would otherwise reach a
            // closed container.
            for (auto* callback : {static_cast<DiskLoadCallback*>(diskLoadCallback_.get()),
                                   static_cast<DiskLoadCallback*>(networkLoadCallback_.get())})
                if (callback) callback->close();
            diskLoadCallback_.reset();
            networkLoadCallback_.reset();
            runtime_.reset();
        } catch (const std::exception& exception) {
            TAGLog::error("Calling close threw an exception: " + reasonOf(exception));
        }
        manager = manager_.lock();
        manager_.reset();
    }
    // The manager forgets the container after the container's monitor is let
    // go: the manager takes its own lock first and a container's second.
    if (manager) manager->removeContainerById(containerId_);
}
