#pragma once
// Whether the device can reach the network: any internet route (for sending a
// voice message) or a local Wi-Fi link (for finding other devices). A thin
// object over one platform reachability reference, with a status derived from
// its flags and an optional change notification. Main thread only (checked
// in debug builds; an object belongs to the thread that made it).
#include "platform/foundation/Object.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstdint>
#include <memory>
#include <string>

#include <netinet/in.h>

namespace platform {
class Reachability;
}

enum NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

// Posted on the default notification center with the Reachability whose flags
// changed as the object and no user information.
extern const char* const kReachabilityChangedNotification;

class Reachability : public platform::Object {
public:
    // Null when no reference can be made for the name or address.
    static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);
    static std::shared_ptr<Reachability> reachabilityWithAddress(const sockaddr_in& address);
    // The zero address: any route at all.
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    // The link-local network 169.254.0.0, judged by the local-Wi-Fi rule.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();

    ~Reachability() override;

    // Posts kReachabilityChangedNotification on the main run loop for each
    // change until stopNotifier; false when the reference cannot be scheduled.
    bool startNotifier();
    void stopNotifier();

    // NotReachable when the flags cannot be read.
    NetworkStatus currentReachabilityStatus() const;
    bool connectionRequired() const;

    // The two rules; each logs the flags first.
    static NetworkStatus localWiFiStatusForFlags(uint32_t flags);
    static NetworkStatus networkStatusForFlags(uint32_t flags);
    // The flag line those rules log (the log ends it with a line break).
    static std::string flagStatusLine(uint32_t flags, const char* ruleName);

    // Reachability objects are made by the constructors above.
    Reachability(std::shared_ptr<platform::Reachability> reference, bool alwaysReturnLocalWiFiStatus);

private:
    WT_SEQUENCE_AFFINITY(sequence_);
    std::shared_ptr<platform::Reachability> reachabilityRef_ WT_GUARDED_BY(sequence_);
    const bool alwaysReturnLocalWiFiStatus_;
};
