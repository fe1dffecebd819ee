#pragma once
// The services of the other devices currently seen on the network, sorted by
// name ignoring case, with a block called after each batch of changes.

#include "platform/net/NetServiceBrowser.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {
class NetService;
}

class ServerBrowser : public platform::NetServiceBrowserDelegate, public std::enable_shared_from_this<ServerBrowser> {
public:
    static std::shared_ptr<ServerBrowser> create();
    ~ServerBrowser() override;

    // Stops a running search, then searches anew for NetworkConfig's type and domain.
    bool start();
    // Stops searching and empties the list.
    void stop();
    void sortServers();

    const std::vector<std::shared_ptr<platform::NetService>>& servers() const { return servers_; }
    std::function<void()> serversUpdatedBlock;
    std::shared_ptr<platform::NetServiceBrowser> netServiceBrowser() const { return netServiceBrowser_; }

    // NetServiceBrowserDelegate
    void netServiceBrowserDidFindService(platform::NetServiceBrowser&, const std::shared_ptr<platform::NetService>& service,
                                         bool moreComing) override;
    void netServiceBrowserDidRemoveService(platform::NetServiceBrowser&, const std::shared_ptr<platform::NetService>& service,
                                           bool moreComing) override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit ServerBrowser(Key) {}

private:
    void batchEnded(bool moreComing);

    std::vector<std::shared_ptr<platform::NetService>> servers_;
    std::shared_ptr<platform::NetServiceBrowser> netServiceBrowser_;
};

// Orders two names ignoring case (ASCII letters fold; other bytes compare as they are).
int caseInsensitiveCompareByName(const platform::NetService& a, const platform::NetService& b);
