#include "platform/http/Reachability.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

bool isZeroAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == 0;
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr);
}

bool isLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

std::optional<sockaddr_storage> addressFrom(const Data& bytes) {
    sockaddr_storage address{};
    if (bytes.size() < sizeof(sa_family_t) || bytes.size() > sizeof(address)) return std::nullopt;
    std::memcpy(&address, bytes.data(), bytes.size());
    if (address.ss_family == AF_INET && bytes.size() >= sizeof(sockaddr_in)) return address;
    if (address.ss_family == AF_INET6 && bytes.size() >= sizeof(sockaddr_in6)) return address;
    return std::nullopt;
}

// Whether the main routing table of the family has a default route.
std::optional<bool> hasDefaultRoute(int family) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        rtmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = static_cast<unsigned char>(family);
    if (::send(fd, &request, request.header.nlmsg_len, MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    bool found = false;
    alignas(nlmsghdr) char buffer[16384];
    for (int reads = 0; reads < 1000; ++reads) {
        const ssize_t length = ::recv(fd, buffer, sizeof(buffer), 0);
        if (length <= 0) break;
        int remaining = static_cast<int>(length);
        // The kernel's NLMSG_OK macro compares its signed length with the
        // unsigned header length; clang warns about that inside the macro.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                ::close(fd);
                return found;
            }
            if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
            const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
            if (route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN && route->rtm_type == RTN_UNICAST) found = true;
        }
    }
    ::close(fd);
    return found;
}

// Asks the kernel for a route by connecting a datagram socket: nothing is sent.
bool hasRouteTo(const sockaddr_storage& address) {
    const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_storage target = address;
    if (target.ss_family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(target);
        if (v4.sin_port == 0) v4.sin_port = htons(9);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
        if (v6.sin6_port == 0) v6.sin6_port = htons(9);
    }
    const socklen_t length = target.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    const bool routed = ::connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0;
    ::close(fd);
    return routed;
}

// An address of an interface that is up and has a carrier, with its network mask.
struct InterfaceAddress {
    sockaddr_storage address{};
    sockaddr_storage mask{};
    bool loopback = false;
};

std::vector<InterfaceAddress> upInterfaceAddresses() {
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // A link without carrier (a Wi-Fi that lost its network) is no link.
        constexpr unsigned kUsable = IFF_UP | IFF_RUNNING;
        if (!entry->ifa_addr || !entry->ifa_netmask || (entry->ifa_flags & kUsable) != kUsable) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        const size_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        InterfaceAddress item;
        std::memcpy(&item.address, entry->ifa_addr, length);
        std::memcpy(&item.mask, entry->ifa_netmask, length);
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        found.push_back(item);
    }
    ::freeifaddrs(list);
    return found;
}

// The address bytes of an IPv4 or IPv6 socket address.
std::pair<const uint8_t*, size_t> addressBytes(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return {reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr), 4};
    return {reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr), 16};
}

// Whether `address` lies in the network of the interface address (same bits under its mask).
bool inNetworkOf(const sockaddr_storage& address, const InterfaceAddress& own, bool exactly) {
    if (address.ss_family != own.address.ss_family) return false;
    const auto [bytes, size] = addressBytes(address);
    const auto [ownBytes, ownSize] = addressBytes(own.address);
    const auto [maskBytes, maskSize] = addressBytes(own.mask);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t mask = exactly ? 0xFF : maskBytes[i];
        if ((bytes[i] & mask) != (ownBytes[i] & mask)) return false;
    }
    return true;
}

uint32_t ipv4HostOrder(const sockaddr_storage& address) {
    return ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
}

bool isLinkLocalIPv4(uint32_t a) { return (a >> 16) == 0xA9FE; } // 169.254/16

// The networks of a local link: link-local, or private (10/8, 172.16/12, 192.168/16).
bool isLocalLinkIPv4(uint32_t a) {
    return isLinkLocalIPv4(a) || (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
}

// Reachable as the platform reports it: a route exists, or the address is on
// a link this machine is on. Direct: no router in between, which holds for
// an address in the network of an interface that is up, and for the
// link-local network whenever a local link is up (an interface other than
// loopback with a link-local or private address), so that "local Wi-Fi"
// reads as reachable on such a network. Local: one of this machine's own
// addresses (loopback included).
std::optional<uint32_t> flagsForAddress(const sockaddr_storage& address) {
    if (isZeroAddress(address)) {
        const auto route = hasDefaultRoute(address.ss_family);
        if (!route) return std::nullopt;
        return *route ? kReachabilityFlagReachable : 0u;
    }
    const auto interfaces = upInterfaceAddresses();
    const bool loopback = isLoopback(address);
    bool direct = loopback;
    bool own = loopback;
    for (const auto& item : interfaces) {
        direct = direct || inNetworkOf(address, item, false);
        own = own || inNetworkOf(address, item, true);
    }
    if (address.ss_family == AF_INET && isLinkLocalIPv4(ipv4HostOrder(address))) {
        for (const auto& item : interfaces)
            direct = direct || (!item.loopback && item.address.ss_family == AF_INET &&
                                isLocalLinkIPv4(ipv4HostOrder(item.address)));
    }
    if (!direct && !hasRouteTo(address)) return 0u;
    uint32_t flags = kReachabilityFlagReachable;
    if (direct) flags |= kReachabilityFlagIsDirect;
    if (own) flags |= kReachabilityFlagIsLocalAddress;
    return flags;
}

class SystemReachabilityProvider final : public ReachabilityProvider {
public:
    std::optional<uint32_t> flags(const ReachabilityTarget& target) override {
        if (!target.host) {
            const auto address = addressFrom(target.address);
            return address ? flagsForAddress(*address) : std::nullopt;
        }
        addrinfo hints{};
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* results = nullptr;
        if (::getaddrinfo(target.host->c_str(), nullptr, &hints, &results) != 0 || !results) return 0u;
        sockaddr_storage address{};
        std::memcpy(&address, results->ai_addr, std::min<size_t>(results->ai_addrlen, sizeof(address)));
        ::freeaddrinfo(results);
        return flagsForAddress(address);
    }

    int addChangeListener(std::function<void()> changed) override {
        platform::MutexLock lock(mutex_);
        startWatching();
        listeners_.emplace(++nextToken_, std::move(changed));
        return nextToken_;
    }

    void removeChangeListener(int token) override {
        platform::MutexLock lock(mutex_);
        listeners_.erase(token);
    }

private:
    // One thread per process listens for route, address and link changes.
    void startWatching() WT_REQUIRES(mutex_) {
        if (watching_) return;
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) return;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            ::close(fd);
            return;
        }
        watching_ = true;
        std::thread([this, fd] {
            alignas(nlmsghdr) char buffer[16384];
            while (::recv(fd, buffer, sizeof(buffer), 0) > 0 || errno == EINTR || errno == ENOBUFS) {
                std::vector<std::function<void()>> listeners;
                {
                    platform::MutexLock lock(mutex_);
                    for (const auto& [token, listener] : listeners_) listeners.push_back(listener);
                }
                for (const auto& listener : listeners) listener();
            }
            ::close(fd);
        }).detach(); // the system provider lives as long as the process
    }

    platform::Mutex mutex_;
    std::map<int, std::function<void()>> listeners_ WT_GUARDED_BY(mutex_);
    int nextToken_ WT_GUARDED_BY(mutex_) = 0;
    bool watching_ WT_GUARDED_BY(mutex_) = false;
};

struct ProviderSlot {
    platform::Mutex mutex;
    std::shared_ptr<ReachabilityProvider> provider WT_GUARDED_BY(mutex);
    static ProviderSlot& shared() {
        static ProviderSlot slot;
        return slot;
    }
};

} // namespace

std::shared_ptr<ReachabilityProvider> ReachabilityProvider::system() {
    static auto* provider = new std::shared_ptr<ReachabilityProvider>(std::make_shared<SystemReachabilityProvider>());
    return *provider;
}

void Reachability::setProvider(std::shared_ptr<ReachabilityProvider> provider) {
    auto& slot = ProviderSlot::shared();
    platform::MutexLock lock(slot.mutex);
    slot.provider = std::move(provider);
}

std::shared_ptr<ReachabilityProvider> Reachability::provider() {
    auto& slot = ProviderSlot::shared();
    platform::MutexLock lock(slot.mutex);
    return slot.provider ? slot.provider : ReachabilityProvider::system();
}

std::shared_ptr<Reachability> Reachability::withName(std::string host) {
    return std::shared_ptr<Reachability>(new Reachability(ReachabilityTarget{std::move(host), {}}));
}

std::shared_ptr<Reachability> Reachability::withAddress(Data socketAddress) {
    if (!addressFrom(socketAddress)) return nullptr;
    return std::shared_ptr<Reachability>(new Reachability(ReachabilityTarget{std::nullopt, std::move(socketAddress)}));
}

Reachability::~Reachability() {
    if (scheduledProvider_) scheduledProvider_->removeChangeListener(listenerToken_);
}

std::optional<uint32_t> Reachability::getFlags() const { return provider()->flags(target_); }

void Reachability::setCallback(std::function<void(uint32_t)> callback) {
    platform::MutexLock lock(mutex_);
    callback_ = std::move(callback);
}

void Reachability::scheduleWithMainRunLoop() {
    platform::MutexLock lock(mutex_);
    if (scheduledProvider_) return;
    scheduledProvider_ = provider();
    std::weak_ptr<Reachability> weak = shared_from_this();
    listenerToken_ = scheduledProvider_->addChangeListener([weak] {
        if (auto self = weak.lock()) self->networkChanged();
    });
}

void Reachability::unscheduleFromMainRunLoop() {
    std::shared_ptr<ReachabilityProvider> provider;
    int token = 0;
    {
        platform::MutexLock lock(mutex_);
        provider = std::move(scheduledProvider_);
        token = listenerToken_;
    }
    if (provider) provider->removeChangeListener(token);
}

void Reachability::networkChanged() {
    // Reading the flags may resolve a host name, which can block for long:
    // that happens on a queue of its own (serial, so answers keep the order
    // of the changes), and only the callback runs on the main run loop.
    static const auto* lookups = new std::shared_ptr(DispatchQueue::createSerial("platform.http.reachability"));
    std::weak_ptr<Reachability> weak = shared_from_this();
    (*lookups)->async([weak] {
        const auto self = weak.lock();
        if (!self) return;
        const auto flags = self->getFlags();
        if (!flags) return;
        RunLoop::main()->perform([weak, flags = *flags] {
            const auto self = weak.lock();
            if (!self) return;
            std::function<void(uint32_t)> callback;
            {
                platform::MutexLock lock(self->mutex_);
                if (!self->scheduledProvider_) return; // unscheduled meanwhile
                callback = self->callback_;
            }
            if (callback) callback(flags);
        });
    });
}

} // namespace platform
