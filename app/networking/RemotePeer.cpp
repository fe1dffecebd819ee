/*
 * Runs one dialed connection from greeting to end. greet() stores both names and queues the
 * greeting, start() makes this object the connection's delegate and connects, and the callbacks
 * take over from there. The first packet received must be the expected greeting; it sets greeted_,
 * which opens the way for sendPacket() and forward(). Failure, closure and refusal all reach the
 * delegate through reportTerminated().
 */
#include "app/networking/RemotePeer.h"

#include "app/networking/Connection.h"
#include "app/networking/MeshGreeting.h"

std::shared_ptr<RemotePeer> RemotePeer::createWithNetService(std::shared_ptr<platform::NetService> service) {
    auto peer = std::make_shared<RemotePeer>(Key{});
    peer->connection_ = Connection::createWithNetService(std::move(service));
    return peer;
}

RemotePeer::~RemotePeer() {
    if (connection_) connection_->close();
}

void RemotePeer::greet(const std::string& ownName, const std::string& dialedName) {
    ownName_ = ownName;
    dialedName_ = dialedName;
    const auto packet = networking::greetingPacket({ownName, dialedName});
    if (connection_ && packet) connection_->sendNetworkPacket(*packet, PacketHeader{0, PacketHeader::kCommand});
}

bool RemotePeer::start() {
    if (!connection_) return false;
    // Passed as a weak pointer because this peer owns the connection; a strong one back would keep
    // both alive.
    connection_->setDelegate(std::weak_ptr<ConnectionDelegate>(sharedAs<RemotePeer>()));
    return connection_->connect();
}

void RemotePeer::stop() {
    if (!connection_) return;
    connection_->close();
    connection_.reset();
}

void RemotePeer::sendPacket(const platform::Data& payload, int32_t packetType) {
    // Nothing but the greeting goes to a device that has not shown who it is.
    if (connection_ && greeted_) connection_->sendNetworkPacket(payload, PacketHeader{0, packetType});
}

void RemotePeer::connectionAttemptFailed(const std::shared_ptr<Connection>&) { reportTerminated(kConnectFailedReason); }

void RemotePeer::connectionTerminated(const std::shared_ptr<Connection>& connection) {
    reportTerminated(connection->endCause().empty() ? kConnectionClosedReason : connection->endCause());
}

void RemotePeer::connectionReadyForSendAndReceive(const std::shared_ptr<Connection>&) {
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->peerReachedAwaitingGreeting(keep);
}

void RemotePeer::answerPing() {
    // If 100 bytes were written and 40 queued just after the last pong was sent, pongLeavesAt_ is
    // 140, and pings are passed over until writtenBytes() reaches 140.
    if (!connection_ || connection_->writtenBytes() < pongLeavesAt_) return; // the last pong answers this one too
    const auto pong = networking::livenessPacket(networking::kPongCommand, ownName_);
    if (!pong) return;
    connection_->sendNetworkPacket(*pong, PacketHeader{0, PacketHeader::kCommand});
    // Tested again because a stop() reached during the send would have reset connection_.
    if (connection_) pongLeavesAt_ = connection_->writtenBytes() + connection_->queuedBytes();
}

void RemotePeer::refuse(const std::string& why) {
    auto keep = shared_from_this();
    if (connection_) connection_->close();
    reportTerminated(std::string(kNotTheDialedDeviceReason) + ": " + why);
}

void RemotePeer::receivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                                       const std::shared_ptr<Connection>&) {
    auto keep = shared_from_this();
    if (greeted_) {
        // Asked whether this device still holds its connection: it does.
        if (networking::isLivenessPacket(payload, header, networking::kPingCommand)) return answerPing();
        forward(payload, header, dialedName_);
        return;
    }
    const auto greeting = networking::readGreeting(payload, header);
    if (!greeting) return refuse("it sent something else before greeting");
    // Tested ahead of the dialed name so that reaching oneself is reported with its own reason.
    if (greeting->from == ownName_) return refuse("it is this device");
    if (greeting->from != dialedName_) return refuse("it greeted as another device than the one dialed");
    // Set before the delegate is told, so that what it sends from within that call passes the test
    // in sendPacket().
    greeted_ = true;
    if (auto delegate = delegate_.lock()) delegate->newPeerConnectedAndReadyForSendAndReceive();
}
