#pragma once
// The device's server side: a listening IPv4 TCP socket on a port the system
// picks, published as a service under a fresh UUID name each time it starts.
// Accepted connections are handed to the delegate.

#include "app/networking/ServerDelegate.h"
#include "platform/net/NetService.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class ListeningSocket;
}

class Server : public platform::NetServiceDelegate, public std::enable_shared_from_this<Server> {
public:
    static constexpr const char* kPublishFailedReason = "Failed to publish service via multicast DNS (duplicate server name?)";

    static std::shared_ptr<Server> create();
    ~Server() override;

    bool start();
    // Stops listening and withdraws the publication; accepted connections are left to their owner.
    void stop();

    bool createServer();
    void terminateServer();
    bool publishService();
    void unpublishService();
    void handleNewNativeSocket(int nativeSocket);

    uint16_t port() const { return port_; }
    // The name of the last successful publication; kept after stop().
    const std::optional<std::string>& registeredName() const { return registeredName_; }
    std::shared_ptr<ServerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ServerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<platform::NetService> netService() const { return netService_; }

    // NetServiceDelegate
    void netServiceDidPublish(platform::NetService& service) override;
    void netServiceDidNotPublish(platform::NetService& service, const platform::NetServiceError& error) override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit Server(Key) {}

private:
    std::shared_ptr<platform::ListeningSocket> listeningSocket_;
    uint16_t port_ = 0;
    std::optional<std::string> registeredName_;
    std::weak_ptr<ServerDelegate> delegate_;
    std::shared_ptr<platform::NetService> netService_;
};
