#pragma once
// Whether a host, an address, the internet in general or the link-local
// network can be reached, over the platform's reachability (routes and
// addresses read over netlink). Answers questions about the current flags
// (each query reads them anew), turns them into a status (0 not reachable,
// 1 over the wide-area network, 2 over Wi-Fi) and, once started, reports
// every change: the reachable or unreachable block on the object's own
// serial queue, then "kCLDReachabilityChangedNotification" (object: the
// reachability) on the main queue. While notifying the object keeps itself
// alive; stop it before letting it go.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Object.h"
#include "platform/http/Reachability.h"
#include "platform/runloop/DispatchQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

inline constexpr const char* kCLDReachabilityChangedNotification = "kCLDReachabilityChangedNotification";

enum CLDNetworkStatus : int32_t { CLDNotReachable = 0, CLDReachableViaWWAN = 1, CLDReachableViaWiFi = 2 };

class CLDReachability : public platform::Object {
public:
    using Block = std::function<void(const std::shared_ptr<CLDReachability>&)>;

    // Null when the platform gives no handle.
    static std::shared_ptr<CLDReachability> reachabilityWithHostname(const std::string& host);
    static std::shared_ptr<CLDReachability> reachabilityWithAddress(const platform::Data& socketAddress);
    // The zero IPv4 address: the internet in general.
    static std::shared_ptr<CLDReachability> reachabilityForInternetConnection();
    // 169.254.0.0: the link-local network.
    static std::shared_ptr<CLDReachability> reachabilityForLocalWiFi();
    explicit CLDReachability(std::shared_ptr<platform::Reachability> reachabilityRef);
    ~CLDReachability() override;

    // True once notifying (also when already started).
    bool startNotifier() WT_EXCLUDES(mutex_);
    void stopNotifier() WT_EXCLUDES(mutex_);

    // Reachable when 0x2 is set and not both 0x1 and 0x4; a wide-area path
    // counts only while reachableOnWWAN.
    bool isReachableWithFlags(uint32_t flags) const;
    bool isReachable() const;
    bool isReachableViaWWAN() const;
    bool isReachableViaWiFi() const;
    bool isConnectionRequired() const { return connectionRequired(); }
    bool connectionRequired() const;
    bool isConnectionOnDemand() const;
    bool isInterventionRequired() const;
    CLDNetworkStatus currentReachabilityStatus() const;
    // 0 when the flags cannot be read.
    uint32_t reachabilityFlags() const;
    // "Cellular", "WiFi" or "No Connection", through the string tables.
    std::string currentReachabilityString() const;
    // "WR -------" style: a letter per set flag, "-" per clear one.
    std::string currentReachabilityFlags() const;
    static std::string flagsText(uint32_t flags);
    // The change handler (on the serial queue).
    void reachabilityChanged(uint32_t flags) WT_EXCLUDES(mutex_);
    std::string description() const override;

    bool reachableOnWWAN() const { return reachableOnWWAN_; }
    void setReachableOnWWAN(bool reachable) { reachableOnWWAN_ = reachable; }
    void setReachableBlock(Block block);
    void setUnreachableBlock(Block block);
    const std::shared_ptr<platform::DispatchQueue>& reachabilitySerialQueue() const { return queue_; }
    bool isNotifying() const;

private:
    std::shared_ptr<platform::Reachability> reachabilityRef_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::atomic<bool> reachableOnWWAN_{true};
    mutable platform::Mutex mutex_;
    Block reachableBlock_ WT_GUARDED_BY(mutex_);
    Block unreachableBlock_ WT_GUARDED_BY(mutex_);
    std::shared_ptr<CLDReachability> reachabilityObject_ WT_GUARDED_BY(mutex_);
    std::shared_ptr<platform::ReachabilityProvider> provider_ WT_GUARDED_BY(mutex_);
    int listenerToken_ WT_GUARDED_BY(mutex_) = 0;
};
