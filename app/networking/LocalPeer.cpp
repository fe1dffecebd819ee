#include "app/networking/LocalPeer.h"

#include "app/networking/CommandArchive.h"
#include "app/networking/Connection.h"
#include "platform/foundation/Log.h"
#include "app/networking/Server.h"

#include <algorithm>

std::shared_ptr<LocalPeer> LocalPeer::create() { return std::make_shared<LocalPeer>(); }

LocalPeer::~LocalPeer() {
    platform::Log::write("dealloc: LocalPeer");
    if (server_) server_->stop();
    for (auto& connection : clients_) connection->close();
}

bool LocalPeer::start() {
    auto self = std::static_pointer_cast<LocalPeer>(shared_from_this());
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
    for (const auto& connection : connections) connection->close();
}

void LocalPeer::sendToClients(const platform::Data& payload, int32_t packetType) {
    const auto snapshot = clients_; // a failing write removes its connection from clients_
    for (const auto& connection : snapshot) connection->sendNetworkPacket(payload, PacketHeader{0, packetType});
}

void LocalPeer::broadcastCommand(const platform::Value& command) {
    const auto archive = networking::archiveCommand(command);
    if (!archive) {
        platform::Log::write("command could not be archived: " + command.description());
        return;
    }
    sendToClients(*archive, PacketHeader::kCommand);
}

void LocalPeer::broadcastAudioData(const platform::Data& audio) { sendToClients(audio, PacketHeader::kAudio); }

void LocalPeer::removeClient(const std::shared_ptr<Connection>& connection) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), connection), clients_.end());
}

void LocalPeer::serverDidPublish() {
    auto self = shared_from_this();
    if (auto block = localConnectionPublishedBlock) block();
}

void LocalPeer::serverFailed(const std::shared_ptr<Server>&, const std::string& reason) {
    auto self = shared_from_this();
    stop();
    if (auto delegate = delegate_.lock()) delegate->peerTerminated(self, reason);
}

void LocalPeer::handleNewConnection(const std::shared_ptr<Connection>& connection) {
    connection->setDelegate(std::weak_ptr<ConnectionDelegate>(std::static_pointer_cast<LocalPeer>(shared_from_this())));
    if (std::find(clients_.begin(), clients_.end(), connection) == clients_.end()) clients_.push_back(connection);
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
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->peerReceivedNetworkPacket(payload, header, connection);
}
