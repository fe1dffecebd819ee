#include "app/networking/RemotePeer.h"

#include "app/networking/Connection.h"
#include "platform/foundation/Log.h"

std::shared_ptr<RemotePeer> RemotePeer::createWithNetService(std::shared_ptr<platform::NetService> service) {
    auto peer = std::make_shared<RemotePeer>(Key{});
    peer->connection_ = Connection::createWithNetService(std::move(service));
    return peer;
}

RemotePeer::~RemotePeer() {
    if (connection_) connection_->close();
}

bool RemotePeer::start() {
    if (!connection_) return false;
    connection_->setDelegate(std::weak_ptr<ConnectionDelegate>(sharedAs<RemotePeer>()));
    return connection_->connect();
}

void RemotePeer::stop() {
    if (!connection_) return;
    connection_->close();
    connection_.reset();
}

void RemotePeer::sendPacket(const platform::Data& payload, int32_t packetType) {
    if (connection_) connection_->sendNetworkPacket(payload, PacketHeader{0, packetType});
}

void RemotePeer::connectionAttemptFailed(const std::shared_ptr<Connection>&) { reportTerminated(kConnectFailedReason); }

void RemotePeer::connectionTerminated(const std::shared_ptr<Connection>&) { reportTerminated(kConnectionClosedReason); }

void RemotePeer::connectionReadyForSendAndReceive(const std::shared_ptr<Connection>&) {
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->newPeerConnectedAndReadyForSendAndReceive();
    platform::Log::write("remote peer -> connection ready");
}
