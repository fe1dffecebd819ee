#pragma once
// Watches whether a host or an address can be reached, and how. While
// monitoring, the latest status is kept, the owner's change callback runs and
// the change notification is posted, all on the main queue.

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

enum WCNetworkReachabilityStatus : int32_t {
    WCNetworkReachabilityStatusUnknown = -1,
    WCNetworkReachabilityStatusNotReachable = 0,
    WCNetworkReachabilityStatusReachableViaWWAN = 1,
    WCNetworkReachabilityStatusReachableViaWiFi = 2,
};

// Posted with no object and the status (a number) under the status item key.
extern const char* const WCNetworkingReachabilityDidChangeNotification;
extern const char* const WCNetworkingReachabilityNotificationStatusItem;

// The status the reachability flags stand for; never Unknown.
WCNetworkReachabilityStatus WCNetworkReachabilityStatusForFlags(uint32_t flags);
// "Unknown", "Not Reachable", "Reachable via WWAN", "Reachable via WiFi".
std::string WCStringFromNetworkReachabilityStatus(int32_t status);

class WCNetworkReachabilityManager : public platform::Object {
public:
    using StatusBlock = std::function<void(WCNetworkReachabilityStatus)>;

    // The manager for the zero IPv4 address (the network in general), made once.
    static std::shared_ptr<WCNetworkReachabilityManager> sharedManager();
    static std::shared_ptr<WCNetworkReachabilityManager> manager();
    static std::shared_ptr<WCNetworkReachabilityManager> managerForDomain(const std::string& domain);
    // Nothing when the bytes are not a socket address.
    static std::shared_ptr<WCNetworkReachabilityManager> managerForAddress(const platform::Data& socketAddress);

    explicit WCNetworkReachabilityManager(std::shared_ptr<platform::Reachability> reachability);
    ~WCNetworkReachabilityManager() override;

    WCNetworkReachabilityStatus networkReachabilityStatus() const { return status_.load(); }
    bool isReachable() const { return isReachableViaWWAN() || isReachableViaWiFi(); }
    bool isReachableViaWWAN() const { return status_ == WCNetworkReachabilityStatusReachableViaWWAN; }
    bool isReachableViaWiFi() const { return status_ == WCNetworkReachabilityStatusReachableViaWiFi; }
    std::string localizedNetworkReachabilityStatusString() const { return WCStringFromNetworkReachabilityStatus(status_); }

    void setReachabilityStatusChangeBlock(StatusBlock block);
    void startMonitoring();
    void stopMonitoring();

private:
    std::shared_ptr<WCNetworkReachabilityManager> self();

    const std::shared_ptr<platform::Reachability> reachability_;
    std::atomic<WCNetworkReachabilityStatus> status_{WCNetworkReachabilityStatusUnknown};
    std::mutex mutex_;
    StatusBlock block_;
};
