#pragma once
// The device's own server side: the server with its publication, and the
// connections other devices opened to this one. Each incoming connection must
// greet first (MeshGreeting.h): as a device other than this one, dialing this
// device's own name. One that sends anything else first, or nothing within
// the greeting time-out, is closed. A live holder keeps its name: a greeting
// under a name another connection holds is not answered until the holder has
// had a liveness check (MeshGreeting.h): a ping it must answer within
// kLivenessTimeout. One that answers keeps its name and the claimer is
// closed; one that does not (or whose connection ends meanwhile) is closed
// and the newest claimer takes the name (the dialer holds one connection to
// each name, so a holder that does not answer is stale). A claimer that
// sends anything before it is answered is closed. Only greeted connections
// are handed on and sent to.
//
// What strangers can make it hold is bounded: at most kMaxClients incoming
// connections; at most a host's share from one IPv4 address, kMaxClientsPerHost
// halved with each failure the host had lately (a connection of it that did
// not greet in time, ended before greeting, spoke out of turn, flooded or
// stopped reading), down to one; at most kMaxNewClientsPerHostPerSecond accepted from one address within
// a second of the platform clock. When every place is taken, a host holding
// fewer places (or failing less) than the one holding the most takes one of
// that host's places: however many addresses a host uses, it cannot keep a
// newcomer out while it holds more places than the newcomer's host. Failing
// that, a place is kept by what its device does: a connection that has sent
// nothing in the kHearingGrace since it greeted gives its place to the
// newcomer (of the host holding most, the oldest), counting against its host,
// unless the newcomer's host holds such a connection itself.

#include "app/networking/Peer.h"
#include "app/networking/ReasonLog.h"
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
    // A host's failures are forgotten this long after its last one.
    static constexpr int64_t kHostFailureMemory = 60'000'000'000;
    // The hosts whose failures are remembered; past that the one that failed longest ago is forgotten.
    static constexpr size_t kMaxHostsRemembered = 256;
    // A connection asked whether it still holds its name answers within this
    // (a ping it received over a busy network), or gives the name up: well
    // inside the time a dialer waits for its greeting to be answered.
    static constexpr int64_t kLivenessTimeout = 2'000'000'000;
    // A device's first command follows its greeting at once; this leaves it a busy network's delay.
    static constexpr int64_t kHearingGrace = 5'000'000'000;

    static std::shared_ptr<LocalPeer> create();
    ~LocalPeer() override;

    bool start() override;
    // Withdraws the server, then closes and forgets every incoming connection.
    void stop() override;

    std::shared_ptr<Server> server() const { return server_; }
    // The name this device greets as and incoming greetings must dial: set at each publication.
    const std::optional<std::string>& ownName() const { return ownName_; }
    void setOwnName(std::string name) { ownName_ = std::move(name); }
    // Called each time the server has published.
    std::function<void()> localConnectionPublishedBlock;
    const std::vector<std::shared_ptr<Connection>>& clients() const { return clients_; }
    int numberOfClients() const { return int(clients_.size()); }
    // The devices greeted over incoming connections.
    std::vector<std::string> greetedClients() const;
    // The places a host may hold now (its share after its failures).
    size_t shareOf(uint32_t host, int64_t now) const;

    // ServerDelegate
    void serverDidPublish() override;
    void serverFailed(const std::shared_ptr<Server>& server, const std::string& reason) override;
    void handleNewConnection(const std::shared_ptr<Connection>& connection) override;

    // ConnectionDelegate
    void connectionAttemptFailed(const std::shared_ptr<Connection>& connection) override;
    void connectionTerminated(const std::shared_ptr<Connection>& connection) override;
    void connectionReadyForSendAndReceive(const std::shared_ptr<Connection>& connection) override;
    // A connection's first packet must be its greeting; later ones go on to the delegate.
    void receivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                               const std::shared_ptr<Connection>& connection) override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit LocalPeer(Key) {}

private:
    struct Client {
        uint32_t host = 0;                            // its IPv4 address (0 for another kind of socket)
        std::optional<std::string> device;            // who it greeted as
        std::shared_ptr<platform::Timer> greetingTimer; // until it greets
        std::optional<std::string> claimed;            // a held name it greeted under, until its holder's check ends
        int64_t greetedAt = 0;
        bool heard = false; // it sent something after its greeting
    };
    // The liveness check of the connection holding a name others claim.
    struct Check {
        const Connection* holder = nullptr;
        std::shared_ptr<platform::Timer> timer; // its answer's time-out
    };
    struct HostFailures {
        int count = 0;
        int64_t last = 0;
    };

    void sendPacket(const platform::Data& payload, int32_t packetType) override;
    void removeClient(const std::shared_ptr<Connection>& connection);
    // Closes an incoming connection for `reason`, counting a failure of its host.
    void dropClient(const std::shared_ptr<Connection>& connection, const std::string& reason);
    void acceptGreeting(const std::shared_ptr<Connection>& connection, const platform::Data& payload, PacketHeader header);
    // Answers a greeting: the connection is `device` from now on.
    void greet(const std::shared_ptr<Connection>& connection, const std::string& device);
    // A greeting under `device`, held by `holder`: waits on the holder's check, started if none runs.
    void claim(const std::shared_ptr<Connection>& connection, const std::string& device,
               const std::shared_ptr<Connection>& holder);
    // Ends the check of the holder of `device`: a live holder keeps the name,
    // else the newest claimer takes it; the other claimers are closed.
    void settle(const std::string& device, bool holderAlive);
    void countFailure(uint32_t host, int64_t now);
    int failuresOf(uint32_t host, int64_t now) const;
    size_t heldBy(uint32_t host) const;
    // Why a new connection from `host` is refused now; nothing when it is accepted.
    std::optional<std::string> refusalOf(uint32_t host, int64_t now);
    // With every place taken: a connection to close for a newcomer from `host`
    // (none if none gives way), because its host holds more, or it is silent.
    struct Place {
        std::shared_ptr<Connection> connection;
        bool silent = false;
    };
    Place placeFor(uint32_t host, int64_t now) const;
    // Failing that, a greeted connection silent past its grace, of another host (`held`: places by host).
    std::shared_ptr<Connection> silentPlaceFor(uint32_t host, int64_t now, const std::map<uint32_t, size_t>& held) const;

    std::shared_ptr<Server> server_;
    std::optional<std::string> ownName_;
    std::vector<std::shared_ptr<Connection>> clients_; // oldest first
    std::map<const Connection*, Client> clientState_;
    std::map<uint32_t, HostFailures> hostFailures_;
    std::map<std::string, Check> checks_; // by the name held
    // When the connections of the last second were accepted, and from which
    // address, oldest first; at most kRecentAcceptsKept (past that the oldest
    // is forgotten, which only lets a host in sooner).
    static constexpr size_t kRecentAcceptsKept = 1024;
    std::deque<std::pair<int64_t, uint32_t>> recentAccepts_;
    ReasonLog reasons_;
};
