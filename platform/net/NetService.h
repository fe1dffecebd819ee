#pragma once
// A network service over multicast DNS: published under a name, type, domain
// and port, or found by a browser and resolved to a host name and port. The
// delegate is told on the run loop of the process's responder (the main loop).

#include "platform/net/MulticastDnsResponder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Timer;
class RunLoop;
class NetService;

// Why publishing or resolving failed, as the delegate receives it.
enum class NetServiceErrorCode { Unknown, Collision, ActivityInProgress, BadArgument, Timeout };

struct NetServiceError {
    NetServiceErrorCode code = NetServiceErrorCode::Unknown;
    std::string reason;
};

// Every method is optional; the default ignores the event.
class NetServiceDelegate {
public:
    virtual ~NetServiceDelegate() = default;
    virtual void netServiceDidPublish(NetService&) {}
    virtual void netServiceDidNotPublish(NetService&, const NetServiceError&) {}
    virtual void netServiceDidResolveAddress(NetService&) {}
    virtual void netServiceDidNotResolve(NetService&, const NetServiceError&) {}
};

class NetService : public std::enable_shared_from_this<NetService> {
public:
    // A service to publish (with a port) or to resolve (port -1).
    static std::shared_ptr<NetService> create(std::string domain, std::string type, std::string name, int port = -1);
    // A service a browser found, announced from `announcer`, to resolve.
    static std::shared_ptr<NetService> createFound(std::string domain, std::string type, std::string name,
                                                   const mdns::Ipv4& announcer);
    ~NetService();
    NetService(const NetService&) = delete;
    NetService& operator=(const NetService&) = delete;

    const std::string& domain() const { return domain_; }
    const std::string& type() const { return type_; }
    // The name; after publishing, the one the network registered.
    const std::string& name() const { return name_; }
    // The port; -1 until published or resolved.
    int port() const { return port_; }
    // The target host ("box.local."); empty until resolved.
    const std::string& hostName() const { return hostName_; }
    const std::vector<mdns::Ipv4>& addresses() const { return addresses_; }
    // For a service a browser found: the address that announced it (zero when unknown).
    const mdns::Ipv4& announcer() const { return announcer_; }

    void setDelegate(std::weak_ptr<NetServiceDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<NetServiceDelegate> delegate() const { return delegate_.lock(); }
    // The loop the delegate is told on; by default the loop of the thread
    // that started publishing or resolving.
    void scheduleInRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode);
    void removeFromRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode);

    void publish();
    void resolveWithTimeout(double seconds);
    // Ends publishing (with goodbyes) or resolving; no delegate call follows.
    void stop();

    // Same name, type and domain, ignoring case.
    bool isEqual(const NetService& other) const;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    NetService(Key, std::string domain, std::string type, std::string name, int port);

private:
    // Lets a test hand a resolution result over as the network would.
    friend struct NetServiceTestAccess;
    // Delegate calls are posted to the loop, never made inside publish() or
    // resolveWithTimeout(); one that arrives after stop() or a restart is dropped.
    void deliverLater(std::function<void(NetService&)> call);
    void resolved(const mdns::ResolveResult& result);
    void resolveTimedOut();

    std::string domain_;
    std::string type_;
    std::string name_;
    int port_;
    std::string hostName_;
    std::vector<mdns::Ipv4> addresses_;
    mdns::Ipv4 announcer_{};
    std::weak_ptr<NetServiceDelegate> delegate_;
    std::weak_ptr<RunLoop> loop_;
    mdns::Responder::Id registration_ = 0;
    mdns::Responder::Id resolution_ = 0;
    std::shared_ptr<Timer> resolveTimer_;
    uint64_t generation_ = 0; // bumped by every start and stop
};

} // namespace platform
