/*
 * Turns the flag bits of a platform reachability object into yes/no answers, a status, texts and
 * change callbacks. The queries read the flags anew on each call. Between startNotifier and
 * stopNotifier, a change travels from the provider's listener to a serial queue, which runs the
 * matching block and then posts the notification on the main queue. mutex_ guards the blocks and
 * the notifier's state.
 */
#include "CLDCore/Networking/CLDReachability.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>

namespace {

// Passes a failed platform lookup on as null, so the factories never make an object without a
// reachabilityRef_, which the queries dereference.
std::shared_ptr<CLDReachability> wrap(std::shared_ptr<platform::Reachability> reachability) {
    return reachability ? std::make_shared<CLDReachability>(std::move(reachability)) : nullptr;
}

// Takes the address in host byte order and returns the raw bytes of a socket address. Value
// initialisation leaves the port and padding zero.
platform::Data ipv4(uint32_t address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = htonl(address);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&socketAddress);
    return platform::Data(bytes, bytes + sizeof socketAddress);
}

// Bit, letter, in the order the flags are written.
constexpr std::pair<uint32_t, char> kFlagLetters[] = {
    {platform::kReachabilityFlagIsWWAN, 'W'},
    {platform::kReachabilityFlagReachable, 'R'},
    {platform::kReachabilityFlagConnectionRequired, 'c'},
    {platform::kReachabilityFlagTransientConnection, 't'},
    {platform::kReachabilityFlagInterventionRequired, 'i'},
    {platform::kReachabilityFlagConnectionOnTraffic, 'C'},
    {platform::kReachabilityFlagConnectionOnDemand, 'D'},
    {platform::kReachabilityFlagIsLocalAddress, 'l'},
    {platform::kReachabilityFlagIsDirect, 'd'},
};

} // namespace

std::shared_ptr<CLDReachability> CLDReachability::reachabilityWithHostname(const std::string& host) {
    return wrap(platform::Reachability::withName(host));
}

std::shared_ptr<CLDReachability> CLDReachability::reachabilityWithAddress(const platform::Data& socketAddress) {
    return wrap(platform::Reachability::withAddress(socketAddress));
}

std::shared_ptr<CLDReachability> CLDReachability::reachabilityForInternetConnection() {
    return reachabilityWithAddress(ipv4(0));
}

std::shared_ptr<CLDReachability> CLDReachability::reachabilityForLocalWiFi() {
    return reachabilityWithAddress(ipv4(0xA9FE0000u));
}

CLDReachability::CLDReachability(std::shared_ptr<platform::Reachability> reachabilityRef)
    : reachabilityRef_(std::move(reachabilityRef)), queue_(platform::DispatchQueue::createSerial("com.walkietalkie.cld.reachability")) {}

CLDReachability::~CLDReachability() {
    if (provider_) provider_->removeChangeListener(listenerToken_);
}

// Needs an object owned by a shared_ptr, because of shared_from_this. A second call while
// notifying changes nothing and returns true; without a provider it returns false and may be tried
// again.
bool CLDReachability::startNotifier() {
    platform::MutexLock lock(mutex_);
    if (reachabilityObject_) return true;
    provider_ = platform::Reachability::provider();
    if (!provider_) return false;
    // The listener and the queued work hold weak references, so neither keeps the object alive by
    // itself.
    std::weak_ptr<CLDReachability> weak = std::static_pointer_cast<CLDReachability>(shared_from_this());
    listenerToken_ = provider_->addChangeListener([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak] {
            // The flags are read when the queued work runs, not when the change arrived, so the
            // callback sees the state at that moment.
            if (auto again = weak.lock()) again->reachabilityChanged(again->reachabilityFlags());
        });
    });
    // A deliberate reference to itself: the object lives on without outside owners until
    // stopNotifier clears this.
    reachabilityObject_ = std::static_pointer_cast<CLDReachability>(shared_from_this());
    return true;
}

void CLDReachability::stopNotifier() {
    // Declared before the lock so that it is destroyed after it. This may be the last reference,
    // and the object must not die while its own mutex is still held.
    std::shared_ptr<CLDReachability> keep;
    platform::MutexLock lock(mutex_);
    if (provider_) provider_->removeChangeListener(listenerToken_);
    provider_.reset();
    keep = std::move(reachabilityObject_);
}

bool CLDReachability::isNotifying() const {
    platform::MutexLock lock(mutex_);
    return reachabilityObject_ != nullptr;
}

bool CLDReachability::isReachableWithFlags(uint32_t flags) const {
    if (!(flags & platform::kReachabilityFlagReachable)) return false;
    const uint32_t transient = platform::kReachabilityFlagTransientConnection | platform::kReachabilityFlagConnectionRequired;
    // Both bits together mean that a connection would first have to be made, so this counts as
    // unreachable; either bit alone does not.
    if ((flags & transient) == transient) return false;
    if ((flags & platform::kReachabilityFlagIsWWAN) && !reachableOnWWAN_) return false;
    return true;
}

uint32_t CLDReachability::reachabilityFlags() const {
    // Unreadable flags become 0, which the flag tests below take as nothing set.
    return reachabilityRef_->getFlags().value_or(0);
}

bool CLDReachability::isReachable() const {
    const auto flags = reachabilityRef_->getFlags();
    return flags && isReachableWithFlags(*flags);
}

// Looks at two bits only, ignoring reachableOnWWAN_ and the transient test, so it can be true
// while isReachable() is false.
bool CLDReachability::isReachableViaWWAN() const {
    const uint32_t flags = reachabilityFlags();
    return (flags & platform::kReachabilityFlagIsWWAN) && (flags & platform::kReachabilityFlagReachable);
}

bool CLDReachability::isReachableViaWiFi() const {
    const uint32_t flags = reachabilityFlags();
    // Any reachable route that is not WWAN counts as WiFi here.
    return (flags & platform::kReachabilityFlagReachable) && !(flags & platform::kReachabilityFlagIsWWAN);
}

bool CLDReachability::connectionRequired() const {
    return reachabilityFlags() & platform::kReachabilityFlagConnectionRequired;
}

bool CLDReachability::isConnectionOnDemand() const {
    const uint32_t flags = reachabilityFlags();
    // Needs the required bit plus at least one of the two on-demand bits.
    return (flags & platform::kReachabilityFlagConnectionRequired) &&
           (flags & (platform::kReachabilityFlagConnectionOnTraffic | platform::kReachabilityFlagConnectionOnDemand));
}

bool CLDReachability::isInterventionRequired() const {
    const uint32_t flags = reachabilityFlags();
    return (flags & platform::kReachabilityFlagConnectionRequired) && (flags & platform::kReachabilityFlagInterventionRequired);
}

CLDNetworkStatus CLDReachability::currentReachabilityStatus() const {
    if (!isReachable()) return CLDNotReachable;
    return isReachableViaWiFi() ? CLDReachableViaWiFi : CLDReachableViaWWAN;
}

std::string CLDReachability::currentReachabilityString() const {
    static constexpr const char* kKeys[] = {"No Connection", "Cellular", "WiFi"};
    // The status value is the index, so the keys must stay in the order of CLDNetworkStatus.
    return platform::Bundle::main().localizedString(kKeys[currentReachabilityStatus()], "");
}

std::string CLDReachability::flagsText(uint32_t flags) {
    std::string text;
    for (size_t i = 0; i < std::size(kFlagLetters); ++i) {
        text += (flags & kFlagLetters[i].first) ? kFlagLetters[i].second : '-';
        // Sets the first two letters apart: with only the reachable bit set, the text is "-R
        // -------".
        if (i == 1) text += ' ';
    }
    return text;
}

std::string CLDReachability::currentReachabilityFlags() const {
    return flagsText(reachabilityFlags());
}

void CLDReachability::setReachableBlock(Block block) {
    platform::MutexLock lock(mutex_);
    reachableBlock_ = std::move(block);
}

void CLDReachability::setUnreachableBlock(Block block) {
    platform::MutexLock lock(mutex_);
    unreachableBlock_ = std::move(block);
}

void CLDReachability::reachabilityChanged(uint32_t flags) {
    Block block;
    {
        platform::MutexLock lock(mutex_);
        // Copied under the lock and run outside it, so a block may replace itself or stop the
        // notifier without deadlocking.
        block = isReachableWithFlags(flags) ? reachableBlock_ : unreachableBlock_;
    }
    auto self = std::static_pointer_cast<CLDReachability>(shared_from_this());
    if (block) block(self);
    // The captured shared_ptr keeps the object alive until the main queue has posted.
    platform::DispatchQueue::main()->async(
        [self] { platform::NotificationCenter::defaultCenter().post(kCLDReachabilityChangedNotification, self); });
}

std::string CLDReachability::description() const {
    // Ample room: "0x", up to 16 hex digits of a 64-bit address and the terminator take 19
    // characters.
    char address[32];
    std::snprintf(address, sizeof address, "%#lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    return "<CLDReachability: " + std::string(address) + " (" + currentReachabilityFlags() + ")>";
}
