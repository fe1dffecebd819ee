/*
 * Wraps a platform reachability reference and turns its raw flags into one of three network
 * states. The static factories build the reference from a host name or an address, and also fix
 * which of two rules, local Wi-Fi or general, will read the flags. State can be polled through
 * currentReachabilityStatus, or followed by calling startNotifier, which posts a notification on
 * changes. Notifier and status calls check that they run on the object's sequence.
 */
#include "app/services/Reachability.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Reachability.h"

#include <arpa/inet.h>
#include <cstring>

// The notification carries the Reachability object, not the new flags, so observers ask that
// object for its current state.
const char* const kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

namespace {

// Passes a failed platform lookup on as null, so callers of the factories must test the result
// before using it.
std::shared_ptr<Reachability> reachabilityFor(std::shared_ptr<platform::Reachability> reference,
                                              bool localWiFiRule) {
    if (!reference)
        return nullptr;
    return std::make_shared<Reachability>(std::move(reference), localWiFiRule);
}

// Takes the address in host byte order and converts it, since sockaddr_in holds network order:
// 0xA9FE0000 is stored as the bytes A9 FE 00 00.
std::shared_ptr<Reachability> reachabilityForIPv4(uint32_t hostOrderAddress, bool localWiFiRule) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    return reachabilityFor(platform::Reachability::withAddress(platform::Data(bytes, bytes + sizeof address)),
                           localWiFiRule);
}

// One character per flag, the letter when set and '-' when clear; a space
// after the first two.
struct FlagLetter {
    uint32_t bit;
    char letter;
};
// The order fixes the layout of the log line, and flagStatusLine puts its space before the third
// entry. With only the WWAN and reachable flags set, the letters read "WR -------".
constexpr FlagLetter kFlagLetters[] = {
    {platform::kReachabilityFlagIsWWAN, 'W'},
    {platform::kReachabilityFlagReachable, 'R'},
    {platform::kReachabilityFlagTransientConnection, 't'},
    {platform::kReachabilityFlagConnectionRequired, 'c'},
    {platform::kReachabilityFlagConnectionOnTraffic, 'C'},
    {platform::kReachabilityFlagInterventionRequired, 'i'},
    {platform::kReachabilityFlagConnectionOnDemand, 'D'},
    {platform::kReachabilityFlagIsLocalAddress, 'l'},
    {platform::kReachabilityFlagIsDirect, 'd'},
};

} // namespace

Reachability::Reachability(std::shared_ptr<platform::Reachability> reference,
                           bool alwaysReturnLocalWiFiStatus)
    : reachabilityRef_(std::move(reference)), alwaysReturnLocalWiFiStatus_(alwaysReturnLocalWiFiStatus) {}

// stopNotifier checks the sequence, so the last reference has to be released there too.
Reachability::~Reachability() {
    stopNotifier();
}

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
    if (hostName.empty())
        return nullptr;
    return reachabilityFor(platform::Reachability::withName(hostName), false);
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr_in& address) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    return reachabilityFor(platform::Reachability::withAddress(platform::Data(bytes, bytes + sizeof address)),
                           false);
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    return reachabilityForIPv4(0, false);
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    return reachabilityForIPv4(0xA9FE0000u /* 169.254.0.0 */, true);
}

// The object must already be owned by a shared_ptr, because shared_from_this() is used. The
// callback is set before scheduling, so a change reported right away finds it in place.
bool Reachability::startNotifier() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Reachability");
    if (!reachabilityRef_)
        return false;
    // The callback holds this object weakly: a change after it is gone posts nothing.
    std::weak_ptr<platform::Object> weakSelf = shared_from_this();
    reachabilityRef_->setCallback([weakSelf](uint32_t) {
        if (auto self = weakSelf.lock())
            platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, self);
    });
    reachabilityRef_->scheduleWithMainRunLoop();
    return true;
}

// Leaves the callback set and only stops its delivery. The destructor also comes here when
// startNotifier was never called.
void Reachability::stopNotifier() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Reachability");
    if (reachabilityRef_)
        reachabilityRef_->unscheduleFromMainRunLoop();
}

NetworkStatus Reachability::currentReachabilityStatus() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Reachability");
    const auto flags = reachabilityRef_ ? reachabilityRef_->getFlags() : std::nullopt;
    // Flags that cannot be read are reported as no network rather than as an error.
    if (!flags)
        return NotReachable;
    return alwaysReturnLocalWiFiStatus_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

// False also covers flags that could not be read, so it does not by itself mean that the network
// is usable.
bool Reachability::connectionRequired() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Reachability");
    const auto flags = reachabilityRef_ ? reachabilityRef_->getFlags() : std::nullopt;
    return flags && (*flags & platform::kReachabilityFlagConnectionRequired);
}

std::string Reachability::flagStatusLine(uint32_t flags, const char* ruleName) {
    std::string line = "Reachability Flag Status: ";
    for (size_t i = 0; i < std::size(kFlagLetters); ++i) {
        if (i == 2)
            line += ' ';
        line += (flags & kFlagLetters[i].bit) ? kFlagLetters[i].letter : '-';
    }
    return line + " " + ruleName;
}

NetworkStatus Reachability::localWiFiStatusForFlags(uint32_t flags) {
    platform::Log::write(flagStatusLine(flags, "localWiFiStatusForFlags"));
    // Both flags are needed: an address reached through a gateway is reachable but not direct, and
    // so is not on the local network.
    const uint32_t needed = platform::kReachabilityFlagReachable | platform::kReachabilityFlagIsDirect;
    return (flags & needed) == needed ? ReachableViaWiFi : NotReachable;
}

// The order of the tests matters. WWAN is decided before the connection-required flag is looked
// at, so a cellular route counts even if it must still be brought up.
NetworkStatus Reachability::networkStatusForFlags(uint32_t flags) {
    platform::Log::write(flagStatusLine(flags, "networkStatusForFlags"));
    if (!(flags & platform::kReachabilityFlagReachable))
        return NotReachable;
    if (flags & platform::kReachabilityFlagIsWWAN)
        return ReachableViaWWAN;
    if (!(flags & platform::kReachabilityFlagConnectionRequired))
        return ReachableViaWiFi;
    // A connection that comes up by itself counts as Wi-Fi as long as the user need not act:
    // reachable, required and on demand gives ReachableViaWiFi, and adding intervention required
    // gives NotReachable.
    const bool automatic = flags & (platform::kReachabilityFlagConnectionOnDemand |
                                    platform::kReachabilityFlagConnectionOnTraffic);
    if (automatic && !(flags & platform::kReachabilityFlagInterventionRequired))
        return ReachableViaWiFi;
    return NotReachable;
}
