#include "app/networking/LocalPeer.h"

#include "app/networking/CommandArchive.h"
#include "app/networking/Connection.h"
#include "app/networking/Server.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The IPv4 address a connected socket's peer has; 0 when it has none.
uint32_t peerHost(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (socket < 0 || ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.ss_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
}

} // namespace

std::shared_ptr<LocalPeer> LocalPeer::create() { return std::make_shared<LocalPeer>(Key{}); }

LocalPeer::~LocalPeer() {
    platform::Log::write("dealloc: LocalPeer");
    if (server_) server_->stop();
    for (auto& [connection, timer] : silentClients_) timer->invalidate();
    for (auto& connection : clients_) connection->close();
}

bool LocalPeer::start() {
    auto self = sharedAs<LocalPeer>();
    server_ = Server::create();
    server_->setDelegate(std::weak_ptr<ServerDelegate>(self));
    if (!server_->start()) {
        server_.reset();
        return false;
    }
    return true;
}

void LocalPeer::stop() {
    if (server_) server_->stop();
    server_.reset();
    // Closed connections are of no further use; they are forgotten as well.
    const auto connections = std::move(clients_);
    clients_.clear();
    for (auto& [connection, timer] : silentClients_) timer->invalidate();
    silentClients_.clear();
    clientHosts_.clear();
    for (const auto& connection : connections) connection->close();
}

void LocalPeer::sendPacket(const platform::Data& payload, int32_t packetType) {
    const auto snapshot = clients_; // a failing write removes its connection from clients_
    for (const auto& connection : snapshot) connection->sendNetworkPacket(payload, PacketHeader{0, packetType});
}

void LocalPeer::removeClient(const std::shared_ptr<Connection>& connection) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), connection), clients_.end());
    clientHosts_.erase(connection.get());
    const auto silent = silentClients_.find(connection.get());
    if (silent != silentClients_.end()) {
        silent->second->invalidate();
        silentClients_.erase(silent);
    }
}

void LocalPeer::closeSilentClient(const std::shared_ptr<Connection>& connection) {
    platform::Log::write("closing an incoming connection that sent nothing valid in " +
                         std::to_string(int(kGreetingTimeout)) + " seconds");
    connection->close();
    removeClient(connection);
}

void LocalPeer::serverDidPublish() {
    auto keep = shared_from_this();
    if (auto block = localConnectionPublishedBlock) block();
}

void LocalPeer::serverFailed(const std::shared_ptr<Server>&, const std::string& reason) {
    auto keep = shared_from_this();
    stop();
    reportTerminated(reason);
}

std::optional<std::string> LocalPeer::refusalOf(uint32_t host, int64_t now) {
    if (clients_.size() >= kMaxClients) return std::to_string(kMaxClients) + " are open already";
    const auto fromHost = std::count_if(clientHosts_.begin(), clientHosts_.end(),
                                        [host](const auto& client) { return client.second == host; });
    if (size_t(fromHost) >= kMaxClientsPerHost)
        return std::to_string(kMaxClientsPerHost) + " are open from its host already";
    while (!recentAccepts_.empty() && now - recentAccepts_.front().first >= platform::Clock::kNanosPerSecond)
        recentAccepts_.pop_front();
    const auto recentFromHost = std::count_if(recentAccepts_.begin(), recentAccepts_.end(),
                                              [host](const auto& accepted) { return accepted.second == host; });
    if (size_t(recentFromHost) >= kMaxNewClientsPerHostPerSecond)
        return "its host opened " + std::to_string(kMaxNewClientsPerHostPerSecond) + " within the last second";
    return std::nullopt;
}

void LocalPeer::handleNewConnection(const std::shared_ptr<Connection>& connection) {
    if (std::find(clients_.begin(), clients_.end(), connection) != clients_.end()) return;
    const uint32_t host = peerHost(connection->connectedSocketHandle());
    const int64_t now = platform::Clock::monotonicNanos();
    if (const auto refusal = refusalOf(host, now)) {
        if (!refusing_) platform::Log::write("refusing an incoming connection: " + *refusal + " (and any more until one is accepted)");
        refusing_ = true;
        connection->close();
        return;
    }
    refusing_ = false;
    if (recentAccepts_.size() >= kRecentAcceptsKept) recentAccepts_.pop_front();
    recentAccepts_.emplace_back(now, host);
    auto self = sharedAs<LocalPeer>();
    connection->setDelegate(std::weak_ptr<ConnectionDelegate>(self));
    clients_.push_back(connection);
    clientHosts_[connection.get()] = host;
    std::weak_ptr<LocalPeer> weakSelf = self;
    std::weak_ptr<Connection> weakConnection = connection;
    auto timer = platform::Timer::create(kGreetingTimeout, false, [weakSelf, weakConnection](platform::Timer&) {
        const auto peer = weakSelf.lock();
        const auto silent = weakConnection.lock();
        if (peer && silent) peer->closeSilentClient(silent);
    });
    platform::RunLoop::current()->addTimer(timer, platform::RunLoop::kCommonModes);
    silentClients_[connection.get()] = timer;
}

void LocalPeer::connectionAttemptFailed(const std::shared_ptr<Connection>& connection) {
    platform::Log::write("connectionAttemptFailed");
    removeClient(connection);
}

void LocalPeer::connectionTerminated(const std::shared_ptr<Connection>& connection) { removeClient(connection); }

void LocalPeer::connectionReadyForSendAndReceive(const std::shared_ptr<Connection>&) {
    platform::Log::write("local peer -> connection ready");
}

void LocalPeer::receivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                                      const std::shared_ptr<Connection>& connection) {
    auto keep = shared_from_this();
    const auto silent = silentClients_.find(connection.get());
    if (silent != silentClients_.end()) {
        const bool valid = header.packetType == PacketHeader::kCommand
                               ? networking::unarchiveCommand(payload).isDictionary()
                               : header.packetType == PacketHeader::kAudio && payload.size() % 2 == 0;
        if (valid) {
            silent->second->invalidate();
            silentClients_.erase(silent);
        }
    }
    Peer::receivedNetworkPacket(payload, header, connection);
}
