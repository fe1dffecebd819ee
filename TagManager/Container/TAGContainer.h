#pragma once
// One opened container: typed values by key (each key names a macro), its
// tags run for events, the application's own tag and macro handlers, and a
// content that starts as the bundle's default, is replaced by the saved copy
// and then by the service's copy, fetched again 12 h after a success, 1 h
// after a failure, and on refresh() within a token bucket (30 tokens, one back
// per 15 min, calls at least 5 s apart).

#include "platform/foundation/Mutex.h"
#include "TagManager/Format/TAGExpandedResource.h"
#include "TagManager/Loading/TAGLoadCallback.h"

#include "platform/foundation/Value.h"
#include "platform/runloop/SequenceAffinity.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tagp {
class TAGPResource;
class TAGPRecordWithEncodedResource;
class TAGPSupplemental;
class TAGPSupplementedEncodedResource;
class TAGPSupplementedResource;
} // namespace tagp

class TAGContainer;
class TAGDataLayer;
class TAGHitSender;
class TAGManager;
class TAGResourceLoaderScheduler;
class TAGResourceStorage;
class TAGRuntime;

enum TAGRefreshType : int32_t { kTAGRefreshTypeSaved = 0, kTAGRefreshTypeNetwork = 1 };

enum TAGRefreshFailure : int32_t {
    kTAGRefreshFailureNoSavedContainer = 0,
    kTAGRefreshFailureIOError = 1,
    kTAGRefreshFailureNoNetwork = 2,
    kTAGRefreshFailureNetworkError = 3,
    kTAGRefreshFailureServerError = 4,
    kTAGRefreshFailureUnknownError = 5,
};

class TAGContainerCallback {
public:
    virtual ~TAGContainerCallback() = default;
    virtual void containerRefreshBegin(TAGContainer& container, int32_t refreshType) = 0;
    virtual void containerRefreshSuccess(TAGContainer& container, int32_t refreshType) = 0;
    virtual void containerRefreshFailure(TAGContainer& container, int32_t failure, int32_t refreshType) = 0;
};

// Application code behind "_func" tags and macros.
class TAGFunctionCallTagHandler {
public:
    virtual ~TAGFunctionCallTagHandler() = default;
    virtual void execute(const std::string& tagName, const platform::Value& parameters) = 0;
};
class TAGFunctionCallMacroHandler {
public:
    virtual ~TAGFunctionCallMacroHandler() = default;
    virtual platform::Value valueForMacro(const std::string& macroName, const platform::Value& parameters) = 0;
};

class TAGContainer : public std::enable_shared_from_this<TAGContainer> {
public:
    static constexpr double kRefreshPeriodOnSuccess = 43'200'000;  // 12 h, ms
    static constexpr double kRefreshPeriodOnFailure = 3'600'000;   // 1 h
    static constexpr double kMinimumRefreshPeriod = 900'000;       // 15 min: one token back
    static constexpr double kMinimumRefreshPeriodInBurstMode = 5'000;
    static constexpr uint32_t kMaximumTokenCount = 30;

    // Runs the bundle's default for the id (or an empty container) at once.
    static std::shared_ptr<TAGContainer> create(std::string containerId, std::shared_ptr<TAGManager> manager,
                                                std::shared_ptr<TAGResourceStorage> storage = nullptr);
    ~TAGContainer();

    const std::string& containerId() const { return containerId_; }
    bool booleanForKey(const std::string& key);
    double doubleForKey(const std::string& key);
    int64_t int64ForKey(const std::string& key);
    std::string stringForKey(const std::string& key);

    // On the loading thread (the one that made the container): the fetch is
    // scheduled on the calling thread's run loop.
    void refresh() WT_EXCLUDES(lock_);
    void close() WT_EXCLUDES(lock_);
    bool isDefault() const { return lastRefreshTime_.load() == 0; }
    bool isClosed() const;
    void evaluateTags(const std::string& eventName) WT_EXCLUDES(lock_);

    void registerFunctionCallTagHandler(std::shared_ptr<TAGFunctionCallTagHandler> handler, const std::string& tag);
    void registerFunctionCallMacroHandler(std::shared_ptr<TAGFunctionCallMacroHandler> handler,
                                          const std::string& macro);
    std::shared_ptr<TAGFunctionCallTagHandler> functionCallTagHandlerForTag(const std::string& tag) const;
    std::shared_ptr<TAGFunctionCallMacroHandler> functionCallMacroHandlerForMacro(const std::string& macro) const;

    // The first load: the saved copy, then the network. The scheduler runs on
    // the calling thread's run loop, which must be the loading thread's. A second call raises
    // "ContainerAlreadyLoadedException". The callback is told of each load
    // with no lock of the container held: it may use the container, or close it.
    void loadWithCallback(std::shared_ptr<TAGContainerCallback> callback,
                          std::shared_ptr<TAGResourceLoaderScheduler> scheduler = nullptr);

    void setCtfeServerAddress(std::optional<std::string> address);
    std::optional<std::string> ctfeServerAddress() const;
    void setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery);
    std::optional<std::string> ctfeUrlPathAndQuery() const;

    double lastRefreshTime() const { return lastRefreshTime_.load(); }
    uint32_t numTokens() const { return numTokens_.load(); }
    std::string resourceVersion() const;
    std::string fingerprint() const;
    const std::shared_ptr<TAGResourceLoaderScheduler>& networkLoadScheduler() const { return scheduler_; }
    std::shared_ptr<TAGRuntime> runtime() const;
    std::shared_ptr<TAGManager> tagManager() const;
    static double currentTimeInMilliseconds();

    // Token bucket: whether a refresh at `now` (ms) may go.
    bool useAvailableTokenWithCurrentTime(double now);

private:
    class DiskLoadCallback;
    class NetworkLoadCallback;
    class TagHandlerAdapter;
    class MacroHandlerAdapter;
    friend class DiskLoadCallback;
    friend class NetworkLoadCallback;

    TAGContainer(std::string containerId, const std::shared_ptr<TAGManager>& manager,
                 std::shared_ptr<TAGResourceStorage> storage);

    // The ...Locked members run with the monitor held (it is not recursive);
    // none of them calls the application's callbacks or handlers, or takes the
    // manager's lock.
    void createInitialContainerLocked() WT_REQUIRES(lock_);
    bool isDefaultContainerRefreshModeLocked() const WT_REQUIRES(lock_);
    // Sets up both load callbacks and the scheduler; the storage to load from,
    // or null in the default-container mode.
    std::shared_ptr<TAGResourceStorage>
    startLoadingLocked(std::shared_ptr<TAGContainerCallback> callback,
                       std::shared_ptr<TAGResourceLoaderScheduler> scheduler) WT_REQUIRES(lock_);
    // False (logged, runtime kept) when the resource does not expand. The
    // expanded resource keeps the encoding it is read from.
    bool setupEvaluatorsWithResourceLocked(const std::shared_ptr<const std::string>& encoding)
        WT_REQUIRES(lock_);
    void setupEvaluatorsWithExpandedResourceLocked(TAGExpandedResourcePtr resource) WT_REQUIRES(lock_);
    void setSupplementalsLocked(const std::vector<tagp::TAGPSupplemental>& supplementals) WT_REQUIRES(lock_);
    void loadAfterDelayLocked(double delayMillis) WT_REQUIRES(lock_);
    // A saved copy that does not expand is logged and leaves the container
    // default (the disk load is still reported as a success). Takes the
    // record's resource bytes.
    void applySavedLocked(tagp::TAGPRecordWithEncodedResource& record) WT_REQUIRES(lock_);
    // False when the answer brings nothing usable (an invalid resource, or no
    // resource while the container holds none): nothing is applied or saved.
    // Takes the answer's resource bytes. `saving` tells whether the saved copy
    // is being written, `saved` hearing (on the main queue) when it is.
    bool applyFetchedLocked(tagp::TAGPSupplementedEncodedResource& fetched, bool* saving, std::function<void(bool)> saved)
        WT_REQUIRES(lock_);
    // Saves the last loaded copy with lastRefreshTime as its time stamp, in
    // the background; false when nothing is written (no storage, or nothing
    // loaded). `saved` hears when the write ends.
    bool saveResourceToDiskLocked(std::function<void(bool)> saved) WT_REQUIRES(lock_);
    template <class Result> Result evaluate(const std::string& key, const char* getter, Result fallback);

    const std::string containerId_;
    // The thread whose run loop the fetches are scheduled on.
    WT_SEQUENCE_AFFINITY(loadingSequence_);
    mutable platform::Mutex lock_; // the container's monitor
    // The manager owns its open containers; the container only refers to it.
    std::weak_ptr<TAGManager> manager_ WT_GUARDED_BY(lock_);
    // The manager's data layer and hit sender, which the container's runtimes use.
    const std::shared_ptr<TAGDataLayer> dataLayer_;
    const std::shared_ptr<TAGHitSender> hitSender_;
    std::shared_ptr<TAGResourceStorage> storage_ WT_GUARDED_BY(lock_);
    std::shared_ptr<TAGResourceLoaderScheduler> scheduler_ WT_GUARDED_BY(lock_);
    std::shared_ptr<DiskLoadCallback> diskLoadCallback_ WT_GUARDED_BY(lock_);
    std::shared_ptr<NetworkLoadCallback> networkLoadCallback_ WT_GUARDED_BY(lock_);
    std::shared_ptr<TAGRuntime> runtime_ WT_GUARDED_BY(lock_);
    // The copy last applied: its supplementals and fingerprint, and apart,
    // the encoding of its resource (what is saved; kept as bytes, since the
    // messages of a parsed resource take many times its size, and shared
    // with the expanded resource that reads from it).
    std::unique_ptr<tagp::TAGPSupplementedResource> lastLoaded_ WT_GUARDED_BY(lock_);
    std::shared_ptr<const std::string> lastLoadedResource_ WT_GUARDED_BY(lock_);
    std::map<std::string, std::shared_ptr<TAGFunctionCallTagHandler>> tagHandlers_ WT_GUARDED_BY(lock_);
    std::map<std::string, std::shared_ptr<TAGFunctionCallMacroHandler>> macroHandlers_ WT_GUARDED_BY(lock_);
    std::optional<std::string> serverAddress_ WT_GUARDED_BY(lock_);
    std::optional<std::string> pathAndQuery_ WT_GUARDED_BY(lock_);
    std::string resourceVersion_ WT_GUARDED_BY(lock_);
    std::atomic<uint32_t> numTokens_{kMaximumTokenCount};
    std::atomic<double> lastRefreshTime_{0};
    std::atomic<double> lastRefreshMethodCalledTime_{0};
    // Whether a read of the closed container was logged.
    std::atomic<bool> closedReadReported_{false};
};
