#pragma once
// Whether a host name or a network address can be reached, as reachability
// flags, and a callback on the main run loop when the network changes.
//
// Flags come from a provider: by default the system's (routes and addresses
// read over netlink, changes heard on a netlink socket); tests install their
// own to inject flags.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Data.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The platform's published flag values.
enum ReachabilityFlags : uint32_t {
    kReachabilityFlagTransientConnection = 1u << 0,
    kReachabilityFlagReachable = 1u << 1,
    kReachabilityFlagConnectionRequired = 1u << 2,
    kReachabilityFlagConnectionOnTraffic = 1u << 3,
    kReachabilityFlagInterventionRequired = 1u << 4,
    kReachabilityFlagConnectionOnDemand = 1u << 5,
    kReachabilityFlagIsLocalAddress = 1u << 16,
    kReachabilityFlagIsDirect = 1u << 17,
    kReachabilityFlagIsWWAN = 1u << 18,
};

// What is watched: a host name, or a socket address (the bytes of a sockaddr_in
// or sockaddr_in6).
struct ReachabilityTarget {
    std::optional<std::string> host;
    Data address;
};

class ReachabilityProvider {
public:
    virtual ~ReachabilityProvider() = default;
    // The current flags; nothing when they cannot be read.
    virtual std::optional<uint32_t> flags(const ReachabilityTarget& target) = 0;
    // `changed` runs (on any thread) whenever the network may have changed.
    virtual int addChangeListener(std::function<void()> changed) = 0;
    virtual void removeChangeListener(int token) = 0;

    // The system's provider.
    static std::shared_ptr<ReachabilityProvider> system();
};

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    static std::shared_ptr<Reachability> withName(std::string host);
    // Nothing when the bytes are not an IPv4 or IPv6 socket address.
    static std::shared_ptr<Reachability> withAddress(Data socketAddress);
    ~Reachability();

    const ReachabilityTarget& target() const { return target_; }
    std::optional<uint32_t> getFlags() const;
    // Called on the main run loop with the new flags after each network change
    // while scheduled.
    void setCallback(std::function<void(uint32_t flags)> callback);
    void scheduleWithMainRunLoop();
    void unscheduleFromMainRunLoop();

    // Replaces the provider every reachability object reads (null: the system's again).
    static void setProvider(std::shared_ptr<ReachabilityProvider> provider);
    static std::shared_ptr<ReachabilityProvider> provider();

private:
    explicit Reachability(ReachabilityTarget target) : target_(std::move(target)) {}
    void networkChanged() WT_EXCLUDES(mutex_);

    const ReachabilityTarget target_;
    mutable platform::Mutex mutex_;
    std::function<void(uint32_t)> callback_ WT_GUARDED_BY(mutex_);
    std::shared_ptr<ReachabilityProvider> scheduledProvider_ WT_GUARDED_BY(mutex_);
    int listenerToken_ WT_GUARDED_BY(mutex_) = 0;
};

} // namespace platform
