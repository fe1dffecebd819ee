/*
 * Joins the responder to real sockets and the run loop. The constructor opens one socket for each
 * selected interface, then builds the responder on those that worked. Incoming data goes from
 * receive into the socket's inbox and from handleInbox through use to the responder, whose packets
 * come back through send. use re-arms the single timer after the operation, so a call that can
 * change the responder's deadlines has to go through it. Sockets are known by their index in
 * sockets_, which is fixed once the constructor is done.
 */
#include "platform/net/MulticastDnsHost.h"

#include "platform/foundation/Clock.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

MulticastDnsHost* sharedHost = nullptr;

std::string hostLabel() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
    std::string label(name);
    const auto dot = label.find('.');
    // The part before the first dot: desk.example gives desk. A name that starts with a dot gives
    // an empty label, which the responder replaces with a default of its own.
    if (dot != std::string::npos) label.resize(dot);
    return label.substr(0, dns::kMaxLabelLength);
}

void logError(const char* what, const std::string& interfaceName) {
    std::fprintf(stderr, "mdns: %s on %s: %s\n", what, interfaceName.c_str(), std::strerror(errno));
}

} // namespace

std::vector<mdns::InterfaceAddress> MulticastDnsHost::selectInterfaces() {
    const char* variable = std::getenv(kInterfacesVariable);
    std::vector<std::string> wanted;
    if (variable) {
        std::stringstream list(variable);
        std::string item;
        while (std::getline(list, item, ',')) {
            // The word none is merely skipped: none,eth0 still selects eth0, while none alone
            // leaves the list empty and ends just below.
            if (!item.empty() && item != "none") wanted.push_back(item);
        }
        if (wanted.empty()) return {};
    }
    std::vector<mdns::InterfaceAddress> chosen;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return {};
    for (ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)) continue;
        const std::string name = entry->ifa_name;
        // A name given explicitly skips the multicast and loopback checks, which is how lo can be
        // chosen. It still has to be up and have an IPv4 address.
        if (variable) {
            if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
        } else if (!(entry->ifa_flags & IFF_MULTICAST) || (entry->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        const bool seen = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) { return c.name == name; });
        if (seen) continue; // the first IPv4 address of an interface speaks for it
        mdns::InterfaceAddress itf;
        itf.name = name;
        itf.index = int(::if_nametoindex(entry->ifa_name));
        std::memcpy(itf.address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr, 4);
        chosen.push_back(itf);
    }
    ::freeifaddrs(all);
    return chosen;
}

MulticastDnsHost& MulticastDnsHost::shared() {
    // Never deleted, so the object still stands when the exit handler sends the goodbyes. The
    // handler is registered together with the object, hence once.
    if (!sharedHost) {
        sharedHost = new MulticastDnsHost();
        std::atexit([] {
            if (sharedHost) sharedHost->withdrawAll();
        });
    }
    return *sharedHost;
}

std::optional<mdns::Ipv4> MulticastDnsHost::cachedAddress(const std::string& hostName) {
    // A mere lookup does not call shared(), as that would open the sockets.
    if (!sharedHost) return std::nullopt;
    return sharedHost->responder_->addressForHost(hostName);
}

int64_t MulticastDnsHost::now() { return Clock::monotonicNanos(); }

MulticastDnsHost::MulticastDnsHost() : loop_(RunLoop::current()) {
    const auto candidates = selectInterfaces();
    for (const auto& itf : candidates) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            logError("socket", itf.name);
            continue;
        }
        const int one = 1, zero = 0, ttl = 255;
        ip_mreqn membership{};
        std::memcpy(&membership.imr_multiaddr.s_addr, mdns::kGroup.data(), 4);
        std::memcpy(&membership.imr_address.s_addr, itf.address.data(), 4);
        membership.imr_ifindex = itf.index;
        ip_mreqn outgoing{};
        outgoing.imr_ifindex = itf.index;
        // The address stays zero, which binds to all local addresses. This is why receive has to
        // check the interface a datagram came in on.
        sockaddr_in bindAddress{};
        bindAddress.sin_family = AF_INET;
        bindAddress.sin_port = htons(mdns::kPort);
        // Several responders (processes) share the port, as the protocol expects.
        const bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0 &&
                        ::bind(fd, reinterpret_cast<sockaddr*>(&bindAddress), sizeof bindAddress) == 0 &&
                        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0 &&
                        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) == 0 &&
                        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
                        ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0 && // unicast replies too
                        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one) == 0 &&
                        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) == 0 &&
                        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) == 0;
        // Room for a few seconds of a flood while the loop is busy elsewhere
        // (the kernel caps it at its own limit): what waits here is read out
        // whole and the inbox chooses what to drop, the kernel only the latest.
        const int receiveBuffer = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // A failed interface is left out of sockets_ and interfaces_ alike, so the responder is
        // not given one it has no socket for.
        if (!ok) {
            logError("multicast set-up", itf.name);
            ::close(fd);
            continue;
        }
        Socket socket;
        socket.fd = fd;
        socket.interfaceIndex = itf.index;
        const size_t at = sockets_.size();
        // The callback keeps the index, not a pointer: sockets_ can move its elements while later
        // interfaces are added.
        socket.source = FileDescriptorSource::create(fd, FileDescriptorSource::Readable, [this, at](unsigned) { receive(at); });
        loop_->addSource(socket.source, RunLoop::kCommonModes);
        sockets_.push_back(std::move(socket));
        interfaces_.push_back(itf);
    }
    // Built even when no interface is left. Registering a service then fails through its callback.
    responder_ = std::make_unique<mdns::Responder>(*this, interfaces_, hostLabel());
}

MulticastDnsHost::~MulticastDnsHost() {
    if (timer_) timer_->invalidate();
    for (auto& socket : sockets_) {
        // The loop has to stop watching before the close, since the system may give the same
        // number to the next descriptor opened.
        socket.source->invalidate();
        ::close(socket.fd);
    }
}

void MulticastDnsHost::withdrawAll() {
    use([](mdns::Responder& responder, int64_t) { responder.withdrawAll(); });
}

void MulticastDnsHost::receive(size_t at) {
    Socket& socket = sockets_[at];
    uint8_t buffer[dns::kMaxMessageSize + 1];
    // Reading is cheap next to handling: all that waits is read out (up to
    // a few inboxes' worth per event), so the kernel never drops a datagram
    // for want of room while the inbox can choose which to drop.
    for (size_t budget = 4 * mdns::Inbox::kMaxDatagrams; budget > 0; --budget) {
        sockaddr_in from{};
        iovec vector{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        // Rebuilt for each read, because recvmsg overwrites the lengths and the flags.
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket.fd, &message, MSG_DONTWAIT);
        // Nothing more waits, or the read failed. What was read so far is handled either way.
        if (n < 0) break;
        int arrivedOn = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                arrivedOn = info.ipi_ifindex;
            }
        }
        // The sockets share a port, so one may be given a datagram from another link. Without
        // packet info arrivedOn stays -1 and matches no interface.
        if (arrivedOn != socket.interfaceIndex || (message.msg_flags & MSG_TRUNC)) continue;
        mdns::Inbox::Datagram datagram;
        std::memcpy(datagram.source.address.data(), &from.sin_addr.s_addr, 4);
        datagram.source.port = ntohs(from.sin_port);
        datagram.bytes.assign(buffer, buffer + n);
        socket.inbox.push(std::move(datagram));
    }
    handleInbox(at);
}

void MulticastDnsHost::handleInbox(size_t at) {
    Socket& socket = sockets_[at];
    const int interfaceIndex = socket.interfaceIndex;
    socket.inbox.handTurn([] { return std::chrono::steady_clock::now(); }, [&](mdns::Inbox::Datagram& datagram) {
        // One use per datagram, so each is handled at its own current time.
        use([&](mdns::Responder& responder, int64_t now) {
            responder.handlePacket(datagram.bytes.data(), datagram.bytes.size(), interfaceIndex, datagram.source, now);
        });
    });
    // At most one turn is queued per socket, although receive can also get here while that turn is
    // waiting.
    if (socket.inbox.empty() || socket.handlingQueued) return;
    // The rest on the next turn of the loop, after its timers and other sockets.
    socket.handlingQueued = true;
    loop_->perform([this, at] {
        // Cleared first, or handleInbox could not queue the turn after this one.
        sockets_[at].handlingQueued = false;
        handleInbox(at);
    });
}

void MulticastDnsHost::send(const dns::Bytes& packet, int interfaceIndex, const std::optional<mdns::Endpoint>& unicast) {
    for (const auto& socket : sockets_) {
        if (socket.interfaceIndex != interfaceIndex) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // No endpoint means the multicast group.
        const mdns::Endpoint target = unicast.value_or(mdns::Endpoint{mdns::kGroup, mdns::kPort});
        to.sin_port = htons(target.port);
        std::memcpy(&to.sin_addr.s_addr, target.address.data(), 4);
        ::sendto(socket.fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

void MulticastDnsHost::scheduleTimer() {
    const auto next = responder_->nextDeadline();
    // An unchanged deadline keeps its timer, so a flood does not make a new one for each datagram.
    if (timer_ && timer_->isValid() && next && *next == timerDeadline_) return;
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (!next) return;
    timerDeadline_ = *next;
    timer_ = Timer::createAt(*next, 0, false, [this](Timer&) {
        use([](mdns::Responder& responder, int64_t now) { responder.handleTimers(now); });
    });
    loop_->addTimer(timer_, RunLoop::kCommonModes);
}

} // namespace platform
