#pragma once
// One outgoing connection, to one other device's published service.

#include "app/networking/Peer.h"

#include <memory>
#include <string>

namespace platform {
class NetService;
}

class RemotePeer : public Peer {
public:
    static constexpr const char* kConnectFailedReason = "Wasn't able to connect to server";
    static constexpr const char* kConnectionClosedReason = "Connection to server closed";

    static std::shared_ptr<RemotePeer> createWithNetService(std::shared_ptr<platform::NetService> service);
    ~RemotePeer() override;

    bool start() override;
    void stop() override;

    std::shared_ptr<Connection> connection() const { return connection_; }

    // ConnectionDelegate
    void connectionAttemptFailed(const std::shared_ptr<Connection>& connection) override;
    void connectionTerminated(const std::shared_ptr<Connection>& connection) override;
    void connectionReadyForSendAndReceive(const std::shared_ptr<Connection>& connection) override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit RemotePeer(Key) {}

private:
    void sendPacket(const platform::Data& payload, int32_t packetType) override;

    std::shared_ptr<Connection> connection_;
};
