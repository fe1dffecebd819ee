/*
 * Turns the platform's reachability flags into a simple status and hands it out on the main queue.
 * A manager wraps one Reachability object, and startMonitoring feeds it from two sources: the
 * change callback and a single background query. Both pass through deliverStatus, which runs the
 * manager's callback first, to store the status and call the owner's block, and then posts the
 * notification. Until the first delivery the status stays Unknown.
 */
#include "webclient/WCNetworkReachabilityManager.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Reachability.h"
#include "platform/runloop/DispatchQueue.h"
#include "webclient/WCLocalizedString.h"

#include <netinet/in.h>

#include <cstring>

using platform::DispatchQueue;
using platform::Reachability;

const char* const ReachabilityDidChangeNotification = "walkie.webclient.networking.reachability.change";
const char* const ReachabilityNotificationStatusItem = "WebClientReachabilityNotificationStatusItem";

// A connection that must still be set up counts as reachable only if it can come up without the
// user. Reachable with ConnectionRequired alone gives NotReachable; adding ConnectionOnTraffic
// gives WiFi, or WWAN if that flag is set; adding InterventionRequired as well gives NotReachable
// again.
NetworkReachabilityStatus NetworkReachabilityStatusForFlags(uint32_t flags) {
    const bool reachable = flags & platform::kReachabilityFlagReachable;
    const bool needsConnection = flags & platform::kReachabilityFlagConnectionRequired;
    const bool connectsAutomatically =
        flags & (platform::kReachabilityFlagConnectionOnDemand | platform::kReachabilityFlagConnectionOnTraffic);
    const bool connectsWithoutUser = connectsAutomatically && !(flags & platform::kReachabilityFlagInterventionRequired);
    if (!reachable || (needsConnection && !connectsWithoutUser)) return NetworkReachabilityStatusNotReachable;
    return (flags & platform::kReachabilityFlagIsWWAN) ? NetworkReachabilityStatusReachableViaWWAN
                                                       : NetworkReachabilityStatusReachableViaWiFi;
}

std::string StringFromNetworkReachabilityStatus(int32_t status) {
    switch (status) {
    case NetworkReachabilityStatusNotReachable: return WCLocalizedString("Not Reachable");
    case NetworkReachabilityStatusReachableViaWWAN: return WCLocalizedString("Reachable via WWAN");
    case NetworkReachabilityStatusReachableViaWiFi: return WCLocalizedString("Reachable via WiFi");
    default: return WCLocalizedString("Unknown");
    }
}

namespace {

// The status callback of a monitoring run, then the notification, on the main queue.
void deliverStatus(uint32_t flags, const std::function<void(NetworkReachabilityStatus)>& statusCallback) {
    const NetworkReachabilityStatus status = NetworkReachabilityStatusForFlags(flags);
    // The callback is captured by value because the block runs after this function may have
    // returned.
    DispatchQueue::main()->async([status, statusCallback] {
        // The callback comes first so that an observer of the notification who asks the manager
        // already reads the new status.
        if (statusCallback) statusCallback(status);
        platform::Value userInfo = platform::Value::makeDictionary();
        userInfo.set(ReachabilityNotificationStatusItem, static_cast<int64_t>(status));
        platform::NotificationCenter::defaultCenter().post(ReachabilityDidChangeNotification, nullptr, userInfo);
    });
}

} // namespace

std::shared_ptr<WCNetworkReachabilityManager> WCNetworkReachabilityManager::sharedManager() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* shared = new auto(manager());
    // The caller gets a copy of a pointer that is never released, so the shared manager is not
    // destroyed when callers drop theirs.
    return *shared;
}

std::shared_ptr<WCNetworkReachabilityManager> WCNetworkReachabilityManager::manager() {
    // The braces zero the address, port and padding, so only the family has to be set.
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    platform::Data address(sizeof(zero));
    std::memcpy(address.data(), &zero, sizeof(zero));
    return managerForAddress(address);
}

std::shared_ptr<WCNetworkReachabilityManager> WCNetworkReachabilityManager::managerForDomain(const std::string& domain) {
    return std::make_shared<WCNetworkReachabilityManager>(Key{}, Reachability::withName(domain));
}

std::shared_ptr<WCNetworkReachabilityManager> WCNetworkReachabilityManager::managerForAddress(const platform::Data& socketAddress) {
    auto reachability = Reachability::withAddress(socketAddress);
    if (!reachability) return nullptr;
    return std::make_shared<WCNetworkReachabilityManager>(Key{}, std::move(reachability));
}

WCNetworkReachabilityManager::WCNetworkReachabilityManager(Key, std::shared_ptr<Reachability> reachability)
    : reachability_(std::move(reachability)) {}

WCNetworkReachabilityManager::~WCNetworkReachabilityManager() { stopMonitoring(); }

// Works only while a shared_ptr owns the object, so it must not be called from the constructor or
// destructor. The private Key keeps outside code from constructing a manager without the factory
// methods.
std::shared_ptr<WCNetworkReachabilityManager> WCNetworkReachabilityManager::self() {
    return std::static_pointer_cast<WCNetworkReachabilityManager>(shared_from_this());
}

void WCNetworkReachabilityManager::setReachabilityStatusChangeBlock(StatusBlock block) {
    platform::MutexLock lock(mutex_);
    block_ = std::move(block);
}

void WCNetworkReachabilityManager::startMonitoring() {
    // Unscheduling first lets a second start replace the running one instead of scheduling twice.
    stopMonitoring();
    if (!reachability_) return;
    // The callback is stored in reachability_, which the manager owns. A strong pointer here would
    // form a cycle and the destructor would never run.
    std::weak_ptr<WCNetworkReachabilityManager> weak = self();
    const std::function<void(NetworkReachabilityStatus)> statusCallback = [weak](NetworkReachabilityStatus status) {
        const auto manager = weak.lock();
        if (!manager) return;
        manager->status_ = status;
        StatusBlock block;
        {
            platform::MutexLock lock(manager->mutex_);
            block = manager->block_;
        }
        // The block is called on a copy, after the lock is released, so it may itself call
        // setReachabilityStatusChangeBlock without deadlocking.
        if (block) block(status);
    };
    // Set before scheduling, so that a change arriving at once finds its callback.
    reachability_->setCallback([statusCallback](uint32_t flags) { deliverStatus(flags, statusCallback); });
    reachability_->scheduleWithMainRunLoop();
    auto reachability = reachability_;
    // Supplies the starting status without waiting for a change. The captured pointer keeps the
    // Reachability object alive even if the manager goes away; when no flags can be read, nothing
    // is delivered.
    DispatchQueue::global(platform::DispatchPriority::Background)->async([reachability, statusCallback] {
        if (const auto flags = reachability->getFlags()) deliverStatus(*flags, statusCallback);
    });
}

void WCNetworkReachabilityManager::stopMonitoring() {
    // Only the scheduling ends: the block and the last status are kept, so the status getters go
    // on returning the old value.
    if (reachability_) reachability_->unscheduleFromMainRunLoop();
}
