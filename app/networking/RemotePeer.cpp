#include "app/networking/RemotePeer.h"

#include "app/networking/CommandArchive.h"
#include "app/networking/Connection.h"
#include "platform/foundation/Log.h"

std::shared_ptr<RemotePeer> RemotePeer::createWithNetService(std::shared_ptr<platform::NetService> service) {
    auto peer = std::make_shared<RemotePeer>(Key{});
    peer->connection_ = Connection::createWithNetService(std::move(service));
    return peer;
}

std::shared_ptr<RemotePeer> RemotePeer::createWithHost(std::string host, int port) {
    auto peer = std::make_shared<RemotePeer>(Key{});
    peer->connection_ = Connection::createWithHostAddress(std::move(host), port);
    return peer;
}

RemotePeer::~RemotePeer() {
    platform::Log::write("dealloc: RemotePeer");
    if (connection_) connection_->close();
}

bool RemotePeer::start() {
    if (!connection_) return false;
    connection_->setDelegate(std::weak_ptr<ConnectionDelegate>(std::static_pointer_cast<RemotePeer>(shared_from_this())));
    return connection_->connect();
}

void RemotePeer::stop() {
    if (!connection_) return;
    connection_->close();
    connection_.reset();
}

void RemotePeer::broadcastCommand(const platform::Value& command) {
    const auto archive = networking::archiveCommand(command);
    if (!archive) {
        platform::Log::write("command could not be archived: " + command.description());
        return;
    }
    if (connection_) connection_->sendNetworkPacket(*archive, PacketHeader{0, PacketHeader::kCommand});
}

void RemotePeer::broadcastAudioData(const platform::Data& audio) {
    if (connection_) connection_->sendNetworkPacket(audio, PacketHeader{0, PacketHeader::kAudio});
}

void RemotePeer::connectionAttemptFailed(const std::shared_ptr<Connection>&) {
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->peerTerminated(self, kConnectFailedReason);
}

void RemotePeer::connectionTerminated(const std::shared_ptr<Connection>&) {
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->peerTerminated(self, kConnectionClosedReason);
}

void RemotePeer::connectionReadyForSendAndReceive(const std::shared_ptr<Connection>&) {
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->newPeerConnectedAndReadyForSendAndReceive();
    platform::Log::write("remote peer -> connection ready");
}

void RemotePeer::receivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                                       const std::shared_ptr<Connection>& connection) {
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->peerReceivedNetworkPacket(payload, header, connection);
}
