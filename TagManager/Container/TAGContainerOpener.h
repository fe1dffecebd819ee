#pragma once
// Opens a container and tells a notifier once, when the container is good
// enough or the time-out has passed: open type 0 waits for any loaded copy
// (saved or fetched), any other type for a fresh one (fetched now or saved
// less than 12 h ago). Openers of one id that overlap share one wait. A future
// turns the notification into a get() that keeps the calling thread's run
// loop turning.

#include "platform/foundation/Mutex.h"
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TAGContainer;
class TAGManager;

class TAGContainerOpenerNotifier {
public:
    virtual ~TAGContainerOpenerNotifier() = default;
    virtual void containerAvailable(const std::shared_ptr<TAGContainer>& container) = 0;
};

class TAGContainerFuture {
public:
    virtual ~TAGContainerFuture() = default;
    // Waits (running the calling thread's run loop) until there is a container.
    virtual std::shared_ptr<TAGContainer> get() = 0;
    virtual bool isDone() const = 0;
};

class TAGContainerOpener : public std::enable_shared_from_this<TAGContainerOpener> {
public:
    static constexpr double kDefaultTimeout = 2.0;
    static constexpr int32_t kOpenTypePreferNonDefault = 0;
    static constexpr int32_t kOpenTypePreferFresh = 1;

    // Null (logged) without an id or a manager.
    static std::shared_ptr<TAGContainerFuture> openContainerWithId(const std::string& containerId,
                                                                   const std::shared_ptr<TAGManager>& manager,
                                                                   int32_t openType,
                                                                   std::optional<double> timeout = std::nullopt);
    static void openContainerWithId(const std::string& containerId, const std::shared_ptr<TAGManager>& manager,
                                    int32_t openType, std::optional<double> timeout,
                                    std::shared_ptr<TAGContainerOpenerNotifier> notifier);

    // Notifies, once, everyone waiting for this opener's id.
    void callNotifiers(const std::shared_ptr<TAGContainer>& container) WT_EXCLUDES(lock_);
    double timeout() const { return timeout_; }

private:
    class WaitForNonDefaultRefresh;
    class WaitForFresh;

    TAGContainerOpener(std::string containerId, std::shared_ptr<TAGManager> manager, std::optional<double> timeout,
                       std::shared_ptr<TAGContainerOpenerNotifier> notifier);
    void openWithRefreshType(int32_t refreshType) WT_EXCLUDES(lock_);

    const std::string containerId_;
    const std::shared_ptr<TAGManager> manager_;
    double timeout_;
    std::shared_ptr<TAGContainerOpenerNotifier> notifier_;
    std::shared_ptr<TAGContainer> container_ WT_GUARDED_BY(lock_);
    platform::Mutex lock_;
    bool haveNotified_ WT_GUARDED_BY(lock_) = false;
};
