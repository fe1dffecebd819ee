#pragma once
// The device's own server side: the server with its publication, and the
// connections other devices opened to this one.

#include "app/networking/ConnectionDelegate.h"
#include "app/networking/Peer.h"
#include "app/networking/ServerDelegate.h"

#include <functional>
#include <memory>
#include <vector>

class Server;

class LocalPeer : public Peer, public ServerDelegate, public ConnectionDelegate {
public:
    static std::shared_ptr<LocalPeer> create();
    ~LocalPeer() override;

    bool start() override;
    // Withdraws the server, then closes and forgets every incoming connection.
    void stop() override;
    void broadcastCommand(const platform::Value& command) override;
    void broadcastAudioData(const platform::Data& audio) override;

    std::shared_ptr<Server> server() const { return server_; }
    // Called each time the server has published.
    std::function<void()> localConnectionPublishedBlock;
    const std::vector<std::shared_ptr<Connection>>& clients() const { return clients_; }
    int numberOfClients() const { return int(clients_.size()); }

    // ServerDelegate
    void serverDidPublish() override;
    void serverFailed(const std::shared_ptr<Server>& server, const std::string& reason) override;
    void handleNewConnection(const std::shared_ptr<Connection>& connection) override;

    // ConnectionDelegate
    void connectionAttemptFailed(const std::shared_ptr<Connection>& connection) override;
    void connectionTerminated(const std::shared_ptr<Connection>& connection) override;
    void connectionReadyForSendAndReceive(const std::shared_ptr<Connection>& connection) override;
    void receivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                               const std::shared_ptr<Connection>& connection) override;

    LocalPeer() = default;

private:
    void sendToClients(const platform::Data& payload, int32_t packetType);
    void removeClient(const std::shared_ptr<Connection>& connection);

    std::shared_ptr<Server> server_;
    std::vector<std::shared_ptr<Connection>> clients_;
};
