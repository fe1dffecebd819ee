#pragma once
// The device's own server side: the server with its publication, and the
// connections other devices opened to this one. What strangers can make it
// hold is bounded: at most kMaxClients incoming connections, at most
// kMaxClientsPerHost of them from one IPv4 address (so that one host cannot
// take every place from the friends that come after it), at most
// kMaxNewClientsPerHostPerSecond accepted from one address within a second
// of the platform clock (a host closed for flooding cannot come straight
// back for more: the work one host causes stays bounded), and one that has
// not sent a valid packet (a command dictionary or whole audio samples)
// kGreetingTimeout seconds after it was accepted is closed.

#include "app/networking/Peer.h"
#include "app/networking/ServerDelegate.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Server;
namespace platform {
class Timer;
}

class LocalPeer : public Peer, public ServerDelegate {
public:
    static constexpr size_t kMaxClients = 64;
    static constexpr size_t kMaxClientsPerHost = 16;
    static constexpr size_t kMaxNewClientsPerHostPerSecond = 8;
    static constexpr double kGreetingTimeout = 10.0;

    static std::shared_ptr<LocalPeer> create();
    ~LocalPeer() override;

    bool start() override;
    // Withdraws the server, then closes and forgets every incoming connection.
    void stop() override;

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
    // A valid packet also ends the wait for the connection's first one.
    void receivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                               const std::shared_ptr<Connection>& connection) override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit LocalPeer(Key) {}

private:
    void sendPacket(const platform::Data& payload, int32_t packetType) override;
    void removeClient(const std::shared_ptr<Connection>& connection);
    void closeSilentClient(const std::shared_ptr<Connection>& connection);
    // Why a new connection from `host` is refused now; nothing when it is accepted.
    std::optional<std::string> refusalOf(uint32_t host, int64_t now);

    std::shared_ptr<Server> server_;
    std::vector<std::shared_ptr<Connection>> clients_;
    // Accepted connections that have not yet sent a valid packet, with the
    // timer that closes each one.
    std::map<const Connection*, std::shared_ptr<platform::Timer>> silentClients_;
    // The IPv4 address each incoming connection came from (0 for another kind of socket).
    std::map<const Connection*, uint32_t> clientHosts_;
    // When the connections of the last second were accepted, and from which
    // address, oldest first; at most kRecentAcceptsKept (past that the oldest
    // is forgotten, which only lets a host in sooner).
    static constexpr size_t kRecentAcceptsKept = 1024;
    std::deque<std::pair<int64_t, uint32_t>> recentAccepts_;
    // Refusals since the last accepted connection: only the first is logged,
    // or a host connecting without pause would add a line per attempt.
    bool refusing_ = false;
};
