#pragma once
// Browses for services of one type in one domain. Found and removed services
// come in batches: `moreComing` is true for every report of a batch but the
// last. A removed service is reported with the same object that was found.

#include <map>
#include <memory>
#include <string>

#include "platform/net/MulticastDnsResponder.h"

namespace platform {

class NetService;
class NetServiceBrowser;
class RunLoop;

class NetServiceBrowserDelegate {
public:
    virtual ~NetServiceBrowserDelegate() = default;
    virtual void netServiceBrowserDidFindService(NetServiceBrowser&, const std::shared_ptr<NetService>&, bool /*moreComing*/) {}
    virtual void netServiceBrowserDidRemoveService(NetServiceBrowser&, const std::shared_ptr<NetService>&, bool /*moreComing*/) {}
};

class NetServiceBrowser : public std::enable_shared_from_this<NetServiceBrowser> {
public:
    static std::shared_ptr<NetServiceBrowser> create();
    ~NetServiceBrowser();
    NetServiceBrowser(const NetServiceBrowser&) = delete;
    NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

    void setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate) { delegate_ = std::move(delegate); }
    // Starts the search; a running search is stopped first.
    void searchForServices(const std::string& type, const std::string& domain);
    void stop();

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit NetServiceBrowser(Key) {}

private:
    void handle(const mdns::BrowseEvent& event);

    std::weak_ptr<NetServiceBrowserDelegate> delegate_;
    std::string type_;
    std::string domain_;
    mdns::Responder::Id browse_ = 0;
    uint64_t generation_ = 0; // bumped by every start and stop
    std::map<std::string, std::shared_ptr<NetService>> found_; // by lower-cased name
};

} // namespace platform
