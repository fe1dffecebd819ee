#pragma once
// The process's multicast DNS responder on real sockets: one UDP socket per
// chosen interface, joined to 224.0.0.251:5353, read on the run loop of the
// thread that first uses it (the main loop in the application), with one timer
// for the responder's next deadline. A socket is read out whenever it has
// something, into an inbox that hands the datagrams to the responder with
// the senders taking turns (mdns::Inbox), a few milliseconds' worth (at
// most a few dozen) per turn of the loop.
//
// Interfaces: by default every interface that is up, multicast-capable and
// has an IPv4 address. The environment variable WT_MDNS_INTERFACES narrows
// that to a comma-separated list of names ("lo"); "none" or an empty value
// means no interface at all, so nothing is ever sent.

#include "platform/net/MulticastDnsInbox.h"
#include "platform/net/MulticastDnsResponder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class RunLoop;
class Timer;
class FileDescriptorSource;

class MulticastDnsHost : public mdns::Transport {
public:
    static constexpr const char* kInterfacesVariable = "WT_MDNS_INTERFACES";

    // Made on first use, bound to the calling thread's run loop.
    static MulticastDnsHost& shared();
    // An address the shared responder knows for a host name; nullopt when there is no responder yet.
    static std::optional<mdns::Ipv4> cachedAddress(const std::string& hostName);
    // The interfaces the environment selects (see above).
    static std::vector<mdns::InterfaceAddress> selectInterfaces();

    // Runs an operation on the responder with the current time, then re-arms the timer.
    template <class F>
    auto use(F&& operation) {
        struct Rearm {
            MulticastDnsHost& host;
            ~Rearm() { host.scheduleTimer(); }
        } rearm{*this};
        return operation(*responder_, now());
    }

    const std::vector<mdns::InterfaceAddress>& interfaces() const { return interfaces_; }
    static int64_t now();
    // Sends goodbyes for everything this process announced (at exit).
    void withdrawAll();

    void send(const dns::Bytes& packet, int interfaceIndex, const std::optional<mdns::Endpoint>& unicast) override;
    ~MulticastDnsHost() override;

private:
    MulticastDnsHost();
    // Reads out what waits on the socket, then hands some of its inbox on.
    void receive(size_t socket);
    // Hands a turn's worth of datagrams to the responder; the rest on the next turn.
    void handleInbox(size_t socket);
    void scheduleTimer();

    std::shared_ptr<RunLoop> loop_;
    std::vector<mdns::InterfaceAddress> interfaces_;
    struct Socket {
        int fd = -1;
        int interfaceIndex = 0;
        std::shared_ptr<FileDescriptorSource> source;
        mdns::Inbox inbox;
        bool handlingQueued = false; // a turn of handleInbox is queued on the loop
    };
    std::vector<Socket> sockets_;
    std::unique_ptr<mdns::Responder> responder_;
    std::shared_ptr<Timer> timer_;
    int64_t timerDeadline_ = 0;
};

} // namespace platform
