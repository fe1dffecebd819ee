/*
 * Serves the values and tags of one container: keys and events go to the current runtime, which is
 * replaced whole when a valid resource arrives. Creation installs a default from the container
 * files; loadWithCallback() then starts a disk load, whose outcome can schedule a network load,
 * and a network outcome schedules the next one. The monitor lock_ guards the changing state and is
 * taken again by nested calls, so it has to be recursive. Loading can be started only once, and
 * close() is needed to break the ownership cycle between the container and its load callbacks.
 */
#include "TagManager/Library/TAGContainer.h"

#include "TagManager/Library/TAGCustomFunctionCall.h"
#include "TagManager/Library/TAGLog.h"
#include "TagManager/Library/TAGManager.h"
#include "TagManager/Library/TAGMessageDescription.h"
#include "TagManager/Library/TAGPreviewManager.h"
#include "TagManager/Library/TAGResourceLoader.h"
#include "TagManager/Library/TAGResourceStorage.h"
#include "TagManager/Library/TAGResourceUtil.h"
#include "TagManager/Library/TAGRuntime.h"
#include "TagManager/Library/TAGTypes.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Exception.h"

#include "resourcewithmetadata.pb.h"

#include <cmath>

namespace {

// A platform exception gives its reason; for other exceptions what() goes to the log.
std::string reasonOf(const std::exception& exception) {
    if (const auto* named = dynamic_cast<const platform::Exception*>(&exception)) return named->reason();
    return exception.what();
}

} // namespace

// Both load callbacks hold the container and the container callback until the
// container closes them, and take the container's monitor for their whole run.
class TAGContainer::DiskLoadCallback : public TAGLoadCallback {
public:
    DiskLoadCallback(std::shared_ptr<TAGContainerCallback> callback, std::shared_ptr<TAGContainer> container)
        : callback_(std::move(callback)), container_(std::move(container)) {}

    // Called by TAGContainer::close(). The container owns this callback and the callback owns the
    // container, so without this step neither would be freed. Events that arrive later find no
    // container and do nothing.
    void close() {
        std::lock_guard guard(lock_);
        callback_.reset();
        container_.reset();
    }
    // For a disk load, NotAvailable means that no container was saved; NetworkLoadCallback reads
    // the same code as a missing network. Codes not listed become an unknown error.
    static int32_t failureToRefreshFailure(int32_t failure) {
        switch (failure) {
        case kTAGLoadFailureNotAvailable: return kTAGRefreshFailureNoSavedContainer;
        case kTAGLoadFailureIOError: return kTAGRefreshFailureIOError;
        case kTAGLoadFailureServerError: return kTAGRefreshFailureServerError;
        default: return kTAGRefreshFailureUnknownError;
        }
    }

    void startLoad() override {
        withContainer([](TAGContainer& container, TAGContainerCallback* callback) {
            if (callback) callback->containerRefreshBegin(container, kTAGRefreshTypeSaved);
        });
    }
    using TAGLoadCallback::onSuccess;
    void onSuccess(tagp::TAGPRecordWithEncodedResource& loaded) override {
        auto* record = &loaded;
        withContainer([record](TAGContainer& container, TAGContainerCallback* callback) {
            // The saved copy is skipped once isDefault() is false, so a slow disk read does not
            // displace a container that is no longer the default.
            if (container.isDefault()) container.applySaved(*record);
            if (callback) callback->containerRefreshSuccess(container, kTAGRefreshTypeSaved);
        });
    }
    void onFailure(int32_t failure) override {
        withContainer([failure](TAGContainer& container, TAGContainerCallback* callback) {
            if (callback) callback->containerRefreshFailure(container, failureToRefreshFailure(failure), kTAGRefreshTypeSaved);
            // With no saved copy to set the refresh time, nothing else would schedule the first
            // network load, so it is asked for without delay.
            if (container.isDefault()) container.loadAfterDelay(0);
        });
    }

protected:
    // Runs body with a live container and its monitor held, or not at all after close(). The
    // callback's own lock_ covers only the copying and is released before the monitor is taken:
    // close() comes the other way, holding the monitor and then taking this lock, so holding both
    // here could deadlock. The client callback may be null, and each body has to check it.
    template <class Body> void withContainer(Body body) {
        std::shared_ptr<TAGContainer> container;
        std::shared_ptr<TAGContainerCallback> callback;
        {
            std::lock_guard guard(lock_);
            container = container_;
            callback = callback_;
        }
        if (!container) return;
        // The container reference is declared earlier and so outlives this guard: the monitor is
        // unlocked before the container can be destroyed.
        std::lock_guard monitor(container->lock_);
        body(*container, callback.get());
    }

    std::mutex lock_;
    std::shared_ptr<TAGContainerCallback> callback_;
    std::shared_ptr<TAGContainer> container_;
};

class TAGContainer::NetworkLoadCallback : public TAGContainer::DiskLoadCallback {
public:
    using DiskLoadCallback::DiskLoadCallback;

    // Hides the disk version rather than overriding it, as static functions are not virtual.
    // onFailure() below finds this one because name lookup starts in its own class.
    static int32_t failureToRefreshFailure(int32_t failure) {
        switch (failure) {
        case kTAGLoadFailureNotAvailable: return kTAGRefreshFailureNoNetwork;
        case kTAGLoadFailureIOError: return kTAGRefreshFailureNetworkError;
        case kTAGLoadFailureServerError: return kTAGRefreshFailureServerError;
        default: return kTAGRefreshFailureUnknownError;
        }
    }

    void startLoad() override {
        withContainer([](TAGContainer& container, TAGContainerCallback* callback) {
            if (callback) callback->containerRefreshBegin(container, kTAGRefreshTypeNetwork);
        });
    }
    using DiskLoadCallback::onSuccess;
    void onSuccess(tagp::TAGPSupplementedEncodedResource& fetched) override {
        // Stays false when the container is closed or applyFetched() refuses the response. After a
        // close, the onFailure() call below finds no container either and has no effect.
        bool applied = false;
        withContainer([&](TAGContainer& container, TAGContainerCallback* callback) {
            if (!container.applyFetched(fetched)) return;
            applied = true;
            // A refused response has already returned above and gets its delay from onFailure(),
            // so one response asks for either the success period or the failure period, not both.
            container.loadAfterDelay(kRefreshPeriodOnSuccess);
            if (callback) callback->containerRefreshSuccess(container, kTAGRefreshTypeNetwork);
        });
        // Nothing usable came: a server failure, retried in an hour.
        if (!applied) onFailure(kTAGLoadFailureServerError);
    }
    void onFailure(int32_t failure) override {
        withContainer([failure](TAGContainer& container, TAGContainerCallback* callback) {
            // Scheduled before the client is told, so a client that closes the container from its
            // callback also closes the scheduler holding this request.
            container.loadAfterDelay(kRefreshPeriodOnFailure);
            if (callback)
                callback->containerRefreshFailure(container, failureToRefreshFailure(failure), kTAGRefreshTypeNetwork);
        });
    }
};

class TAGContainer::TagHandlerAdapter : public TAGCustomEvaluator {
public:
    // The reference is weak because the container owns the runtime this adapter is passed to; the
    // adapter must not keep the container alive in turn.
    explicit TagHandlerAdapter(std::weak_ptr<TAGContainer> container) : container_(std::move(container)) {}
    // Passes a custom tag call to the handler registered under its name. An unknown name or a
    // destroyed container is skipped without a log line, and the result is an empty string
    // whatever happened.
    platform::Value evaluate(const std::string& name, const platform::Value& parameters) override {
        if (auto container = container_.lock())
            if (auto handler = container->functionCallTagHandlerForTag(name)) handler->execute(name, parameters);
        return platform::Value("");
    }

private:
    std::weak_ptr<TAGContainer> container_;
};

class TAGContainer::MacroHandlerAdapter : public TAGCustomEvaluator {
public:
    explicit MacroHandlerAdapter(std::weak_ptr<TAGContainer> container) : container_(std::move(container)) {}
    // Unlike the tag adapter, this returns the handler's value; an empty platform::Value stands
    // for a missing handler or container. The lookup releases its own lock before the handler
    // runs, and the shared pointer keeps the handler alive even if another one is registered
    // meanwhile.
    platform::Value evaluate(const std::string& name, const platform::Value& parameters) override {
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
    // Has to come before the next statement, which moves containerId away.
    if (!storage) storage = TAGResourceStorageImpl::create(containerId);
    std::shared_ptr<TAGContainer> container(new TAGContainer(std::move(containerId), std::move(manager), std::move(storage)));
    // Cannot be done in the constructor: the adapters are given weak_from_this(), which is empty
    // until a shared_ptr owns the container.
    container->createInitialContainer();
    return container;
}

// lastLoaded_ starts as an empty message, never null, so fingerprint() can read it from the start;
// loadAfterDelay() takes its empty fingerprint to mean none.
TAGContainer::TAGContainer(std::string containerId, std::shared_ptr<TAGManager> manager,
                           std::shared_ptr<TAGResourceStorage> storage)
    : containerId_(std::move(containerId)), manager_(std::move(manager)), storage_(std::move(storage)),
      lastLoaded_(std::make_unique<tagp::TAGPSupplementedResource>()) {}

// After loadWithCallback() the load callbacks hold the container, so destruction then has to wait
// for close().
TAGContainer::~TAGContainer() {
    if (scheduler_) scheduler_->close();
}

double TAGContainer::currentTimeInMilliseconds() { return platform::Clock::unixNow() * 1000.0; }

// Returns a shared copy, so a caller can go on using the runtime without the lock while close() or
// a new resource replaces the member.
std::shared_ptr<TAGRuntime> TAGContainer::runtime() const {
    std::lock_guard guard(lock_);
    return runtime_;
}

std::shared_ptr<TAGManager> TAGContainer::tagManager() const {
    std::lock_guard guard(lock_);
    return manager_;
}

// The runtime doubles as the open flag: creation sets it and close() resets it.
bool TAGContainer::isClosed() const { return runtime() == nullptr; }

std::string TAGContainer::resourceVersion() const {
    std::lock_guard guard(lock_);
    return resourceVersion_;
}

std::string TAGContainer::fingerprint() const {
    std::lock_guard guard(lock_);
    return lastLoaded_->fingerprint();
}

// A container without a manager, as after close(), counts as not being in this mode.
bool TAGContainer::isDefaultContainerRefreshMode() const {
    std::shared_ptr<TAGManager> manager = tagManager();
    return manager && manager->refreshMode() == TAGManager::kRefreshModeDefaultContainer;
}

// Tries the sources in a fixed order and stops at the first that works: binary file, plist, JSON,
// then an empty resource. A binary file rejected as invalid falls through to the plist. On normal
// return runtime_ is set, so a new container counts as open.
void TAGContainer::createInitialContainer() {
    if (auto binary = storage_->loadResourceFromContainerFile(containerId_)) {
        if (setupEvaluatorsWithResource(std::make_shared<const std::string>(binary->SerializePartialAsString())))
            return;
    }
    // Member pointers let the two expanded formats share one loop; a null result moves on to the
    // next format.
    for (auto load : {&TAGResourceStorage::loadExpandedResourceFromPlistFile,
                      &TAGResourceStorage::loadExpandedResourceFromJsonFile}) {
        if (TAGExpandedResourcePtr expanded = ((*storage_).*load)(containerId_)) {
            setupEvaluatorsWithExpandedResource(std::move(expanded));
            return;
        }
    }
    TAGLog::error("No default container found; creating an empty container.");
    setupEvaluatorsWithExpandedResource(TAGExpandedResource::builder()->build());
}

// Expands the encoded resource and installs it. Only the invalid-resource exception turns into
// false, and it comes before anything is installed, so the previous runtime and version stay in
// use. Other exceptions go on to the caller.
bool TAGContainer::setupEvaluatorsWithResource(const std::shared_ptr<const std::string>& encoding) {
    try {
        setupEvaluatorsWithExpandedResource(TAGResourceUtil::expandResource(encoding));
        return true;
    } catch (const platform::Exception& exception) {
        if (exception.name() != TAGResourceUtil::kInvalidResourceException) throw;
        TAGLog::error("Not loading resource: " + TAGMessageDescription::ofEncoding<tagp::TAGPResource>(*encoding) +
                      " because it is invalid: " + exception.reason());
        return false;
    }
}

// Builds the new runtime completely before swapping it in together with its version, so an
// exception while building leaves the old pair intact. Registered handlers survive the swap
// because they live in the container and the adapters look them up by name at each call.
void TAGContainer::setupEvaluatorsWithExpandedResource(TAGExpandedResourcePtr resource) {
    std::shared_ptr<TAGManager> manager = tagManager();
    std::shared_ptr<TAGRuntime> runtime =
        TAGRuntime::create(resource, manager ? manager->dataLayer() : nullptr,
                           std::make_shared<MacroHandlerAdapter>(weak_from_this()),
                           std::make_shared<TagHandlerAdapter>(weak_from_this()), manager ? manager->hitSender() : nullptr);
    std::lock_guard guard(lock_);
    resourceVersion_ = resource->version();
    runtime_ = std::move(runtime);
}

void TAGContainer::setSupplementals(const std::vector<tagp::TAGPSupplemental>& supplementals) {
    if (auto current = runtime()) current->setSupplementals(supplementals);
}

// Common body of the typed getters; getter is only the name used in log lines. The fallback is
// returned for a closed container, a value that does not convert to Result, and an exception
// derived from std::exception. The local shared pointer keeps the runtime alive if the container
// is closed during the evaluation.
template <class Result> Result TAGContainer::evaluate(const std::string& key, const char* getter, Result fallback) {
    std::shared_ptr<TAGRuntime> current = runtime();
    if (!current) {
        TAGLog::error(std::string(getter) + " called for closed container");
        return fallback;
    }
    try {
        // Result selects the conversion at compile time. Each conversion yields an optional, so an
        // unconvertible value gives the fallback without a log line.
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

// Does nothing once the container is closed, and unlike the key getters does not log that.
// Exceptions reach the caller.
void TAGContainer::evaluateTags(const std::string& eventName) {
    if (auto current = runtime()) current->evaluateTags(eventName);
}

// A second registration for the same tag replaces the first and serves from the next call on. A
// null handler makes the tag count as unregistered.
void TAGContainer::registerFunctionCallTagHandler(std::shared_ptr<TAGFunctionCallTagHandler> handler,
                                                  const std::string& tag) {
    std::lock_guard guard(lock_);
    tagHandlers_[tag] = std::move(handler);
}

void TAGContainer::registerFunctionCallMacroHandler(std::shared_ptr<TAGFunctionCallMacroHandler> handler,
                                                    const std::string& macro) {
    std::lock_guard guard(lock_);
    macroHandlers_[macro] = std::move(handler);
}

std::shared_ptr<TAGFunctionCallTagHandler> TAGContainer::functionCallTagHandlerForTag(const std::string& tag) const {
    std::lock_guard guard(lock_);
    auto found = tagHandlers_.find(tag);
    return found == tagHandlers_.end() ? nullptr : found->second;
}

std::shared_ptr<TAGFunctionCallMacroHandler> TAGContainer::functionCallMacroHandlerForMacro(
    const std::string& macro) const {
    std::lock_guard guard(lock_);
    auto found = macroHandlers_.find(macro);
    return found == macroHandlers_.end() ? nullptr : found->second;
}

// The address is stored as well as forwarded, because before loadWithCallback() there is no
// scheduler; that method passes the stored address on. Storing comes first since forwarding moves
// the argument away.
void TAGContainer::setCtfeServerAddress(std::optional<std::string> address) {
    std::lock_guard guard(lock_);
    serverAddress_ = address;
    if (scheduler_) scheduler_->setCtfeServerAddress(std::move(address));
}

std::optional<std::string> TAGContainer::ctfeServerAddress() const {
    std::lock_guard guard(lock_);
    return serverAddress_;
}

// Stored and forwarded like the server address, except that loadWithCallback() overwrites the
// stored value when the container is being previewed.
void TAGContainer::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
    std::lock_guard guard(lock_);
    pathAndQuery_ = pathAndQuery;
    if (scheduler_) scheduler_->setCtfeUrlPathAndQuery(std::move(pathAndQuery));
}

std::optional<std::string> TAGContainer::ctfeUrlPathAndQuery() const {
    std::lock_guard guard(lock_);
    return pathAndQuery_;
}

// Connects storage, scheduler and client callback, then starts the disk load. Both callback and
// scheduler may be null: the callback is checked before each use and a missing scheduler is
// created here.
void TAGContainer::loadWithCallback(std::shared_ptr<TAGContainerCallback> callback,
                                    std::shared_ptr<TAGResourceLoaderScheduler> scheduler) {
    std::lock_guard guard(lock_);
    // The disk callback doubles as the "already loaded" mark. It is set before the mode check
    // below, so a second call raises in default-container mode too.
    if (diskLoadCallback_)
        platform::Exception::raise("ContainerAlreadyLoadedException", "Container already loaded: container Id:" + containerId_);
    diskLoadCallback_ = std::make_shared<DiskLoadCallback>(callback, shared_from_this());
    // Returning here leaves scheduler_ null, so neither a disk load nor a network load takes place
    // in this mode.
    if (isDefaultContainerRefreshMode()) {
        TAGLog::info("Container is in DEFAULT_CONTAINER mode. Use default container.");
        return;
    }
    storage_->setLoadCallback(diskLoadCallback_);
    if (!scheduler) scheduler = std::make_shared<TAGResourceLoaderScheduler>(containerId_);
    networkLoadCallback_ = std::make_shared<NetworkLoadCallback>(callback, shared_from_this());
    scheduler->setLoadCallback(networkLoadCallback_);
    // The preview path takes precedence over one set earlier and replaces it in pathAndQuery_, so
    // ctfeUrlPathAndQuery() reports the path in use.
    if (TAGPreviewManager::instance().isPreviewingContainer(containerId_)) {
        pathAndQuery_ = TAGPreviewManager::instance().ctfeUrlPath();
        scheduler->setCtfeUrlPathAndQuery(pathAndQuery_);
    } else if (pathAndQuery_) {
        scheduler->setCtfeUrlPathAndQuery(pathAndQuery_);
    }
    if (serverAddress_) scheduler->setCtfeServerAddress(serverAddress_);
    // Set before the disk load starts, because the outcome of that load calls loadAfterDelay(),
    // which does nothing without a scheduler.
    scheduler_ = std::move(scheduler);
    storage_->loadResourceFromDiskInBackground();
}

// Installs a copy read from disk and times the next network load by the age of that copy. Runs
// under the monitor held by withContainer(), and takes the resource bytes out of the record.
void TAGContainer::applySaved(tagp::TAGPRecordWithEncodedResource& record) {
    const bool supplemented = record.has_supplemented_resource();
    // The record holds the resource either inside a supplemented resource or bare. A reference is
    // bound, not a copy, so that the bytes can be moved out below.
    std::string& resource =
        supplemented ? *record.mutable_supplemented_resource()->mutable_resource() : *record.mutable_resource();
    auto encoding = std::make_shared<const std::string>(std::move(resource));
    if (!setupEvaluatorsWithResource(encoding)) {
        // The default still serves, so the container stays default: it keeps
        // no fingerprint of the rejected copy (the service would answer "no
        // change" to it) and asks the service at once, as without a copy.
        TAGLog::warning("The saved container was rejected; the default container stays in use.");
        loadAfterDelay(0);
        return;
    }
    lastLoadedResource_ = std::move(encoding);
    if (supplemented) {
        *lastLoaded_->mutable_supplemental() = record.supplemented_resource().supplemental();
        lastLoaded_->set_fingerprint(record.supplemented_resource().fingerprint());
    } else {
        // A bare record carries no fingerprint or supplementals, so the version of the resource
        // just installed serves as the fingerprint.
        lastLoaded_->clear_supplemental();
        lastLoaded_->set_fingerprint(resourceVersion());
    }
    // Has to follow setupEvaluatorsWithResource(): supplementals go to the current runtime, which
    // that call has just replaced.
    if (lastLoaded_->supplemental_size() > 0)
        setSupplementals({lastLoaded_->supplemental().begin(), lastLoaded_->supplemental().end()});
    TAGLog::verbose("Setting refresh time to saved time: " + std::to_string(record.time_stamp()));
    lastRefreshTime_ = static_cast<double>(record.time_stamp());
    // The wait is what remains of the success period. A copy saved a quarter of a period ago waits
    // three quarters; one older than a period gives a negative number, raised to 0 below. A time
    // stamp in the future, after a clock change for instance, would give more than a period and is
    // capped at one.
    const double delay = std::min(kRefreshPeriodOnSuccess,
                                  lastRefreshTime_.load() + kRefreshPeriodOnSuccess - currentTimeInMilliseconds());
    loadAfterDelay(std::max(0.0, delay));
}

// Installs a network response and returns false when it holds nothing usable, which onSuccess()
// treats as a server failure. A response without a resource confirms the one already held: the
// runtime stays, while the refresh time and fingerprint are renewed.
bool TAGContainer::applyFetched(tagp::TAGPSupplementedEncodedResource& fetched) {
    if (fetched.has_resource()) {
        // An invalid resource is a failed fetch: not applied, not saved, and the
        // fingerprint stays, so the service is not told we hold it.
        auto encoding = std::make_shared<const std::string>(std::move(*fetched.mutable_resource()));
        if (!setupEvaluatorsWithResource(encoding)) return false;
        lastLoadedResource_ = std::move(encoding);
    } else if (!lastLoadedResource_) {
        return false;
    }
    if (fetched.supplemental_size() > 0) {
        setSupplementals({fetched.supplemental().begin(), fetched.supplemental().end()});
        *lastLoaded_->mutable_supplemental() = fetched.supplemental();
    }
    lastRefreshTime_ = currentTimeInMilliseconds();
    // An empty fingerprint is replaced by the resource version, so the next request can still say
    // which copy is held.
    lastLoaded_->set_fingerprint(fetched.fingerprint().empty() ? resourceVersion() : fetched.fingerprint());
    TAGLog::verbose("Setting refresh time to current time: " + std::to_string(lastRefreshTime_.load()));
    // A previewed container is not written to disk, since a later disk load would bring it back as
    // the saved container.
    if (!TAGPreviewManager::instance().isPreviewingContainer(containerId_)) saveResourceToDisk();
    return true;
}

// Token bucket that limits refresh(). Time is measured from the last granted call, because
// refresh() stores it only on success; refused calls therefore do not prolong the wait. Returns
// true after taking one token.
bool TAGContainer::useAvailableTokenWithCurrentTime(double now) {
    // Zero means that no refresh has been granted yet, so there is no interval to check.
    if (lastRefreshMethodCalledTime_.load() == 0) {
        --numTokens_;
        return true;
    }
    const double elapsed = now - lastRefreshMethodCalledTime_.load();
    // Even with tokens left, two granted calls must lie at least this far apart.
    if (elapsed < kMinimumRefreshPeriodInBurstMode) return false;
    if (numTokens_.load() < kMaximumTokenCount) {
        // Whole periods earn tokens: with 1 token left and 2.5 periods elapsed, floor gives 2, the
        // sum is 3 unless the maximum is lower, and the grant below takes one.
        const double earned = std::floor(elapsed / kMinimumRefreshPeriod);
        numTokens_ = static_cast<uint32_t>(std::min<double>(kMaximumTokenCount, numTokens_.load() + earned));
    }
    if (numTokens_.load() == 0) return false;
    --numTokens_;
    return true;
}

// Asks for a network load at once, if the container is open, is not in default-container mode and
// has a token. The monitor is held throughout, so two concurrent calls cannot spend the same
// token.
void TAGContainer::refresh() {
    std::lock_guard guard(lock_);
    try {
        if (!runtime_) {
            TAGLog::warning("refresh called for closed container");
            return;
        }
        if (isDefaultContainerRefreshMode()) {
            TAGLog::warning("Container is in DEFAULT_CONTAINER mode. Refresh request is ignored.");
            return;
        }
        const double now = currentTimeInMilliseconds();
        if (useAvailableTokenWithCurrentTime(now)) {
            TAGLog::verbose("Container refresh requested.");
            loadAfterDelay(0);
            lastRefreshMethodCalledTime_ = now;
        } else {
            TAGLog::verbose("Container refresh was called too often. Ignored.");
        }
    } catch (const std::exception& exception) {
        TAGLog::error("Calling refresh threw an exception: " + reasonOf(exception));
    }
}

// Single gateway to the scheduler. It does nothing before loadWithCallback() has installed one,
// after close(), or in default-container mode.
void TAGContainer::loadAfterDelay(double delayMillis) {
    std::lock_guard guard(lock_);
    if (isDefaultContainerRefreshMode() || !scheduler_) return;
    const std::string& fingerprint = lastLoaded_->fingerprint();
    // An empty fingerprint is sent as no value at all, so the scheduler can tell "nothing held"
    // from a real one.
    scheduler_->loadAfterDelay(delayMillis, fingerprint.empty() ? std::nullopt : std::optional<std::string>(fingerprint));
}

// Writes the held resource with its time stamp, fingerprint and supplementals. The record is
// encoded under the monitor, so these parts belong to the same load.
void TAGContainer::saveResourceToDisk() {
    std::lock_guard guard(lock_);
    TAGLog::verbose("Saving resource to disk with timestamp of " + std::to_string(lastRefreshTime_.load()));
    if (!storage_ || !lastLoadedResource_) return;
    // lastLoaded_ carries the fingerprint and supplementals while the resource bytes are kept
    // apart; encodeRecord() is given both.
    storage_->saveResourceToDiskInBackground(TAGResourceStorageImpl::encodeRecord(
        static_cast<int64_t>(lastRefreshTime_.load()), *lastLoaded_, *lastLoadedResource_));
}

// Ends loading and evaluation for good. A second call finds the members already null and does
// nothing more.
void TAGContainer::close() {
    std::shared_ptr<TAGManager> manager;
    {
        std::lock_guard guard(lock_);
        try {
            // The scheduler goes first: once it is null, loadAfterDelay() has no effect.
            if (scheduler_) scheduler_->close();
            scheduler_.reset();
            storage_.reset();
            for (auto* callback : {static_cast<DiskLoadCallback*>(diskLoadCallback_.get()),
                                   static_cast<DiskLoadCallback*>(networkLoadCallback_.get())})
                if (callback) callback->close();
            diskLoadCallback_.reset();
            networkLoadCallback_.reset();
            // From here on isClosed() is true and the key getters return their defaults.
            runtime_.reset();
        } catch (const std::exception& exception) {
            TAGLog::error("Calling close threw an exception: " + reasonOf(exception));
        }
        // Moved out under the lock, which leaves the member null, so of two concurrent closes only
        // one calls the manager.
        manager = std::move(manager_);
    }
    // The manager forgets the container after the container's monitor is let
    // go: the manager takes its own lock first and a container's second.
    if (manager) manager->removeContainerById(containerId_);
}
