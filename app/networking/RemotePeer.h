#pragma once
// One outgoing connection, to one other device's published service. Its first
// packet is this device's greeting naming the device it dialed; the
// connection counts as made only once the other side has greeted back as
// that very device (see MeshGreeting.h). Until then nothing else is sent or
// handed on; an answer from anyone else ends it. Once greeted, the other
// side's liveness checks (pings) are answered here and go no further; a pong
// still waiting to leave answers those that come meanwhile, so a peer that
// pings and reads nothing makes this device hold one pong, not a queue.

#include "app/networking/Peer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class NetService;
}

class RemotePeer : public Peer {
public:
    static constexpr const char* kConnectFailedReason = "Wasn't able to connect to server";
    static constexpr const char* kConnectionClosedReason = "Connection to server closed";
    static constexpr const char* kNotTheDialedDeviceReason = "The device reached is not the one dialed";

    static std::shared_ptr<RemotePeer> createWithNetService(std::shared_ptr<platform::NetService> service);
    ~RemotePeer() override;

    // Queues this device's greeting (as `ownName`) to the device named
    // `dialedName`, ahead of everything else; call before start().
    void greet(const std::string& ownName, const std::string& dialedName);
    bool start() override;
    void stop() override;

    std::shared_ptr<Connection> connection() const { return connection_; }
    // The other side greeted back as the device dialed.
    bool isGreeted() const { return greeted_; }
    const std::string& dialedName() const { return dialedName_; }

    // ConnectionDelegate
    void connectionAttemptFailed(const std::shared_ptr<Connection>& connection) override;
    void connectionTerminated(const std::shared_ptr<Connection>& connection) override;
    void connectionReadyForSendAndReceive(const std::shared_ptr<Connection>& connection) override;
    void receivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                               const std::shared_ptr<Connection>& connection) override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit RemotePeer(Key) {}

private:
    void sendPacket(const platform::Data& payload, int32_t packetType) override;
    // Ends the connection over an answer that is no greeting from the device
    // dialed; the reason given to the delegate starts with kNotTheDialedDeviceReason.
    void refuse(const std::string& why);
    void answerPing();

    std::shared_ptr<Connection> connection_;
    std::string ownName_;
    std::string dialedName_;
    bool greeted_ = false;
    uint64_t pongLeavesAt_ = 0; // the connection's writtenBytes() once the last pong has left
};
