#pragma once
// The services of the other devices currently seen on the network, sorted by
// name ignoring case, with a block called after each batch of changes. Kept
// by name, so that a network listing thousands of services costs a tree step
// per report: the sorted list is made again only when someone reads it after
// a change, never once per batch (a flooded network reports a batch with
// every packet, each changing a device or two among thousands).

#include "platform/net/NetServiceBrowser.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

    const std::vector<std::shared_ptr<platform::NetService>>& servers() const;
    // The listed service of this name (ignoring case); nullptr when none is.
    std::shared_ptr<platform::NetService> server(const std::string& name) const;
    // What the last batch changed, in order: a service (as it was listed) and whether it came (or went).
    struct Change {
        std::shared_ptr<platform::NetService> service;
        bool came = false;
    };
    const std::vector<Change>& lastBatch() const { return lastBatch_; }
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

    mutable std::vector<std::shared_ptr<platform::NetService>> servers_; // byName_ in order, once read
    mutable bool serversStale_ = false;
    std::map<std::string, std::shared_ptr<platform::NetService>> byName_; // by lower-cased name
    std::vector<Change> batch_, lastBatch_; // the changes of the batch under way, and of the last
    std::shared_ptr<platform::NetServiceBrowser> netServiceBrowser_;
};

// Orders two names ignoring case (ASCII letters fold; other bytes compare as they are).
int caseInsensitiveCompareByName(const platform::NetService& a, const platform::NetService& b);
