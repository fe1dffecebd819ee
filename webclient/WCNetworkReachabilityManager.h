#pragma once
// Watches whether a host or an address can be reached, and how. While
// monitoring, the latest status is kept, the owner's change callback runs and
// the change notification is posted, all on the main queue.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Object.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class Reachability;
}

enum NetworkReachabilityStatus : int32_t {
    NetworkReachabilityStatusUnknown = -1,
    NetworkReachabilityStatusNotReachable = 0,
    NetworkReachabilityStatusReachableViaWWAN = 1,
    NetworkReachabilityStatusReachableViaWiFi = 2,
};

// Posted with no object and the status (a number) under the status item key.
extern const char* const ReachabilityDidChangeNotification;
extern const char* const ReachabilityNotificationStatusItem;

// The status the reachability flags stand for; never Unknown.
NetworkReachabilityStatus NetworkReachabilityStatusForFlags(uint32_t flags);
// "Unknown", "Not Reachable", "Reachable via WWAN", "Reachable via WiFi".
std::string StringFromNetworkReachabilityStatus(int32_t status);

class WCNetworkReachabilityManager : public platform::Object {
public:
    using StatusBlock = std::function<void(NetworkReachabilityStatus)>;

    // The manager for the zero IPv4 address (the network in general), made once.
    static std::shared_ptr<WCNetworkReachabilityManager> sharedManager();
    static std::shared_ptr<WCNetworkReachabilityManager> manager();
    static std::shared_ptr<WCNetworkReachabilityManager> managerForDomain(const std::string& domain);
    // Nothing when the bytes are not a socket address.
    static std::shared_ptr<WCNetworkReachabilityManager> managerForAddress(const platform::Data& socketAddress);

private:
    struct Key {
        explicit Key() = default;
    };

public:
    WCNetworkReachabilityManager(Key, std::shared_ptr<platform::Reachability> reachability);
    ~WCNetworkReachabilityManager() override;

    NetworkReachabilityStatus networkReachabilityStatus() const { return status_.load(); }
    bool isReachable() const { return isReachableViaWWAN() || isReachableViaWiFi(); }
    bool isReachableViaWWAN() const { return status_ == NetworkReachabilityStatusReachableViaWWAN; }
    bool isReachableViaWiFi() const { return status_ == NetworkReachabilityStatusReachableViaWiFi; }
    std::string localizedNetworkReachabilityStatusString() const { return StringFromNetworkReachabilityStatus(status_); }

    void setReachabilityStatusChangeBlock(StatusBlock block);
    void startMonitoring();
    void stopMonitoring();

private:
    std::shared_ptr<WCNetworkReachabilityManager> self();

    const std::shared_ptr<platform::Reachability> reachability_;
    std::atomic<NetworkReachabilityStatus> status_{NetworkReachabilityStatusUnknown};
    platform::Mutex mutex_;
    StatusBlock block_ WT_GUARDED_BY(mutex_);
};
