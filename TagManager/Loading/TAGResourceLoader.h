#pragma once
// Fetching a container from the container endpoint: one TAGResourceLoader per
// download ("<server><path and query>&v=i92886563[&pv=<fingerprint>]", a 200
// body parsed as a TAGPSupplementedResource), and the scheduler that starts a
// loader when its one-shot timer fires on the run loop of the thread that
// scheduled it. Answers arrive on that run loop too.

#include "platform/foundation/Mutex.h"
#include "TagManager/Loading/TAGLoadCallback.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class RunLoop;
class Timer;
} // namespace platform

class TAGResourceLoader : public std::enable_shared_from_this<TAGResourceLoader> {
public:
    static constexpr const char* kDefaultServerAddress = "https://tagmanager.example.com";
    // Largest container body accepted; a longer answer is a failed load.
    static constexpr size_t kMaximumBodyBytes = 10u << 20;

    static std::string sdkVersion();
    explicit TAGResourceLoader(std::string containerId);

    void setCallback(std::shared_ptr<TAGLoadCallback> callback) { callback_ = std::move(callback); }
    void setCtfeServerAddress(std::string address) { serverAddress_ = std::move(address); }
    // Nullopt restores "/r?id=<container id>".
    void setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery);
    void setPreviousVersion(std::optional<std::string> version) { previousVersion_ = std::move(version); }
    std::string ctfeUrl() const;

    // Starts the download on the calling thread's run loop.
    void loadResourceAsync();

private:
    void didReceiveResponse(int statusCode);
    void didReceiveData(const platform::Data& data);
    void didComplete(const platform::ErrorPtr& error);

    const std::string containerId_;
    std::shared_ptr<TAGLoadCallback> callback_;
    std::string serverAddress_ = kDefaultServerAddress;
    std::string pathAndQuery_;
    std::optional<std::string> previousVersion_;
    platform::Data responseData_;
    bool tooLarge_ = false;
    int statusCode_ = 0;
};

class TAGResourceLoaderScheduler : public std::enable_shared_from_this<TAGResourceLoaderScheduler> {
public:
    explicit TAGResourceLoaderScheduler(std::string containerId) : containerId_(std::move(containerId)) {}
    ~TAGResourceLoaderScheduler();

    const std::string& containerId() const { return containerId_; }
    void setLoadCallback(std::shared_ptr<TAGLoadCallback> callback);
    void setCtfeServerAddress(std::optional<std::string> address);
    void setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery);
    // Replaces any pending load with one after `delayMillis`, on the calling thread's run loop.
    void loadAfterDelay(double delayMillis, std::optional<std::string> previousVersion);
    void close();

private:
    void requestResource() WT_EXCLUDES(lock_);

    const std::string containerId_;
    mutable platform::Mutex lock_;
    std::shared_ptr<TAGLoadCallback> loadCallback_ WT_GUARDED_BY(lock_);
    std::optional<std::string> serverAddress_ WT_GUARDED_BY(lock_);
    std::optional<std::string> pathAndQuery_ WT_GUARDED_BY(lock_);
    std::optional<std::string> previousVersion_ WT_GUARDED_BY(lock_);
    std::shared_ptr<platform::Timer> timer_ WT_GUARDED_BY(lock_);
};
