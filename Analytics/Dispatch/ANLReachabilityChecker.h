#pragma once
// Watches whether the collection host can be reached and tells its delegate
// (on the main thread) when the status changes: 0 not yet determined, 1 not
// reachable, 2 reachable, 3 reachable over a cellular network. The platform
// calls go through a replaceable table, so tests can feed flags of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class Reachability;
}

class ANLReachabilityChecker;

class ANLReachabilityDelegate {
public:
    virtual ~ANLReachabilityDelegate() = default;
    virtual void reachabilityStatusChanged(ANLReachabilityChecker& checker, int status) = 0;
};

// The five platform calls, in the order they are used.
struct ANLReachabilityApi {
    using Handle = std::shared_ptr<platform::Reachability>;
    Handle (*createWithName)(const std::string& host);
    bool (*setCallback)(const Handle& reference, std::function<void(uint32_t flags)> callback);
    bool (*scheduleWithMainRunLoop)(const Handle& reference);
    void (*unscheduleFromMainRunLoop)(const Handle& reference);
    void (*release)(const Handle& reference);

    // The platform's own reachability.
    static const ANLReachabilityApi* platformApi();
};

class ANLReachabilityChecker : public std::enable_shared_from_this<ANLReachabilityChecker> {
public:
    enum Status : int { NotDetermined = 0, NotReachable = 1, Reachable = 2, ReachableViaCellular = 3 };

    // Null, with an error line, for an empty host.
    static std::shared_ptr<ANLReachabilityChecker> make(std::weak_ptr<ANLReachabilityDelegate> delegate,
                                                        const std::string& host);
    ~ANLReachabilityChecker();

    const ANLReachabilityApi* reachabilityApi() const { return api_; }
    // Refused (with an error line) while running.
    void setReachabilityApi(const ANLReachabilityApi* api);
    bool isActive() const { return reference_ != nullptr; }
    int reachabilityStatus() const { return status_; }
    const std::string& host() const { return host_; }
    void setDelegate(std::weak_ptr<ANLReachabilityDelegate> delegate) { delegate_ = std::move(delegate); }

    // Starts watching; true when running (already or now).
    bool start();
    void stop();

    static int statusForFlags(uint32_t flags);
    // Called on the main thread with new flags (checked in debug builds).
    void reachabilityFlagsChanged(uint32_t flags);

private:
    ANLReachabilityChecker(std::weak_ptr<ANLReachabilityDelegate> delegate, std::string host);

    const ANLReachabilityApi* api_;
    ANLReachabilityApi::Handle reference_;
    int status_ = NotDetermined;
    std::string host_;
    std::weak_ptr<ANLReachabilityDelegate> delegate_;
};
